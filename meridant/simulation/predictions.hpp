// Recordable observations of a pass (Predictions) and the counts the known observations give.
#pragma once

#include <cstdint>
#include <vector>

#include "meridant/simulation/reflection_simulation.hpp"

namespace meridant {

struct Prediction {
  float psi_deg = 0.0f;  // 0 .. 360
  int unique = 0;  // position in UniqueReflections
};

// Room the sort of the angles works in; a recycled selection lends it to the next.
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

// Box indices of the unique reflections already measured (ALREADY MEASURED), one per observation.
struct KnownReflections {
  std::vector<int> unique_indices;
  bool files_given = false;
};

// What the known observations cover of a table.
struct KnownCoverage {
  int covered = 0;        // Kn: unique reflections the known observations cover
  int not_simulated = 0;  // known observations of reflections the simulation did not make
};

// The known observations counted over a table: the tally every count and search starts from.
struct KnownTally {
  Tally tally;
  KnownCoverage coverage;
  bool files_given = false;
};

// One count per known observation of a unique reflection of the table; the others are counted
// as not simulated.
KnownTally count_known(const KnownReflections& known, const UniqueReflections& unique);

// The sum of two tallies over the same table.
Tally add_tallies(const Tally& a, const Tally& b);

// find_index over the ascending angles, counted from 1: mode 1 the first index whose angle is at
// least a (size + 1 when there is none), mode 2 the last whose angle is at most a (1 when there
// is none).
int find_index(const std::vector<float>& sorted_psi_deg, float a_deg, int mode);

// The recordable observations of the simulated reflections and their ascending order. recycled,
// a selection no longer wanted, lends its storage and is not read.
Predictions select_predictions(const SimulatedReflections& reflections, Predictions recycled = {});

}  // namespace meridant
