// Recordable observations of a pass (Predictions) and resetting the unique-reflection counts.
#pragma once

#include <cstdint>
#include <vector>

#include "meridant/simulation/reflection_simulation.hpp"

namespace meridant {

struct Prediction {
  float psi_deg = 0.0f;  // 0 .. 360
  int unique_index = 0;
};

// Room the sort of the angles works in, kept from one selection to the next.
struct SortScratch {
  std::vector<std::uint32_t> keys, next_keys;
  std::vector<int> next, next_unique;
  std::vector<size_t> start;
};

struct Predictions {
  std::vector<Prediction> list;  // in the order of the simulated reflections
  std::vector<int> perm;         // list positions in ascending psi
  // The list in perm order, which the searches walk.
  std::vector<float> sorted_psi_deg;
  std::vector<int> sorted_unique;
  SortScratch scratch;
  int size() const { return static_cast<int>(list.size()); }
};

// Unique indices of reflections already measured (ALREADY MEASURED), one per observation.
struct KnownReflections {
  std::vector<int> unique_indices;
  bool files_given = false;
};

// What a reset of the counts found among the known observations.
struct CountReset {
  int covered = 0;        // Kn: unique reflections the known observations cover
  int not_simulated = 0;  // known observations of reflections the simulation did not make
};

// Every simulated entry goes back to "not covered, count 0"; then each known observation is
// added.
CountReset reset_counts(const KnownReflections& known, UniqueReflectionTable& unique);

// find_index over the ascending angles, counted from 1: mode 1 the first index whose angle is at
// least a (size + 1 when there is none), mode 2 the last whose angle is at most a (1 when there
// is none).
int find_index(const std::vector<float>& sorted_psi_deg, float a_deg, int mode);

// Builds the list and its ascending order and resets the counts; returns that reset.
CountReset select_predictions(const SimulatedReflections& reflections, const KnownReflections& known,
                              UniqueReflectionTable& unique, Predictions& predictions);

}  // namespace meridant
