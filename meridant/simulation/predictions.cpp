// Recordable observations of a pass (Predictions) and resetting the unique-reflection counts.
#include "meridant/simulation/predictions.hpp"

#include <algorithm>
#include <numeric>

namespace meridant {

CountReset reset_counts(const KnownReflections& known, UniqueReflectionTable& unique) {
  for (int& e : unique.entries)
    if (e != 0) e = -kCountModulus * UniqueReflectionTable::d_code_of(e);
  CountReset reset;
  for (int v : known.unique_indices) {
    if (v <= 0 || v >= static_cast<int>(unique.entries.size()) ||
        unique.entries[static_cast<size_t>(v)] == 0) {
      ++reset.not_simulated;
      continue;
    }
    int& e = unique.entries[static_cast<size_t>(v)];
    if (e < 0) ++reset.covered;
    UniqueReflectionTable::add_observation(e);
  }
  return reset;
}

int find_index(const std::vector<float>& sorted_psi_deg, float a_deg, int mode) {
  if (mode == 1)
    return static_cast<int>(std::lower_bound(sorted_psi_deg.begin(), sorted_psi_deg.end(), a_deg) -
                            sorted_psi_deg.begin()) +
           1;
  const int last = static_cast<int>(std::upper_bound(sorted_psi_deg.begin(), sorted_psi_deg.end(), a_deg) -
                                    sorted_psi_deg.begin());
  return last > 0 ? last : 1;
}

CountReset select_predictions(const SimulatedReflections& reflections, const KnownReflections& known,
                              UniqueReflectionTable& unique, Predictions& predictions) {
  predictions = Predictions{};
  predictions.list.reserve(2 * reflections.list.size());
  for (const auto& r : reflections.list) {
    if (r.psi1_deg >= 0.0f) predictions.list.push_back({r.psi1_deg, r.unique_index});
    if (r.psi2_deg >= 0.0f) predictions.list.push_back({r.psi2_deg, r.unique_index});
  }
  const CountReset reset = reset_counts(known, unique);
  // Equal angles keep the order of the list.
  predictions.perm.resize(predictions.list.size());
  std::iota(predictions.perm.begin(), predictions.perm.end(), 0);
  std::stable_sort(predictions.perm.begin(), predictions.perm.end(), [&](int a, int b) {
    return predictions.list[static_cast<size_t>(a)].psi_deg <
           predictions.list[static_cast<size_t>(b)].psi_deg;
  });
  predictions.sorted_psi_deg.reserve(predictions.list.size());
  predictions.sorted_unique.reserve(predictions.list.size());
  for (int j : predictions.perm) {
    predictions.sorted_psi_deg.push_back(predictions.list[static_cast<size_t>(j)].psi_deg);
    predictions.sorted_unique.push_back(predictions.list[static_cast<size_t>(j)].unique_index);
  }
  return reset;
}

}  // namespace meridant
