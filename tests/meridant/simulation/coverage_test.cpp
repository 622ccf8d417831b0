// Coverage counts: equal-volume shells, count classes, the full-turn totals and which angles a collection
// counts.
#include "meridant/simulation/coverage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "common/run_stop.hpp"
#include "tests/meridant/coverage_fixture.hpp"

namespace {

using meridant_test::Collection;
using Lines = std::vector<std::string>;

// With one bin, its edges run from the high-resolution limit to just past the low-resolution
// limit: 50.00001 rather than 50.
TEST(MakeShells, OneBinSpansTheWholeResolutionRange) {
  meridant::ShellEdges s;
  s = meridant::make_shells(2.0f, 50.0f, 1);
  ASSERT_EQ(s.bins(), 1);
  EXPECT_FLOAT_EQ(s.edge[0], 2.0f);
  EXPECT_FLOAT_EQ(s.edge[1], 50.00001f);
}

TEST(MakeShells, ShellsHaveEqualVolumeInReciprocalSpace) {
  meridant::ShellEdges s;
  s = meridant::make_shells(1.5f, 40.0f, 10);
  ASSERT_EQ(s.bins(), 10);
  // Volume within resolution d goes as 1/d^3, so each bin should take a tenth of this step. The
  // step is negative because the edges rise: 1/64000 - 1/3.375 is about -0.2963, so each bin spans
  // about -0.0296, within a relative 1e-4.
  const double step = 1.0 / std::pow(40.0, 3) - 1.0 / std::pow(1.5, 3);
  for (int j = 1; j < 10; ++j) {
    const double u_lo = 1.0 / std::pow(s.edge[static_cast<size_t>(j - 1)], 3);
    const double u_hi = 1.0 / std::pow(s.edge[static_cast<size_t>(j)], 3);
    EXPECT_NEAR(u_hi - u_lo, step / 10.0, 1e-4 * std::fabs(step)) << j;
    EXPECT_LT(s.edge[static_cast<size_t>(j - 1)], s.edge[static_cast<size_t>(j)]);
  }
}

TEST(MakeShells, TheLastEdgeIsTheLowResolutionLimitEvenForAWideRange) {
  // 1/dmax^3 is a millionth of 1/dmin^3 here: summing forty single-precision steps would
  // lose it.
  meridant::ShellEdges s;
  s = meridant::make_shells(0.8f, 100.0f, 40);
  EXPECT_FLOAT_EQ(s.edge.back(), 100.00001f);
  for (int j = 1; j <= 40; ++j)
    EXPECT_GT(s.edge[static_cast<size_t>(j)], s.edge[static_cast<size_t>(j - 1)]) << j;
}

TEST(CountClass, CountsFallIntoTheTenPrintedClasses) {
  // Counts 0 to 4 keep their own class, 5-6 give 5, 7-8 give 6, 9-12 give 7, 13-19 give 8, and 20
  // up to 25 give 9.
  const int expected[] = {0, 1, 2, 3, 4, 5, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9};
  for (int n = 0; n <= 25; ++n) EXPECT_EQ(meridant::count_class(n), expected[n]) << n;
  EXPECT_EQ(meridant::count_class(-1), -1);
}

TEST(CoverageTotals, CountsEachUniqueReflectionInItsShellAndClass) {
  meridant::ShellEdges shells;
  shells = meridant::make_shells(2.0f, 20.0f, 2);  // edges 2, 2.52, 20
  const meridant_test::FourReflections four;
  const auto counts = meridant::count_unique_reflections(four.unique, four.tally, shells);
  // Low-resolution shell (index 1): one never predicted, one once, one 6 times, one 25 times.
  EXPECT_EQ(counts.by_class[0][1], 1);
  EXPECT_EQ(counts.by_class[1][1], 1);
  EXPECT_EQ(counts.by_class[5][1], 1);
  EXPECT_EQ(counts.by_class[9][1], 1);
  // Three of the four shell-1 reflections are predicted at least once, giving 75 percent here. The
  // totals below give the same figure as a fraction, 0.75.
  EXPECT_FLOAT_EQ(counts.completeness[1], 75.0f);
  EXPECT_FLOAT_EQ(counts.completeness[0], 0.0f);  // an empty shell
  const auto totals = meridant::coverage_totals(counts);
  EXPECT_EQ(totals.observable, 3);
  EXPECT_EQ(totals.missing, 1);
  EXPECT_EQ(totals.total(), 4);
  EXPECT_FLOAT_EQ(totals.completeness, 0.75f);
}

TEST(CountRange, ASweepPast360CountsBothEndsOfTheCircle) {
  // The second argument is the end of the first frame, so this single frame is 100 degrees wide.
  // It covers 300 to 360 and then 0 to 40, both ends included, leaving out 41 and 299.
  Collection c({10.0f, 39.9f, 40.0f, 41.0f, 299.0f, 300.0f, 359.9f});
  EXPECT_EQ(c.counted(300.0f, 400.0f, 1), (std::vector<bool>{true, true, true, false, false, true, true}));
}

TEST(CountRange, FramesOfNegativeWidthCountBackwardsThroughZero) {
  // A width of 4 - 5 = -1 over ten frames sweeps back from 5 to 355, both ends included. The
  // reflections at 5.1 and 354.9 lie just outside it.
  Collection c({0.0f, 5.0f, 5.1f, 354.9f, 355.0f, 359.99f, 100.0f});
  EXPECT_EQ(c.counted(5.0f, 4.0f, 10), (std::vector<bool>{true, true, false, false, true, true, false}));
}

TEST(CountRange, TwoFramesCountTheirSweepAndGiveTheCompleteness) {
  // Two frames of 2.5 degrees cover 0 to 5, so the reflections at 1, 2 and 3 are counted and the
  // one at 50 is not.
  Collection c({1.0f, 2.0f, 3.0f, 50.0f});
  const auto range = c.count(0.0f, 2.5f, 2);
  EXPECT_FLOAT_EQ(range.completeness(), 0.75f);
  EXPECT_EQ(range.frames, 2);
  EXPECT_FLOAT_EQ(range.start_deg, 0.0f);
  EXPECT_FLOAT_EQ(range.width_deg, 2.5f);
}

TEST(CountRange, TwoTurnsOrMoreStopTheRun) {
  Collection c({1.0f});
  for (const auto& [start, end, frames, range_text] :
       {std::tuple{0.0f, 80.0f, 10, "    0.00 oscillation range:    80.00 number of frames:  10"},
        std::tuple{10.0f, -30.0f, 10, "   10.00 oscillation range:   -40.00 number of frames:  10"}}) {
    try {
      c.count(start, end, frames);
      ADD_FAILURE() << "no stop";
    } catch (const common::RunStop& stop) {
      EXPECT_EQ(stop.lines,
                (Lines{"ERROR: Number of frames and/or oscillation range too large.",
                       std::string("       oscillation start: ") + range_text, "PROGRAMME STOPS"}));
    }
  }
}

}  // namespace
