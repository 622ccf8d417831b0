// Redundancy tables: shells, count classes, layout, and which angles a collection counts.
#include "meridant/output/redundancy_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "common/run_stop.hpp"

namespace {

using Lines = std::vector<std::string>;

Lines lines_of(const std::string& text) {
  Lines v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

TEST(MakeShells, OneBinSpansTheWholeResolutionRange) {
  meridant::ShellEdges s;
  meridant::make_shells(2.0f, 50.0f, 1, s);
  ASSERT_EQ(s.bins(), 1);
  EXPECT_FLOAT_EQ(s.edge[0], 2.0f);
  EXPECT_FLOAT_EQ(s.edge[1], 50.00001f);
}

TEST(MakeShells, ShellsHaveEqualVolumeInReciprocalSpace) {
  meridant::ShellEdges s;
  meridant::make_shells(1.5f, 40.0f, 10, s);
  ASSERT_EQ(s.bins(), 10);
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
  meridant::make_shells(0.8f, 100.0f, 40, s);
  EXPECT_FLOAT_EQ(s.edge.back(), 100.00001f);
  for (int j = 1; j <= 40; ++j)
    EXPECT_GT(s.edge[static_cast<size_t>(j)], s.edge[static_cast<size_t>(j - 1)]) << j;
}

TEST(CountClass, CountsFallIntoTheTenPrintedClasses) {
  const int expected[] = {0, 1, 2, 3, 4, 5, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9};
  for (int n = 0; n <= 25; ++n) EXPECT_EQ(meridant::count_class(n), expected[n]) << n;
  EXPECT_EQ(meridant::count_class(-1), -1);
}

// A table with four unique reflections, all in the low-resolution shell: one predicted 25
// times, one once, one 6 times and one never.
meridant::UniqueReflectionTable four_reflections() {
  meridant::UniqueReflectionTable u;
  u.entries = {0, 3000025, -3000000, 10000001, 0, 10000006};
  return u;
}

TEST(Table360, CountsEachUniqueReflectionInItsShellAndClass) {
  meridant::ShellEdges shells;
  meridant::make_shells(2.0f, 20.0f, 2, shells);  // edges 2, 2.52, 20
  std::ostringstream out;
  const auto totals = meridant::table_360(four_reflections(), shells, out);
  EXPECT_EQ(totals.observable, 3);
  EXPECT_EQ(totals.missing, 1);
  EXPECT_FLOAT_EQ(totals.completeness, 0.75f);
  const Lines expected = {
      "",
      "Table of redundancy and completeness for a 360 degree sweep.",
      "      Shell            Summary of predicted redundancies by shells:",
      "  Lower Upper      No. of reflections with given No. of predictions",
      "  limit limit     0     1     2     3     4   5-6   7-8  9-12 13-19   >19 completeness",
      "",
      "  20.00  2.52     1     1     0     0     0     1     0     0     0     1        75.00",
      "   2.52  2.00     0     0     0     0     0     0     0     0     0     0         0.00",
      " All hkl          1     1     0     0     0     1     0     0     0     1        75.00",
      "",
      "Total number of unique reflections:          4",
      "Number of unique reflections obervable:      3",
      "Number of unique reflections missing:        1",
      "",
      ""};
  EXPECT_EQ(lines_of(out.str()), expected);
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
    std::ostringstream out;
    meridant::table_range(start, end, frames, predictions, shells, unique, out);
    std::vector<bool> c;
    for (size_t i = 1; i < unique.entries.size(); ++i) c.push_back(unique.entries[i] > 0);
    return c;
  }
};

TEST(TableRange, ASweepPast360CountsBothEndsOfTheCircle) {
  Collection c({10.0f, 39.9f, 40.0f, 41.0f, 299.0f, 300.0f, 359.9f});
  EXPECT_EQ(c.counted(300.0f, 400.0f, 1), (std::vector<bool>{true, true, true, false, false, true, true}));
}

TEST(TableRange, FramesOfNegativeWidthCountBackwardsThroughZero) {
  Collection c({0.0f, 5.0f, 5.1f, 354.9f, 355.0f, 359.99f, 100.0f});
  EXPECT_EQ(c.counted(5.0f, 4.0f, 10), (std::vector<bool>{true, true, false, false, true, true, false}));
}

TEST(TableRange, PrintsTheFramesTitleAndReturnsTheCompleteness) {
  Collection c({1.0f, 2.0f, 3.0f, 50.0f});
  std::ostringstream out;
  const float completeness = meridant::table_range(0.0f, 2.5f, 2, c.predictions, c.shells, c.unique, out);
  EXPECT_FLOAT_EQ(completeness, 0.75f);
  const Lines lines = lines_of(out.str());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Table of redundancy and completeness for a data collection of   2 frames,");
  EXPECT_EQ(lines[2],
            "starting at the spindle angle     0.00 and with an oscillation range of     2.50 degree(s).");
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines[lines.size() - 2], "");
}

TEST(TableRange, TwoTurnsOrMoreStopTheRun) {
  Collection c({1.0f});
  for (const auto& [start, end, frames, range_text] :
       {std::tuple{0.0f, 80.0f, 10, "    0.00 oscillation range:    80.00 number of frames:  10"},
        std::tuple{10.0f, -30.0f, 10, "   10.00 oscillation range:   -40.00 number of frames:  10"}}) {
    std::ostringstream out;
    try {
      meridant::table_range(start, end, frames, c.predictions, c.shells, c.unique, out);
      ADD_FAILURE() << "no stop";
    } catch (const common::RunStop& stop) {
      EXPECT_EQ(stop.lines,
                (Lines{"ERROR: Number of frames and/or oscillation range too large.",
                       std::string("       oscillation start: ") + range_text, "PROGRAMME STOPS"}));
    }
  }
}

}  // namespace
