// Rotation range for redundancy: coverage counts over wrapped ranges, the widening of the range,
// the I/sigma ceiling of the detector's error floor and the multiplicity model per shell.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "common/run_stop.hpp"
#include "corvan/plan/rotation_range.hpp"
#include "tests/fixtures/test_crystal.hpp"

namespace {

using namespace corvan;
using namespace corvan::testing;

std::unique_ptr<PlanResult> plan_with_range(float start, float end) {
  auto plan = plan_for(beamline(2.0f));
  plan->rotation.phi_start = start;
  plan->rotation.phi_end = end;
  return plan;
}

int slot_of_bin(int bin, int n = 0) { return bin * kSlotsPerBin + n; }

// One reflection per degree: degree g records only the reflection of slot `degree_slot(g)`.
int degree_slot(int g) { return slot_of_bin((g - 1) / 90, (g - 1) % 90); }

std::unique_ptr<CoverageTables> one_reflection_per_degree() {
  auto t = std::make_unique<CoverageTables>();
  for (int bin = 0; bin < 4; ++bin) t->bin_count[bin] = 90;
  for (int g = 1; g <= 360; ++g) t->degree_list[g - 1].push_back(degree_slot(g));
  return t;
}

// One reflection in every volume bin; degree g records the reflections of the bins b with
// b = g (mod 40), so a range of w degrees observes every reflection w/40 times.
std::unique_ptr<CoverageTables> forty_degree_cycle(int cycled_degrees = 360) {
  auto t = std::make_unique<CoverageTables>();
  t->bin_count.fill(1);
  for (int g = 1; g <= cycled_degrees; ++g)
    for (int bin = g % 40; bin < kVolumeBins; bin += 40) t->degree_list[g - 1].push_back(slot_of_bin(bin));
  return t;
}

common::RunStop stop_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const common::RunStop& stop) {
    return stop;
  }
  ADD_FAILURE() << "the run did not stop";
  return common::RunStop({}, common::Stream::standard_error, -1);
}

TEST(CountCoverage, RangesWrapThroughTheFullTurnWhateverTheirStart) {
  auto t = one_reflection_per_degree();
  ObservationCounters counters;
  for (auto [start, end] :
       {std::pair{350.0f, 370.0f}, std::pair{-10.0f, 10.0f}, std::pair{-370.0f, -350.0f}}) {
    const CoverageCount c = count_coverage(*t, start, end, counters);
    EXPECT_FLOAT_EQ(c.completeness, 100.0f * 20.0f / 360.0f) << start;
    EXPECT_FLOAT_EQ(c.redundancy, 1.0f);
    for (int g = 1; g <= 360; ++g) {
      const bool counted = g > 350 || g <= 10;
      EXPECT_EQ(counters.counter[degree_slot(g)], counted ? 2 : 1) << start << " degree " << g;
    }
  }
}

TEST(CountCoverage, PartDegreesAndRangesBeyondOneTurn) {
  auto t = one_reflection_per_degree();
  ObservationCounters counters;
  // 10.5 to 11.2: the degree holding the start (10..11) is counted, none after it.
  EXPECT_FLOAT_EQ(count_coverage(*t, 10.5f, 11.2f, counters).completeness, 100.0f / 360.0f);
  EXPECT_EQ(counters.counter[degree_slot(11)], 2);
  // 10.5 to 10.8 holds no whole degree at all.
  const CoverageCount none = count_coverage(*t, 10.5f, 10.8f, counters);
  EXPECT_EQ(none.completeness, 0.0f);
  EXPECT_EQ(none.redundancy, 0.0f);
  // A full turn records everything once; more than a turn is counted as one turn.
  for (float end : {360.0f, 720.0f, 1.0e9f}) {
    const CoverageCount full = count_coverage(*t, 0.0f, end, counters);
    EXPECT_FLOAT_EQ(full.completeness, 100.0f);
    EXPECT_FLOAT_EQ(full.redundancy, 1.0f);
  }
  // Nothing stored: defined zeros.
  CoverageTables empty;
  const CoverageCount e = count_coverage(empty, 0.0f, 360.0f, counters);
  EXPECT_EQ(e.completeness, 0.0f);
  EXPECT_EQ(e.redundancy, 0.0f);
}

struct FitFixture : ::testing::Test {
  CollectionTargets targets;
  ExperimentRecord experiment;  // no error floor unless a test sets one

  // Fits the plan's rotation range again, starting from the range it holds.
  RotationFit fit(const PlanResult& plan, const CoverageTables& tables) const {
    return fit_rotation_range(plan.grid, {plan.rotation.phi_start, plan.rotation.phi_end}, targets, experiment,
                              tables);
  }
};

TEST_F(FitFixture, ARangeOfEightyDegreesWithRedundancyTwoGrowsByFortyForThree) {
  auto t = forty_degree_cycle();
  auto plan = plan_with_range(0.0f, 80.0f);
  targets.target_redundancy = 3.0f;
  plan->rotation = fit(*plan, *t);
  EXPECT_EQ(plan->rotation.phi_start, 0.0f);
  EXPECT_EQ(plan->rotation.phi_end, 120.0f);
  EXPECT_FLOAT_EQ(plan->rotation.redundancy, 3.0f);
  EXPECT_FLOAT_EQ(plan->rotation.completeness, 100.0f);
}

TEST_F(FitFixture, GrowthIsCutAtAFullTurnAndTheLoopEndsThere) {
  // Degrees 301..360 observe every reflection once each: a range of 300 degrees gives 7.5,
  // the full turn 67.5. For 9.75 the growth 300 (9.75 / 7.5 - 1) = 90 is cut to 60.
  auto t = forty_degree_cycle(300);
  for (int g = 301; g <= 360; ++g)
    for (int bin = 0; bin < kVolumeBins; ++bin) t->degree_list[g - 1].push_back(slot_of_bin(bin));
  auto plan = plan_with_range(0.0f, 300.0f);
  targets.target_redundancy = 9.75f;
  plan->rotation = fit(*plan, *t);
  EXPECT_EQ(plan->rotation.phi_end, 360.0f);
  EXPECT_FLOAT_EQ(plan->rotation.redundancy, 67.5f);
}

TEST_F(FitFixture, ATargetAtAFullTurnsRedundancyTakesTheFullTurnAtOnce) {
  auto t = forty_degree_cycle();
  auto plan = plan_with_range(100.0f, 180.0f);
  targets.target_redundancy = 9.0f;
  plan->rotation = fit(*plan, *t);
  EXPECT_EQ(plan->rotation.phi_start, 0.0f);
  EXPECT_EQ(plan->rotation.phi_end, 360.0f);
  EXPECT_FLOAT_EQ(plan->rotation.redundancy, 9.0f);
}

TEST_F(FitFixture, ATargetTheRangeAlreadyGivesLeavesItAlone) {
  auto t = forty_degree_cycle();
  auto plan = plan_with_range(100.0f, 180.0f);
  targets.target_redundancy = 2.0f;
  plan->rotation = fit(*plan, *t);
  EXPECT_EQ(plan->rotation.phi_start, 100.0f);
  EXPECT_EQ(plan->rotation.phi_end, 180.0f);
  EXPECT_FLOAT_EQ(plan->rotation.redundancy, 2.0f);
  EXPECT_EQ(plan->rotation.target_redundancy, 2.0f);
}

TEST_F(FitFixture, TheErrorFloorRaisesTheRedundancyAndWidensTheRange) {
  // Two observations each: gain sqrt(3)/2, so with e = 0.1 I/sigma cannot pass
  // trunc(1 / (0.1 sqrt(3)/2)) = 11. For 15 the redundancy must be (15/11)^2 2 + 0.5 = 4.219;
  // the range grows by trunc(80 (4.219/2 - 1)) = 88 degrees, to a redundancy of 4.2.
  auto t = forty_degree_cycle();
  auto plan = plan_with_range(0.0f, 80.0f);
  experiment.relative_error_squared = 0.01f;
  targets.target_isigma = 15.0f;
  targets.target_redundancy = 1.0f;
  plan->rotation = fit(*plan, *t);
  EXPECT_NEAR(plan->rotation.target_redundancy, (15.0f / 11.0f) * (15.0f / 11.0f) * 2.0f + 0.5f, 1e-5f);
  EXPECT_EQ(targets.target_redundancy, 1.0f);  // the user's target stays as given
  EXPECT_EQ(plan->rotation.phi_end, 168.0f);
  EXPECT_FLOAT_EQ(plan->rotation.redundancy, 4.2f);
  // Reflections seen 4 or 5 times now: every shell's gain lies between sqrt(6)/5 and sqrt(5)/4.
  for (int s = 0; s < kShells; ++s) {
    EXPECT_GE(plan->rotation.gain_acentric[s], std::sqrt(6.0f) / 5.0f - 1e-6f) << s;
    EXPECT_LE(plan->rotation.gain_acentric[s], std::sqrt(5.0f) / 4.0f + 1e-6f) << s;
  }
}

TEST_F(FitFixture, AnIsigmaBeyondAFullTurnStopsTheRun) {
  auto t = forty_degree_cycle();
  auto plan = plan_with_range(0.0f, 80.0f);
  experiment.relative_error_squared = 0.01f;
  targets.target_isigma = 100.0f;
  const common::RunStop stop = stop_of([&] { fit(*plan, *t); });
  EXPECT_EQ(stop.exit_status, 1);
  EXPECT_EQ(stop.stream, common::Stream::standard_error);
  ASSERT_EQ(stop.lines.size(), 3u);
  EXPECT_EQ(stop.lines[0], "***WARNING*** I/Sig cannot be more then  11");
  EXPECT_EQ(stop.lines[1], " please correct isigi values or increase redundancy ");
  EXPECT_EQ(stop.lines[2], " =====================================================");
}

TEST_F(FitFixture, ADetectorWithoutErrorFloorHasNoCeiling) {
  auto t = forty_degree_cycle();
  auto plan = plan_with_range(0.0f, 80.0f);
  experiment.relative_error_squared = 0.0f;
  targets.target_isigma = 1.0e6f;
  targets.target_redundancy = 1.0f;
  plan->rotation = fit(*plan, *t);
  EXPECT_EQ(plan->rotation.phi_end, 80.0f);
  EXPECT_EQ(plan->rotation.target_redundancy, 1.0f);
}

TEST_F(FitFixture, AGrowthBelowOneDegreeEndsTheWidening) {
  // One reflection in every bin, recorded in every degree: w degrees give redundancy w.
  auto t = std::make_unique<CoverageTables>();
  t->bin_count.fill(1);
  for (auto& list : t->degree_list)
    for (int bin = 0; bin < kVolumeBins; ++bin) list.push_back(slot_of_bin(bin));
  auto plan = plan_with_range(0.0f, 10.0f);
  targets.target_redundancy = 10.09f;  // growth 10 (10.09/10 - 1) = 0.09 degrees
  plan->rotation = fit(*plan, *t);
  EXPECT_EQ(plan->rotation.phi_end, 10.0f);

  // The ceiling asks for (30.5/30)^2 10 + 0.5 = 10.84, again less than a degree more: the
  // repeated pass cannot widen the range and the step ends instead of repeating forever.
  experiment.relative_error_squared = 0.01f;  // gain sqrt(11)/10: ceiling trunc(30.15) = 30
  targets.target_isigma = 30.5f;
  targets.target_redundancy = 0.0f;
  plan->rotation = fit(*plan, *t);
  EXPECT_EQ(plan->rotation.phi_end, 10.0f);
  EXPECT_NEAR(plan->rotation.target_redundancy, (30.5f / 30.0f) * (30.5f / 30.0f) * 10.0f + 0.5f, 1e-4f);
}

TEST_F(FitFixture, MultiplicityModelAndShellCoverage) {
  // Shell 1 holds four reflections: acentric ones observed 1, 3 and 0 times, a centric one twice.
  auto t = std::make_unique<CoverageTables>();
  t->bin_count[0] = 4;
  t->slot_centric[2] = 1;
  t->degree_list[0] = {0, 1, 2};
  t->degree_list[1] = {1, 2};
  t->degree_list[2] = {1};
  auto plan = plan_with_range(0.0f, 3.0f);
  plan->rotation = fit(*plan, *t);
  EXPECT_FLOAT_EQ(plan->rotation.completeness, 75.0f);
  EXPECT_FLOAT_EQ(plan->rotation.redundancy, 2.0f);
  // Counter values b (observations + 1) weigh sqrt(b) per observation.
  EXPECT_FLOAT_EQ(plan->rotation.gain_acentric[0], (std::sqrt(2.0f) + 2.0f) / 4.0f);
  EXPECT_FLOAT_EQ(plan->rotation.gain_centric[0], std::sqrt(3.0f) / 2.0f);
  EXPECT_FLOAT_EQ(plan->rotation.fraction_acentric[0], 4.0f / 6.0f);
  EXPECT_FLOAT_EQ(plan->rotation.fraction_centric[0], 2.0f / 6.0f);
  EXPECT_FLOAT_EQ(plan->rotation.shell_completeness[0], 0.75f);
  EXPECT_FLOAT_EQ(plan->rotation.shell_redundancy[0], 2.0f);
  // Shells without reflections carry defined, neutral values.
  for (int s = 1; s < kShells; ++s) {
    EXPECT_EQ(plan->rotation.shell_completeness[s], 0.0f);
    EXPECT_EQ(plan->rotation.shell_redundancy[s], 0.0f);
    EXPECT_EQ(plan->rotation.gain_acentric[s], 1.0f);
    EXPECT_EQ(plan->rotation.gain_centric[s], 1.0f);
    EXPECT_EQ(plan->rotation.fraction_acentric[s], 1.0f);
    EXPECT_EQ(plan->rotation.fraction_centric[s], 0.0f);
  }
}

TEST_F(FitFixture, CubicHighSymmetryObservationCountsAreKeptWhole) {
  // m-3m without anomalous data: 96 lattice points crossing twice, 192 observations a turn.
  auto t = std::make_unique<CoverageTables>();
  t->bin_count[0] = 1;
  for (int g = 1; g <= 96; ++g) t->degree_list[g - 1] = {0, 0};
  auto plan = plan_with_range(0.0f, 360.0f);
  plan->rotation = fit(*plan, *t);
  EXPECT_FLOAT_EQ(plan->rotation.redundancy, 192.0f);
  EXPECT_FLOAT_EQ(plan->rotation.gain_acentric[0], std::sqrt(193.0f) / 192.0f);
  EXPECT_FLOAT_EQ(plan->rotation.shell_redundancy[0], 192.0f);
}

}  // namespace
