// The printed report of a search: its warnings, the list of start angles, the shortest range and its table.
#include "meridant/output/search_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixed_format.hpp"
#include "meridant/records/run_stop.hpp"
#include "tests/meridant/search_fixture.hpp"

namespace {

using meridant_test::general_crystal;
using meridant_test::GeneratedXFile;
using meridant_test::Searchable;

// Prints with the Searchable's own shells, so the table under the shortest range uses the shells
// the search counted in.
std::string printed(const Searchable& s, const meridant::SearchResult& result) {
  std::ostringstream out;
  meridant::print_search(result, s.shells, out);
  return out.str();
}

TEST(PrintSearch, ATargetBeyondAFullTurnWarnsAndATargetOfNothingIsMetAtOnce) {
  GeneratedXFile gen = general_crystal();
  gen.missetting = {0.0, 0.0, 0.0};  // c* on the spindle: the 00l row is never recorded
  Searchable s(gen, {16});
  // Requires at least one reflection to be missing after a full turn, so a 100% target cannot be
  // met and the warning must appear.
  ASSERT_GT(s.totals.missing, 0);
  // The warning has no leading blank line, while the zero-target message starts with one. Both
  // print the target as a percentage in a fixed width.
  EXPECT_EQ(
      printed(s, s.search(1.0f)),
      "WARNING: the desired completeness ( 100.0%) can not be obtained in a full 360 degree rotation.\n");
  EXPECT_EQ(
      printed(s, s.search(0.0f)),
      "\nThe desired completeness (   0.0%) is reached from any starting spindle angle without rotation.\n");
}

TEST(PrintSearch, PrintsTheListTheShortestRangeAndItsTable) {
  Searchable s(general_crystal(), {16});
  const auto outcome = s.search(0.9f);
  std::vector<std::string> lines;
  std::istringstream in(printed(s, outcome));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Ensures the fixed indices below exist.
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "List of possible starting spindle angles for a  90.00% complete data set.");
  EXPECT_EQ(lines[3], "Starting spindle angle       Total oscillation range");
  const auto at = std::find(lines.begin(), lines.end(), "Shortest oscillation range possible:");
  ASSERT_NE(at, lines.end());
  // The list header is at index 3, so a heading beyond index 4 leaves room for at least one listed
  // minimum.
  EXPECT_GT(at - lines.begin(), 4) << "no local minimum listed";
  const auto& s_ = outcome.shortest;
  // The start, range and end are each printed in F8.2 form by format_F.
  EXPECT_EQ(*(at + 1), "  Starting spindle angle  : " + common::format_F(s_.start_deg, 8, 2));
  EXPECT_EQ(*(at + 2), "  Total oscillation range : " + common::format_F(s_.range_deg, 8, 2));
  EXPECT_EQ(*(at + 3), "  Ending oscillation angle: " + common::format_F(s_.end_deg, 8, 2));
  EXPECT_EQ(*(at + 4), "") << "a blank line opens the table";
  EXPECT_EQ(*(at + 5), "Table of redundancy and completeness for a data collection with a total sweep of " +
                           common::format_F(s_.end_deg - s_.start_deg, 8, 2) + " degrees, ");
  EXPECT_EQ(*(at + 6), "starting at the spindle angle " + common::format_F(s_.start_deg, 8, 2) + " .");
}

TEST(PrintLocalMinima, OneLineEachWithTheStartAndTheRange) {
  std::ostringstream out;
  // Only the first two values of each minimum are printed. 123.456 rounds to 123.46, and the third
  // value never shows.
  meridant::print_local_minima({{0.0f, 1.0f, 3.67f}, {123.456f, 98.7f, 99.0f}}, out);
  EXPECT_EQ(out.str(),
            "            0.00                        1.00\n"
            "          123.46                       98.70\n");
}

TEST(PrintNotSimulated, OneReflectionOrACount) {
  std::ostringstream none, one, many;
  // The second field is the count that decides the text. Zero prints nothing, one takes the
  // singular wording, and 12 is printed right-aligned in a width of five.
  meridant::print_not_simulated({0, 0}, none);
  meridant::print_not_simulated({0, 1}, one);
  meridant::print_not_simulated({5, 12}, many);
  EXPECT_EQ(none.str(), "");
  EXPECT_EQ(
      one.str(),
      "WARNING: one reflection read from the sca-file(s) was not simulated at all. Check spacegroup, ...\n");
  EXPECT_EQ(
      many.str(),
      "WARNING:   12 reflections read from the sca-file(s) were not simulated at all. Check spacegroup, "
      "...\n");
}

// A search that a stop ended shows what it found before the stop, and nothing after it.
TEST(PrintSearch, AStoppedSearchShowsTheListUpToTheStop) {
  // With a stop recorded, the header and the minima found so far are printed and nothing after.
  // There is no shortest range, no table and no trailing blank line, so empty shells are never
  // used.
  meridant::SearchResult r;
  r.target = 0.9f;
  r.minima = {{10.0f, 50.0f, 50.0f}};
  r.stop = meridant::run_stop({"stop"});
  meridant::ShellEdges shells;
  std::ostringstream out;
  meridant::print_search(r, shells, out);
  EXPECT_EQ(out.str(),
            "\nList of possible starting spindle angles for a  90.00% complete data set.\n\n"
            "Starting spindle angle       Total oscillation range\n"
            "           10.00                       50.00\n");
}

}  // namespace
