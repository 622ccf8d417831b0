// The unique reflections of the crystal in equal-volume bins, and the slots recorded per degree of rotation.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "corvan/records/plan_result.hpp"

namespace corvan {

constexpr int kDegrees = 360;
// Entries a degree list is prepared for; a list grows beyond it rather than lose a crossing.
constexpr int kDegreeListReserve = 9999;

enum SlotState : std::uint8_t {
  kSlotEmpty = 0,
  kSlotRecorded = 1,  // some equivalent crosses the Ewald sphere during a turn
  kSlotBlind = 2,     // every equivalent met so far stays in the blind region
};

using MillerIndex = std::array<std::int16_t, 3>;

// One per run. Bin c (1..2000, stored at c - 1) owns slots 100 (c - 1) .. 100 (c - 1) + bin_count - 1
// (0-based slot numbers); degree g (1..360, stored at g - 1) lists the slots recorded while the
// spindle turns from g - 1 to g degrees, once per crossing.
// A slot's index and centric flag are written when a reflection takes the slot and read only
// for the slots below its bin's count: they start unset, so that a new table does not write
// its 1.4 MB of them first (a table made with new CoverageTables, not value-initialised).
struct CoverageTables {
  std::array<std::int32_t, kVolumeBins> bin_count{};
  std::array<MillerIndex, kReflectionSlots> slot_hkl;
  std::array<std::uint8_t, kReflectionSlots> slot_centric;
  std::array<std::uint8_t, kReflectionSlots> slot_state{};
  std::array<std::vector<std::int32_t>, kDegrees> degree_list;
  float coverage_scale = 0;  // 1, or the factor by which the lattice was thinned
};

inline int first_slot_of_bin(int bin_index) { return bin_index * kSlotsPerBin; }

// The degree list of degree g, taken cyclically: ..., -1 and 359 are the same degree, 0 and 360 too.
inline int degree_index(long long g) {
  const long long m = (g - 1) % kDegrees;
  return static_cast<int>(m < 0 ? m + kDegrees : m);
}

}  // namespace corvan
