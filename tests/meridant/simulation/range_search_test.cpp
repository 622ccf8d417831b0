// Range search against brute force and physics, its warnings, and the local-minimum smoothing.
#include "meridant/simulation/range_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "common/fixed_format.hpp"
#include "tests/meridant/run_helpers.hpp"
#include "tests/meridant/search_fixture.hpp"

namespace {

using meridant_test::general_crystal;
using meridant_test::GeneratedXFile;
using meridant_test::PassChoice;
using meridant_test::Searchable;

constexpr double kTwoThetaMax = 19.19;

// The shortest rotation from any observation that covers `required` unique reflections,
// by trying every start.
float brute_force_shortest(const meridant::Predictions& p, int required) {
  const int n = p.size();
  float best = 1e9f;
  const int largest = *std::max_element(p.sorted_unique.begin(), p.sorted_unique.end());
  std::vector<int> seen_from(static_cast<size_t>(largest) + 1, -1);  // the start that last saw it
  for (int i = 0; i < n; ++i) {
    int seen = 0;
    for (int step = 0; step < n; ++step) {
      const int j = (i + step) % n;
      int& mark = seen_from[static_cast<size_t>(p.sorted_unique[static_cast<size_t>(j)])];
      if (mark != i) {
        mark = i;
        ++seen;
      }
      if (seen >= required) {
        float range = p.sorted_psi_deg[static_cast<size_t>(j)] - p.sorted_psi_deg[static_cast<size_t>(i)];
        if (j < i) range += 360.0f;
        best = std::min(best, range);
        break;
      }
    }
  }
  return best;
}

TEST(RangeSearch, AFullTurnReachesTheObservableTotal) {
  Searchable s(general_crystal(), {16});
  const float c =
      meridant::count_range(0.0f, 360.0f, 1, s.predictions, s.pass.unique, s.known.tally, s.shells).completeness();
  EXPECT_NEAR(c, s.fraction_observable(), 1e-6f);
  const auto t = meridant::count_unique_reflections(s.pass.unique, s.pass.full_turn, s.shells);
  EXPECT_EQ(t.covered_total, s.totals.observable);
  EXPECT_EQ(t.missing_total, s.totals.missing);
}

TEST(RangeSearch, FindsTheShortestRangeThatTryingEveryStartFinds) {
  GeneratedXFile gen = general_crystal();
  gen.resolution = {20.0, 4.5};
  for (bool anomalous : {false, true}) {
    Searchable s(gen, {1, anomalous});
    for (float c : {0.3f, 0.75f, 0.95f}) {
      const int required = meridant::nint(c * static_cast<float>(s.totals.total()));
      const auto outcome = s.search(c);
      ASSERT_EQ(outcome.end, meridant::SearchEnd::searched);
      EXPECT_NEAR(outcome.shortest.range_deg, brute_force_shortest(s.predictions, required), 1e-3f)
          << "anomalous " << anomalous << " target " << c;
      EXPECT_NEAR(outcome.shortest.end_deg - outcome.shortest.start_deg, outcome.shortest.range_deg, 1e-3f);
    }
  }
}

// A reflection crosses the sphere at x and x + 180 - 2 delta, with sin delta = (lambda q^2 / 2)
// / |q across the spindle| (delta >= theta, and near 90 degrees beside the blind region); its
// Friedel mate crosses at x + 180 and x - 2 delta. Any start then reaches a crossing of the
// reflection within its largest gap: max(2 delta, 180 - 2 delta) below 180 degrees when the
// mates are merged, 180 + 2 delta when Bijvoet pairs are kept apart.
struct CrossingGaps {
  double merged = 0.0, apart = 0.0;  // the largest gap over the recordable reflections
};

CrossingGaps crossing_gaps(const meridant_test::SimulatedPass& pass) {
  CrossingGaps g;
  for (const auto& r : pass.reflections.list) {
    if (r.psi1_deg < 0.0f || r.psi2_deg < 0.0f) continue;
    const auto q = meridant_test::q_of(pass.xfile, r.hkl);
    const double along_beam = pass.xfile.wavelength * (q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) / 2.0;
    const double delta =
        std::asin(along_beam / std::sqrt(q[0] * q[0] + q[2] * q[2])) * 180.0 / 3.14159265358979;
    g.merged = std::max(g.merged, std::max(2.0 * delta, 180.0 - 2.0 * delta));
    g.apart = std::max(g.apart, 180.0 + 2.0 * delta);
  }
  return g;
}

TEST(RangeSearch, CompleteP1DataNeedHalfATurnMergedAndNearlyAFullTurnWithBijvoetPairsApart) {
  GeneratedXFile gen = general_crystal();
  gen.resolution = {20.0, 2.2};  // reflections close to the blind region on every side
  Searchable merged(gen, {1, false});
  const auto half = merged.search(merged.fraction_observable());
  ASSERT_EQ(half.end, meridant::SearchEnd::searched);
  const CrossingGaps gaps = crossing_gaps(merged.pass);
  EXPECT_LE(half.shortest.range_deg, gaps.merged + 1e-3);
  EXPECT_GT(half.shortest.range_deg, 150.0f);
  EXPECT_LT(gaps.merged, 180.0);
  EXPECT_NEAR(half.completeness(), merged.fraction_observable(), 1e-6f);

  Searchable apart(gen, {1, true});
  const auto full = apart.search(apart.fraction_observable());
  ASSERT_EQ(full.end, meridant::SearchEnd::searched);
  EXPECT_LE(full.shortest.range_deg, gaps.apart + 1e-3);
  EXPECT_GT(full.shortest.range_deg, 270.0f);
  EXPECT_GT(gaps.apart, 330.0);
  EXPECT_NEAR(full.completeness(), apart.fraction_observable(), 1e-6f);
}

TEST(RangeSearch, LargerTargetsNeverNeedShorterRangesAndTheirTablesReachTheTarget) {
  Searchable s(general_crystal(), {16});
  float previous = 0.0f;
  for (float c : {0.2f, 0.5f, 0.8f, 0.9f, 0.97f}) {
    const auto outcome = s.search(c);
    ASSERT_EQ(outcome.end, meridant::SearchEnd::searched);
    EXPECT_GE(outcome.shortest.range_deg, previous) << c;
    // The target is K = nint(c T) unique reflections.
    const float required = static_cast<float>(meridant::nint(c * static_cast<float>(s.totals.total())));
    EXPECT_GE(outcome.completeness() * static_cast<float>(s.totals.total()) + 1e-3f, required) << c;
    previous = outcome.shortest.range_deg;
  }
  // mmm with a general orientation: 90 degrees and the blind margin complete the data.
  EXPECT_LT(previous, 90.0 + kTwoThetaMax + 1.0);
}

TEST(RangeSearch, ATargetBeyondAFullTurnEndsAtOnceAndATargetOfNothingIsMetAtOnce) {
  GeneratedXFile gen = general_crystal();
  gen.missetting = {0.0, 0.0, 0.0};  // c* on the spindle: the 00l row is never recorded
  Searchable s(gen, {16});
  ASSERT_GT(s.totals.missing, 0);
  const auto beyond = s.search(1.0f);
  EXPECT_EQ(beyond.end, meridant::SearchEnd::beyond_full_turn);
  EXPECT_TRUE(beyond.solutions.start_deg.empty());
  EXPECT_FALSE(beyond.table.has_value());
  const auto at_once = s.search(0.0f);
  EXPECT_EQ(at_once.end, meridant::SearchEnd::met_at_once);
  EXPECT_EQ(at_once.shortest.range_deg, 0.0f);
  const auto searched = s.search(0.9f);
  EXPECT_EQ(searched.end, meridant::SearchEnd::searched);
  EXPECT_TRUE(searched.shortest_found);
  EXPECT_FALSE(searched.stop.has_value());
  ASSERT_TRUE(searched.table.has_value());
  EXPECT_EQ(searched.table->start_deg, searched.shortest.start_deg);
}

meridant::SolutionList solutions_of(const std::vector<float>& ranges) {
  meridant::SolutionList s;
  for (size_t i = 0; i < ranges.size(); ++i) {
    s.start_deg.push_back(10.0f * static_cast<float>(i));
    s.range_deg.push_back(ranges[i]);
  }
  return s;
}

TEST(FindLocalMinima, SmoothsAroundTheListAsACircle) {
  // With a window of 3 the smoothed values at solutions 0..6 are 11 15 23 27 27 23 15:
  // the minimum sits on solution 0 and is seen only when the window wraps.
  std::vector<meridant::LocalMinimum> minima;
  meridant::find_local_minima(solutions_of({1, 5, 9, 9, 9, 9, 5}), 3, minima);
  ASSERT_EQ(minima.size(), 1u);
  EXPECT_FLOAT_EQ(minima[0].start_deg, 0.0f);
  EXPECT_FLOAT_EQ(minima[0].range_deg, 1.0f);
  EXPECT_FLOAT_EQ(minima[0].smoothed_range_deg, 3.67f);
}

TEST(FindLocalMinima, ANaverageLongerThanTheListUsesTheLargestOddWindowThatFits) {
  // Eight solutions and NAVERAGE 2001: a window of 7 leaves out the solution opposite the
  // centre, so the smoothed range is lowest where the largest range (solution 3) is left out.
  std::vector<meridant::LocalMinimum> minima;
  meridant::find_local_minima(solutions_of({2, 2, 2, 9, 2, 2, 2, 2}), 2001, minima);
  ASSERT_EQ(minima.size(), 1u);
  EXPECT_FLOAT_EQ(minima[0].start_deg, 70.0f);
  EXPECT_FLOAT_EQ(minima[0].smoothed_range_deg, 2.0f);
  // An odd list is smoothed as a whole: every value equal, no minimum.
  for (const auto& ranges : {std::vector<float>{3, 1, 4, 1, 5}, std::vector<float>{}}) {
    std::vector<meridant::LocalMinimum> none;
    meridant::find_local_minima(solutions_of(ranges), 2001, none);
    EXPECT_TRUE(none.empty());
  }
}

TEST(RangeSearchRun, EveryTargetIsSearchedInTurnAndTheRunEndsNormally) {
  meridant_test::ScratchDir dir;
  GeneratedXFile gen = general_crystal();
  gen.missetting = {0.0, 0.0, 0.0};
  const std::string x = dir.write("run.x", meridant_test::xfile_text(gen));
  const auto r =
      meridant_test::run_meridant_on("XFILE " + x + "\nSPACE GROUP 16\nCOMPLETENESS 100 0 90\nNFRAME 10\n");
  const int nframe = r.find("Table of redundancy and completeness for a data collection of  10 frames,");
  ASSERT_GT(nframe, 0);
  EXPECT_EQ(r.lines[static_cast<size_t>(nframe + 1)],
            "starting at the spindle angle     0.00 and with an oscillation range of     1.00 degree(s).");
  const int warning =
      r.find("WARNING: the desired completeness ( 100.0%) can not be obtained in a full 360 degree rotation.",
             nframe);
  ASSERT_GT(warning, nframe);
  const int at_once = r.find(
      "The desired completeness (   0.0%) is reached from any starting spindle angle without rotation.",
      warning);
  ASSERT_GT(at_once, warning);
  EXPECT_GT(r.find("List of possible starting spindle angles for a  90.00% complete data set.", at_once),
            at_once);
  EXPECT_EQ(r.count_containing("Shortest oscillation range possible:"), 1);
  EXPECT_EQ(r.last(), meridant_test::kEndBanner);
}

}  // namespace
