// LEAPFROG search against a brute force over every start, its segments, its messages and its page.
#include "meridant/simulation/leapfrog_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixed_format.hpp"
#include "meridant/output/search_report.hpp"
#include "tests/meridant/coverage_fixture.hpp"
#include "tests/meridant/search_fixture.hpp"

namespace {

using meridant_test::general_crystal;
using meridant_test::GeneratedXFile;
using meridant_test::Searchable;

struct Collection {
  float end_deg = 0.0f;
  float collected_deg = 0.0f;
};

// From sorted observation i: walk the sweeps in order, each observation of a sweep in turn, and
// stop at the first that brings the unique reflections seen to `required`.
std::optional<Collection> brute_force_from(const meridant::Predictions& p, int i, int required, float w, float t,
                                           int segments) {
  const std::vector<float>& psi = p.sorted_psi_deg;
  const float ps = psi[static_cast<size_t>(i)];
  std::vector<char> seen(static_cast<size_t>(*std::max_element(p.sorted_unique.begin(), p.sorted_unique.end())) + 1);
  int count = 0;
  for (int r = 0; r < segments; ++r) {
    const float from = ps + (w + t) * static_cast<float>(r), to = from + w;
    for (int k = r == 0 ? i : 0; k < p.size(); ++k) {
      const float a = psi[static_cast<size_t>(k)];
      if (a < from || a > to) continue;
      char& s = seen[static_cast<size_t>(p.sorted_unique[static_cast<size_t>(k)])];
      if (!s) {
        s = 1;
        ++count;
      }
      if (count >= required) return Collection{a, (a - ps) - t * static_cast<float>(r)};
    }
  }
  return std::nullopt;
}

meridant::LeapfrogResult leapfrog(const Searchable& s, float w, float t, float c) {
  return meridant::leapfrog_search({w, t, c}, s.search_pass());
}

std::string printed(const Searchable& s, const meridant::LeapfrogResult& r) {
  std::ostringstream out;
  meridant::print_leapfrog(r, s.shells, out);
  return out.str();
}

// Every start the search scans gets the collection the brute force finds from it, the first
// start included; the scan stops at the first start from which the target is out of reach.
void expect_brute_force(Searchable& s, float w, float t, float c) {
  const auto r = leapfrog(s, w, t, c);
  ASSERT_EQ(r.end, meridant::LeapfrogEnd::searched);
  const int required = std::min(s.totals.observable, meridant::nint(c * static_cast<float>(s.totals.total())));
  const auto& psi = s.predictions.sorted_psi_deg;
  const auto first = brute_force_from(s.predictions, 0, required, w, t, r.segments);
  ASSERT_TRUE(first);
  meridant::RangeSolution best{psi[0], first->end_deg, first->collected_deg};
  int listed = 0;
  bool cut = false;
  for (int i = 1; i < s.predictions.size() && psi[static_cast<size_t>(i)] <= psi[0] + 180.0f; ++i) {
    const auto from_i = brute_force_from(s.predictions, i, required, w, t, r.segments);
    if (!from_i) {
      cut = true;
      break;
    }
    ASSERT_LT(listed, r.solutions.size());
    EXPECT_EQ(r.solutions.start_deg[static_cast<size_t>(listed)], psi[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(r.solutions.range_deg[static_cast<size_t>(listed)], from_i->collected_deg) << i;
    if (from_i->collected_deg < best.range_deg) best = {psi[static_cast<size_t>(i)], from_i->end_deg, from_i->collected_deg};
    ++listed;
  }
  EXPECT_EQ(r.solutions.size(), listed);
  EXPECT_EQ(r.scan_cut_short, cut);
  EXPECT_EQ(r.shortest.start_deg, best.start_deg);
  EXPECT_EQ(r.shortest.end_deg, best.end_deg);
  EXPECT_EQ(r.shortest.range_deg, best.range_deg);
  // The table of the shortest collection reaches the target.
  ASSERT_TRUE(r.table);
  EXPECT_GE(r.table->counts.covered_total, required);
}

GeneratedXFile small_crystal() {
  GeneratedXFile gen = general_crystal();
  gen.resolution = {20.0, 4.5};
  return gen;
}

TEST(LeapfrogSearch, AgreesWithABruteForceOverEveryStart) {
  Searchable s(small_crystal(), {1});
  ASSERT_GT(s.predictions.size(), 500);
  const struct {
    float w, t, c;
  } cases[] = {{10, 20, 0.6f}, {10, 20, 0.62f}, {20, 20, 0.95f}, {5, 1, 0.6f}, {30, 5, 0.9f}, {90, 270, 0.3f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "sweep " << c.w << " step " << c.t << " completeness " << c.c);
    expect_brute_force(s, c.w, c.t, c.c);
  }
  Searchable ortho(small_crystal(), {19});
  expect_brute_force(ortho, 15, 10, 0.9f);
}

// Sweeps of 20 degrees with steps of 20 measure half of every turn, and 95 % of the unique
// reflections are then reached only from some starts: the first start reaches them, a later one
// no longer does before the last observation. The scan stops there, and the shortest
// collection of the starts before it is reported with its list and table, without a warning.
TEST(LeapfrogSearch, AStartThatCanNoLongerReachTheTargetEndsTheScanButKeepsTheShortest) {
  Searchable s(small_crystal(), {1});
  const auto r = leapfrog(s, 20, 20, 0.95f);
  ASSERT_EQ(r.end, meridant::LeapfrogEnd::searched);
  EXPECT_TRUE(r.scan_cut_short);
  EXPECT_TRUE(r.shortest_found);
  EXPECT_LT(r.shortest.range_deg, 180.0f);
  EXPECT_GT(r.solutions.size(), 0);
  EXPECT_LT(r.solutions.start_deg.back(), s.predictions.sorted_psi_deg[0] + 180.0f);
  ASSERT_TRUE(r.table);
  const std::string text = printed(s, r);
  EXPECT_EQ(text.find("WARNING"), std::string::npos);
  EXPECT_NE(text.find("Shortest oscillation range possible:"), std::string::npos);
  meridant::PostScriptFile page{};
  meridant_test::ScratchDir dir;
  std::ostringstream out;
  meridant::open_ps_file(1, s.pass.settings, page, out);
  meridant::draw_leapfrog_page(r, page);
  EXPECT_EQ(page.page_count, 1);
  meridant::close_ps_file(page);
}

TEST(LeapfrogSearch, SegmentsCoverATurn) {
  EXPECT_EQ(meridant::leapfrog_segments(10, 20), 13);
  EXPECT_EQ(meridant::leapfrog_segments(90, 270), 2);
  EXPECT_EQ(meridant::leapfrog_segments(3.62f, 0), 100);  // 360 / 3.62 = 99.4
  EXPECT_EQ(meridant::leapfrog_segments(3.6f, 0), 101);   // 100 + 1: too many
  EXPECT_EQ(meridant::leapfrog_segments(1, 1), 101);
  EXPECT_EQ(meridant::leapfrog_segments(0, 0), 0);
  EXPECT_EQ(meridant::leapfrog_segments(-5, 20), 0);
  EXPECT_EQ(meridant::leapfrog_segments(20, -5), 0);
}

// Sweep 90 and step 270: the second sweep starts a full turn after the first, beyond every
// observation, so a collection is one sweep of at most 90 degrees with nothing skipped.
TEST(LeapfrogSearch, ASweepAndStepOfAFullTurnCollectOneSweep) {
  Searchable s(small_crystal(), {1});
  const auto r = leapfrog(s, 90, 270, 0.3f);
  ASSERT_EQ(r.end, meridant::LeapfrogEnd::searched);
  EXPECT_EQ(r.segments, 2);
  EXPECT_LE(r.shortest.range_deg, 90.0f);
  EXPECT_EQ(r.skipped_deg(), 0.0f);
  // Complete merged P1 data need half a turn: beyond one sweep of 90 degrees from any start.
  const auto far = leapfrog(s, 90, 270, 0.9f);
  EXPECT_EQ(far.end, meridant::LeapfrogEnd::not_possible);
  EXPECT_NE(printed(s, far).find(
                "WARNING: It is not possible to get the specified completeness with a LEAPFROG collection from 0 - "
                "360 degrees.\nUse a different sweep, step and/or completeness.\n"),
            std::string::npos);
}

TEST(LeapfrogSearch, AnomalousPrintsItsOneLineAndDrawsNoPage) {
  Searchable s(small_crystal(), {1, true});
  const auto r = leapfrog(s, 10, 20, 0.9f);
  EXPECT_EQ(r.end, meridant::LeapfrogEnd::anomalous);
  EXPECT_EQ(printed(s, r), "The LEAPFROG option can not be used if the ANOMALOUS option is used - yet.\n");
}

// A target above what a full turn gives is lowered, without a word, to every observable reflection.
TEST(LeapfrogSearch, ATargetAboveAFullTurnIsLoweredSilently) {
  GeneratedXFile gen = small_crystal();
  gen.missetting = {0.0, 0.0, 0.0};  // c* on the spindle: the 00l row is never recorded
  Searchable s(gen, {1});
  ASSERT_GT(s.totals.missing, 0);
  const auto r = leapfrog(s, 30, 5, 1.0f);
  ASSERT_EQ(r.end, meridant::LeapfrogEnd::searched);
  EXPECT_FLOAT_EQ(r.fraction, s.fraction_observable());
  ASSERT_TRUE(r.table);
  EXPECT_EQ(r.table->counts.covered_total, s.totals.observable);
  const std::string text = printed(s, r);
  EXPECT_EQ(text.find("WARNING"), std::string::npos);
  EXPECT_NE(text.find("List of possible starting spindle angles for a " +
                      common::format_F(100.0f * s.fraction_observable(), 6, 2) + "% complete data set."),
            std::string::npos);
}

TEST(LeapfrogSearch, SweepsThatDoNotAdvanceAreRefusedAndATargetOfOneIsMetAtOnce) {
  Searchable s(small_crystal(), {1});
  const auto tight = leapfrog(s, 1, 1, 0.9f);
  EXPECT_EQ(tight.end, meridant::LeapfrogEnd::segments_too_short);
  EXPECT_EQ(printed(s, tight),
            "WARNING: LEAPFROG sweep  1.00 and step  1.00 can not be used: neither may be negative, and together "
            "they must exceed 3.62 degrees (at most 100 sweeps in a turn).\n");
  EXPECT_EQ(leapfrog(s, 0, 0, 0.9f).end, meridant::LeapfrogEnd::segments_too_short);
  const auto none = leapfrog(s, 10, 20, 0.0f);
  EXPECT_EQ(none.end, meridant::LeapfrogEnd::met_at_once);
}

// The collection of the shortest start, its collected and skipped ranges, and its table.
TEST(LeapfrogSearch, PrintsTheShortestCollectionAndItsTable) {
  Searchable s(small_crystal(), {1});
  const auto r = leapfrog(s, 10, 20, 0.6f);
  const std::string text = printed(s, r);
  const std::string head =
      "\nLEAPFROG\nData collected by measuring in steps of 10.00 degrees and skipping 20.00 degrees.\n\n"
      "List of possible starting spindle angles for a " +
      common::format_F(100.0f * r.fraction, 6, 2) +
      "% complete data set.\n\nStarting spindle angle       Total oscillation range\n"
      "                              (excl. skipped part)\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const auto& sh = r.shortest;
  // Every sweep before the one that holds the end is followed by a full step.
  const int steps = static_cast<int>((sh.end_deg - sh.start_deg) / 30.0f);
  EXPECT_FLOAT_EQ(r.skipped_deg(), 20.0f * static_cast<float>(steps));
  EXPECT_NE(text.find("Shortest oscillation range possible:\n  Starting spindle angle  : " +
                      common::format_F(sh.start_deg, 8, 2) + "\n  Total collected range   : " +
                      common::format_F(sh.range_deg, 8, 2) + "\n  Total range skipped     : " +
                      common::format_F(r.skipped_deg(), 8, 2) + "\n  Ending oscillation angle: " +
                      common::format_F(sh.end_deg, 8, 2) + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("Table of redundancy and completeness for a LEAPFROG data collection starting at the "
                      "spindle angle " +
                      common::format_F(sh.start_deg, 6, 2) + ",\ncollecting with sweeps of  10.00 degrees and steps "
                      "of  20.00 degrees until a final angle of " +
                      common::format_F(sh.end_deg, 8, 2) + " degrees.\n"),
            std::string::npos);
}

// The table of a LEAPFROG collection from 10 to 75 with sweeps of 10 and steps of 20 counts
// [10, 20], [40, 50] and the last sweep cut at the end, [70, 75], ends included.
TEST(CountLeapfrog, CountsTheSweepsUpToTheFinalAngle) {
  const std::vector<float> psi{5, 10, 15, 20, 25, 45, 55, 70, 75, 76};
  meridant::Predictions p;
  for (size_t i = 0; i < psi.size(); ++i) {
    p.list.push_back({psi[i], static_cast<int>(i)});
    p.sorted_psi_deg.push_back(psi[i]);
    p.sorted_unique.push_back(static_cast<int>(i));
  }
  const meridant::UniqueReflections unique = meridant_test::unique_at(std::vector<float>(psi.size(), 2.0f));
  const meridant::Tally none{std::vector<int>(psi.size(), 0)};
  const meridant::ShellEdges shells = meridant::make_shells(1.5f, 3.0f, 1);
  const auto c = meridant::count_leapfrog(10, 75, 10, 20, p, unique, none, shells);
  EXPECT_EQ(c.counts.covered_total, 6);  // 10 15 20, 45, 70 75
  EXPECT_EQ(c.counts.missing_total, 4);  // 5 25 55 76
  EXPECT_EQ(c.counts.class_totals[1], 6);  // each once
  EXPECT_EQ(none.count, std::vector<int>(psi.size(), 0));  // the known tally it started from is left as it was
}

TEST(FindIndex, FirstAtLeastAndLastAtMost) {
  const std::vector<float> psi{1.0f, 2.0f, 2.0f, 5.0f};
  EXPECT_EQ(meridant::find_index(psi, 2.0f, 1), 2);
  EXPECT_EQ(meridant::find_index(psi, 2.0f, 2), 3);
  EXPECT_EQ(meridant::find_index(psi, 0.5f, 2), 1);  // none: 1
  EXPECT_EQ(meridant::find_index(psi, 6.0f, 1), 5);  // none: size + 1
  EXPECT_EQ(meridant::find_index(psi, 3.0f, 1), 4);
  EXPECT_EQ(meridant::find_index(psi, 3.0f, 2), 3);
}

}  // namespace
