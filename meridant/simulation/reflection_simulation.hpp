// Reflection simulation: Ewald crossings, detection and the unique reflection of each.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "meridant/records/frame.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/records/xfile_data.hpp"
#include "meridant/simulation/detection_batch.hpp"
#include "meridant/simulation/detector_model.hpp"
#include "meridant/symmetry/space_groups.hpp"

namespace meridant {

constexpr int kMaxSimulatedReflections = 5000000;
constexpr int kMaxUniqueBoxEntries = 5000000;
constexpr int kMaxImagePredictions = 100000;
// Index triples the generation loop may visit; far more than any crystal inside the
// reflection limit needs, and a bound on the time a cell that does not fit its matrix costs.
constexpr double kMaxIndexTriples = 5.0e8;
// A unique entry holds 1000 * nint(1000 d) plus the count of its observations (below 1000).
constexpr int kCountModulus = 1000;
constexpr float kDCodePerAngstrom = 1000.0f;
constexpr float kLargestCodedD = 2000.0f;  // angstrom; keeps the entries inside an int

using Indices = std::array<int, 3>;

struct SimulatedReflection {
  Indices hkl{};
  int unique_index = 0;  // entry of UniqueReflectionTable
  float psi1_deg = kNeverOnSphere;
  float psi2_deg = kNeverOnSphere;
};

struct SimulatedReflections {
  std::vector<SimulatedReflection> list;
};

// The arithmetic box of indices -hmax..hmax, -kmax..kmax, -lmax..lmax; indices run from 1
// to size, in the lexicographic order of (h, k, l).
struct IndexBox {
  int hmax = 0, kmax = 0, lmax = 0;
  std::int64_t w2 = 0, w3 = 0, offset = 0, size = 0;

  std::int64_t index(const Indices& x) const { return w2 * x[0] + w3 * x[1] + x[2] + offset; }
  bool contains(const Indices& x) const {
    return x[0] >= -hmax && x[0] <= hmax && x[1] >= -kmax && x[1] <= kmax && x[2] >= -lmax && x[2] <= lmax;
  }
  // The indices of a box index. The digits of v - (w2 + w3 + 1), the index counted from the
  // box's first corner, are h + hmax, k + kmax and l + lmax.
  Indices decode(std::int64_t v) const {
    const std::int64_t u = v - (w2 + w3 + 1);
    return {static_cast<int>(u / w2) - hmax, static_cast<int>((u % w2) / w3) - kmax,
            static_cast<int>(u % w3) - lmax};
  }
};

IndexBox make_index_box(int hmax, int kmax, int lmax);

// Per unique reflection: 0 when no reflection maps to it; otherwise the d code plus the
// count of recordable observations, negative while none of its observations is recordable.
struct UniqueReflectionTable {
  IndexBox box;
  std::vector<int> entries;  // entries[0] unused

  static int count_of(int entry) { return entry > 0 ? entry % kCountModulus : 0; }
  static int d_code_of(int entry) { return (entry < 0 ? -entry : entry) / kCountModulus; }
  static float d_of(int entry) { return static_cast<float>(d_code_of(entry)) / kDCodePerAngstrom; }
  // One more recordable observation: a negative entry becomes covered with count 1.
  static void add_observation(int& entry) { entry = entry < 0 ? 1 - entry : entry + 1; }
};

// Reflections recorded inside the oscillation range of the x-file, with the point where the
// ray meets the detector plane (for the new x-file).
struct ImagePrediction {
  Indices hkl{};
  Vector3 point{};
};

struct ImagePredictions {
  std::vector<ImagePrediction> list;
  int dropped = 0;  // beyond kMaxImagePredictions
};

// True for the reflections the lattice centring extinguishes (screw axes and glides are not applied).
bool lattice_absent(char lattice, int h, int k, int l);
// The member of a Friedel pair that stands for both when Bijvoet pairs are merged.
inline Indices friedel_canonical(Indices x) {
  if (x[2] < 0) return {-x[0], -x[1], -x[2]};
  if (x[2] == 0 && x[1] < 0) return {-x[0], -x[1], 0};
  if (x[2] == 0 && x[1] == 0) return {x[0] < 0 ? -x[0] : x[0], 0, 0};
  return x;
}

// The index of the lexicographically largest symmetry equivalent: the unique reflection.
std::int64_t unique_index(Indices x, const std::vector<SymmetryMatrix>& matrices, bool anomalous,
                          const IndexBox& box);

// Fills the three lists of the pass, or stops the run when the limits are exceeded.
void simulate_reflections(const XFileData& xfile, const KeywordSettings& settings,
                          const DetectorModel& detector, SimulatedReflections& reflections,
                          UniqueReflectionTable& unique, ImagePredictions& image, std::ostream& out);

}  // namespace meridant
