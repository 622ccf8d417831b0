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

// Known observations count once each into the unique reflection of their box index; those of
// reflections the table does not hold are counted as not simulated.
TEST(CountKnown, CountsEachObservationOfASimulatedReflection) {
  meridant::UniqueReflections unique;
  unique.box_index = {7, 3, 9};
  unique.d = {2.0f, 3.0f, 4.0f};
  unique.recordable = {1, 1, 0};
  unique.position_in_box.assign(11, 0);
  unique.position_in_box[7] = 1;
  unique.position_in_box[3] = 2;
  unique.position_in_box[9] = 3;
  const meridant::KnownReflections known{{3, 3, 9, 5, 0, 11, -2, 3}, true};
  const meridant::KnownTally k = meridant::count_known(known, unique);
  EXPECT_EQ(k.tally.count, (std::vector<int>{0, 3, 1}));
  EXPECT_EQ(k.coverage.covered, 2);
  EXPECT_EQ(k.coverage.not_simulated, 4);  // 5, 0, 11 and -2
  EXPECT_TRUE(k.files_given);
  const meridant::Tally sum = meridant::add_tallies(meridant::Tally{{2, 0, 5}}, k.tally);
  EXPECT_EQ(sum.count, (std::vector<int>{2, 3, 6}));
}

}  // namespace
