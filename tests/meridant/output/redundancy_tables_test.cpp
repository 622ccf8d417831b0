// Redundancy tables: the layout of the full-turn table and the titles of a collection's table.
#include "meridant/output/redundancy_tables.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/meridant/coverage_fixture.hpp"

namespace {

using Lines = std::vector<std::string>;

Lines lines_of(const std::string& text) {
  Lines v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

using meridant_test::Collection;

TEST(PrintTable360, ShellsFromLowToHighResolutionThenTheTotals) {
  meridant::ShellEdges shells;
  // Shells are printed from the low-resolution edge down: 20.00 to 2.52 first, then 2.52 to 2.00.
  shells = meridant::make_shells(2.0f, 20.0f, 2);  // edges 2, 2.52, 20
  std::ostringstream out;
  const meridant_test::FourReflections four;
  const auto counts = meridant::count_unique_reflections(four.unique, four.tally, shells);
  meridant::print_table_360(counts, meridant::coverage_totals(counts), shells, out);
  // Worked row: the four unique reflections all fall in the outer shell, with 0, 1, 5-6 and over
  // 19 predictions. Three of the four are predicted at least once, so completeness is 3/4 = 75.00.
  // The empty inner shell prints 0.00. The text ends in two blank lines.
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
  // Comparing whole vectors reports every differing line at once.
  EXPECT_EQ(lines_of(out.str()), expected);
}

TEST(PrintRangeTable, FramesAreTitledByTheirCountAndWidth) {
  Collection c({1.0f, 2.0f, 3.0f, 50.0f});
  std::ostringstream out;
  // The title shows the first argument as the start angle, the second as the oscillation range and
  // the third as the frame count: 0.00, 2.50 and 2 frames.
  meridant::print_range_table(c.count(0.0f, 2.5f, 2), c.shells, out);
  const Lines lines = lines_of(out.str());
  // Stops before lines[1] and lines[2] are indexed on output that is too short.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Table of redundancy and completeness for a data collection of   2 frames,");
  EXPECT_EQ(lines[2],
            "starting at the spindle angle     0.00 and with an oscillation range of     2.50 degree(s).");
  // As in the full-turn table, the output closes with two blank lines.
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines[lines.size() - 2], "");
}

}  // namespace
