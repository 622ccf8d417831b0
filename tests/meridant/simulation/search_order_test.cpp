// The counts and searches start from the table of unique reflections and the known tally:
// run twice, or after other searches, or on a fresh pass, each gives the same result.
#include <gtest/gtest.h>

#include <vector>

#include "meridant/simulation/coverage.hpp"
#include "meridant/simulation/leapfrog_search.hpp"
#include "meridant/simulation/predictions.hpp"
#include "meridant/simulation/range_search.hpp"
#include "tests/meridant/search_fixture.hpp"

namespace {

using meridant_test::general_crystal;
using meridant_test::Searchable;

// Known observations of every seventh reflection, twice for every fourteenth, and one of a
// reflection the simulation did not make (box index 0).
meridant::KnownReflections some_known(const Searchable& s) {
  meridant::KnownReflections known;
  known.files_given = true;
  const auto& list = s.pass.reflections.list;
  for (size_t i = 0; i < list.size(); i += 7) {
    const int v = s.pass.unique.box_index[static_cast<size_t>(list[i].unique)];
    known.unique_indices.push_back(v);
    if (i % 14 == 0) known.unique_indices.push_back(v);
  }
  known.unique_indices.push_back(0);
  return known;
}

void expect_same_counts(const meridant::TableCounts& a, const meridant::TableCounts& b) {
  EXPECT_EQ(a.by_class, b.by_class);
  EXPECT_EQ(a.missing, b.missing);
  EXPECT_EQ(a.covered, b.covered);
  EXPECT_EQ(a.completeness, b.completeness);
  EXPECT_EQ(a.completeness_total, b.completeness_total);
}

template <class Result>
void expect_same_search(const Result& a, const Result& b) {
  EXPECT_EQ(a.end, b.end);
  EXPECT_EQ(a.fraction, b.fraction);
  EXPECT_EQ(a.known.covered, b.known.covered);
  EXPECT_EQ(a.known.not_simulated, b.known.not_simulated);
  EXPECT_EQ(a.solutions.start_deg, b.solutions.start_deg);
  EXPECT_EQ(a.solutions.range_deg, b.solutions.range_deg);
  ASSERT_EQ(a.minima.size(), b.minima.size());
  for (size_t i = 0; i < a.minima.size(); ++i) {
    EXPECT_EQ(a.minima[i].start_deg, b.minima[i].start_deg);
    EXPECT_EQ(a.minima[i].smoothed_range_deg, b.minima[i].smoothed_range_deg);
  }
  EXPECT_EQ(a.shortest.start_deg, b.shortest.start_deg);
  EXPECT_EQ(a.shortest.end_deg, b.shortest.end_deg);
  EXPECT_EQ(a.shortest.range_deg, b.shortest.range_deg);
  ASSERT_EQ(a.table.has_value(), b.table.has_value());
  if (a.table) expect_same_counts(a.table->counts, b.table->counts);
  EXPECT_EQ(a.stop.has_value(), b.stop.has_value());
}

TEST(SearchOrder, SearchesRunTwiceOrInAnotherOrderGiveTheSameResults) {
  for (bool with_known : {false, true}) {
    Searchable s(general_crystal(), {16});
    if (with_known) s.known = meridant::count_known(some_known(s), s.pass.unique);
    const meridant::LeapfrogCommand sweeps{10.0f, 20.0f, 0.8f};
    const auto first = s.search(0.9f);
    ASSERT_EQ(first.end, meridant::SearchEnd::searched) << with_known;
    ASSERT_TRUE(first.table);
    const auto leap = meridant::leapfrog_search(sweeps, s.search_pass());
    ASSERT_EQ(leap.end, meridant::LeapfrogEnd::searched) << with_known;
    const auto other = s.search(0.6f);
    expect_same_search(s.search(0.9f), first);
    expect_same_search(meridant::leapfrog_search(sweeps, s.search_pass()), leap);
    expect_same_search(s.search(0.6f), other);

    // The same searches in the other order, on a pass simulated afresh.
    Searchable fresh(general_crystal(), {16});
    if (with_known) fresh.known = meridant::count_known(some_known(fresh), fresh.pass.unique);
    expect_same_search(fresh.search(0.6f), other);
    expect_same_search(meridant::leapfrog_search(sweeps, fresh.search_pass()), leap);
    expect_same_search(fresh.search(0.9f), first);
  }
}

// A collection's table counts its own observations on top of the known ones: a full turn on
// top of the known tally is the full-turn tally plus the known one.
TEST(SearchOrder, AFullTurnOnTopOfTheKnownObservationsIsTheSumOfTheirTallies) {
  Searchable s(general_crystal(), {16});
  s.known = meridant::count_known(some_known(s), s.pass.unique);
  const auto turn =
      meridant::count_range(0.0f, 360.0f, 1, s.predictions, s.pass.unique, s.known.tally, s.shells);
  const auto sum = meridant::count_unique_reflections(
      s.pass.unique, meridant::add_tallies(s.pass.full_turn, s.known.tally), s.shells);
  expect_same_counts(turn.counts, sum);
}

}  // namespace
