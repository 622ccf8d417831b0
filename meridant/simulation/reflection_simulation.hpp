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
// The resolution of a unique reflection is kept to 0.001 angstrom, as nint(1000 d) / 1000.
constexpr float kDCodePerAngstrom = 1000.0f;
constexpr float kLargestCodedD = 2000.0f;  // angstrom

using Indices = std::array<int, 3>;

struct SimulatedReflection {
  Indices hkl{};
  int unique = 0;  // its unique reflection: the position in UniqueReflections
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

// The unique reflections of a crystal setting, in the order the simulation first met them:
// made once by the simulation and never changed. Counts of observations are kept apart, in
// tallies (Tally) over the same positions.
struct UniqueReflections {
  IndexBox box;
  std::vector<int> box_index;            // of each unique reflection
  std::vector<float> d;                  // angstrom, nint(1000 d) / 1000 of the first reflection met
  std::vector<std::uint8_t> recordable;  // 1 when a full turn records at least one observation of it
  std::vector<int> position_in_box;      // per box index: the unique reflection's position + 1, 0 for none

  int size() const { return static_cast<int>(box_index.size()); }
  // The position of the unique reflection of a box index, -1 for none.
  int position_of(std::int64_t index) const {
    if (index <= 0 || index >= static_cast<std::int64_t>(position_in_box.size())) return -1;
    return position_in_box[static_cast<size_t>(index)] - 1;
  }
};

// The observations counted for each unique reflection of a table, by its position. Every count
// or search makes its own.
struct Tally {
  std::vector<int> count;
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

// What the simulation of a crystal setting makes: the reflections with their sphere crossings
// and unique reflections, the table of unique reflections, the recordable observations of a full
// turn, and the reflections on the x-file's image.
struct Simulation {
  SimulatedReflections reflections;
  UniqueReflections unique;
  Tally full_turn;
  ImagePredictions image;
};

// Simulates the reflections of the setting, or stops the run when the limits are exceeded.
// recycled, a simulation no longer wanted (the one of the previous ALIGN direction), lends its
// storage to the new one and is not read.
Simulation simulate_reflections(const XFileData& xfile, const KeywordSettings& settings,
                                const DetectorModel& detector, std::ostream& out, Simulation recycled = {});

}  // namespace meridant
