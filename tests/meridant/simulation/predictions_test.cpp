// The recordable observations of a pass in ascending angle: the same order as a stable sort by
// angle, equal angles in list order, +0 and -0 as one angle.
#include "meridant/simulation/predictions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

TEST(SelectPredictions, OrderIsTheStableSortByAngle) {
  std::mt19937 rng(3);
  for (int size : {0, 1, 2, 17, 5000}) {
    meridant::SimulatedReflections reflections;
    // Few distinct angles, so that many are equal; some not recorded, a few -0 and +0.
    std::uniform_int_distribution<int> tenth(-20, 3600);
    for (int n = 0; n < size; ++n) {
      meridant::SimulatedReflection r;
      r.unique = n;
      const int a = tenth(rng), b = tenth(rng);
      r.psi1_deg = a % 97 == 0 ? -0.0f : static_cast<float>(a) / 10.0f;
      r.psi2_deg = b % 89 == 0 ? 0.0f : static_cast<float>(b) / 10.0f + 0.05f * static_cast<float>(n % 3);
      reflections.list.push_back(r);
    }
    const meridant::Predictions p = meridant::select_predictions(reflections);
    std::vector<int> expected(p.list.size());
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
      return p.list[static_cast<size_t>(a)].psi_deg < p.list[static_cast<size_t>(b)].psi_deg;
    });
    EXPECT_EQ(p.perm, expected) << size;
    ASSERT_EQ(p.sorted_psi_deg.size(), p.list.size());
    EXPECT_TRUE(std::is_sorted(p.sorted_psi_deg.begin(), p.sorted_psi_deg.end())) << size;
  }
}

}  // namespace
