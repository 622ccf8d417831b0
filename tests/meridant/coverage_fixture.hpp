// Small hand-made unique-reflection tables and collections for the coverage counts and their tables.
#pragma once

#include <vector>

#include "meridant/simulation/coverage.hpp"

namespace meridant_test {

// A table of unique reflections at d, none of them recordable.
inline meridant::UniqueReflections unique_at(const std::vector<float>& d) {
  meridant::UniqueReflections u;
  u.d = d;
  for (size_t i = 0; i < d.size(); ++i) u.box_index.push_back(static_cast<int>(i) + 1);
  u.recordable.assign(d.size(), 0);
  u.position_in_box.assign(d.size() + 1, 0);
  for (size_t i = 0; i < d.size(); ++i) u.position_in_box[i + 1] = static_cast<int>(i) + 1;
  return u;
}

// A table with four unique reflections, all in the low-resolution shell, and a tally in which
// one is predicted 25 times, one once, one 6 times and one never.
struct FourReflections {
  meridant::UniqueReflections unique = unique_at({3.0f, 3.0f, 10.0f, 10.0f});
  meridant::Tally tally{{25, 0, 1, 6}};
};

// Predictions with one unique reflection each, so the counts show which angles counted.
struct Collection {
  meridant::Predictions predictions;
  meridant::UniqueReflections unique;
  meridant::Tally none;  // no known observations
  meridant::ShellEdges shells;

  explicit Collection(const std::vector<float>& angles) {
    unique = unique_at(std::vector<float>(angles.size(), 5.0f));
    none.count.assign(angles.size(), 0);
    for (size_t i = 0; i < angles.size(); ++i) predictions.list.push_back({angles[i], static_cast<int>(i)});
    shells = meridant::make_shells(2.0f, 20.0f, 1);
  }
  meridant::RangeCoverage count(float start, float end, int frames) const {
    return meridant::count_range(start, end, frames, predictions, unique, none, shells);
  }
  // Which unique reflections a collection counts: each alone, in a table of its own.
  std::vector<bool> counted(float start, float end, int frames) const {
    std::vector<bool> c;
    for (size_t i = 0; i < predictions.list.size(); ++i) {
      meridant::Predictions one;
      one.list.push_back({predictions.list[i].psi_deg, 0});
      const meridant::UniqueReflections single = unique_at({5.0f});
      c.push_back(meridant::count_range(start, end, frames, one, single, meridant::Tally{{0}}, shells)
                      .counts.covered_total == 1);
    }
    return c;
  }
};

}  // namespace meridant_test
