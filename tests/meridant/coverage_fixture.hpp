// Small hand-made unique-reflection tables and collections for the coverage counts and their tables.
#pragma once

#include <vector>

#include "meridant/simulation/coverage.hpp"

namespace meridant_test {

// A table with four unique reflections, all in the low-resolution shell: one predicted 25
// times, one once, one 6 times and one never.
inline meridant::UniqueReflectionTable four_reflections() {
  meridant::UniqueReflectionTable u;
  u.entries = {0, 3000025, -3000000, 10000001, 0, 10000006};
  return u;
}

// Predictions with one unique reflection each, so the entries show which angles counted.
struct Collection {
  meridant::Predictions predictions;
  meridant::UniqueReflectionTable unique;
  meridant::ShellEdges shells;

  explicit Collection(const std::vector<float>& angles) {
    unique.entries.assign(angles.size() + 1, 0);
    for (size_t i = 0; i < angles.size(); ++i) {
      predictions.list.push_back({angles[i], static_cast<int>(i) + 1});
      unique.entries[i + 1] = -5000000;  // d = 5 A, not covered
    }
    meridant::make_shells(2.0f, 20.0f, 1, shells);
  }
  std::vector<bool> counted(float start, float end, int frames) {
    meridant::count_range(start, end, frames, predictions, shells, unique);
    std::vector<bool> c;
    for (size_t i = 1; i < unique.entries.size(); ++i) c.push_back(unique.entries[i] > 0);
    return c;
  }
};

}  // namespace meridant_test
