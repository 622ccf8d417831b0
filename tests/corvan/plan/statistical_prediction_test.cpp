// Statistical prediction of the final plan: detector distance, recorded share, thresholds, the
// R-factor of a shell seen once, overloads, the background stop and the all-data row.
#include "corvan/plan/statistical_prediction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "common/run_stop.hpp"
#include "corvan/input/damage_table.hpp"
#include "corvan/plan/exposure_optimisation.hpp"
#include "corvan/plan/final_plan.hpp"
#include "corvan/plan/wedges.hpp"
#include "tests/corvan/plan/plan_synthetic.hpp"

namespace {

using namespace corvan;
using corvan::testing::SyntheticRun;

// A final plan of `sectors` sectors of 5 degrees from 0, one width and speed, up to `chosen`.
void final_plan(SyntheticRun& run, int chosen, int sectors, float width, float speed) {
  PlanResult& p = *run.plan;
  p.rotation.phi_end = 5.0f * static_cast<float>(sectors);
  p.sectors.sector_count = sectors;
  p.final_plan.chosen_shell = chosen;
  for (std::size_t i = 0; i < static_cast<std::size_t>(sectors); ++i) {
    p.final_plan.plan_start[i] = 5.0f * static_cast<float>(i);
    p.final_plan.plan_end[i] = p.final_plan.plan_start[i] + 5.0f;
    p.final_plan.plan_width[i] = width;
    p.final_plan.plan_speed[i] = speed;
  }
}

void predict(SyntheticRun& run, const DamageTable& damage = DamageTable{}) {
  run.plan->prediction =
      predict_statistics(run.plan->grid, run.plan->rotation, run.plan->sectors, run.plan->intensities,
                         run.plan->final_plan, run.test_data, run.parameters, run.experiment, damage);
}

TEST(RecordedShare, WholeInsideAWideImageAndSplitAtItsEdges) {
  // A reflection 1 degree wide in an image of 2 degrees.
  EXPECT_FLOAT_EQ(recorded_share(1.0f, 2.0f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(recorded_share(0.0f, 2.0f, 1.0f), 0.5f);
  EXPECT_FLOAT_EQ(recorded_share(0.25f, 2.0f, 1.0f), 2.0f * 0.25f * 0.75f + 0.5f);
  // An image of 0.5 degrees cannot hold a reflection 2 degrees wide: at its middle
  // 2 (0.25)(1.75)/4 on each side.
  EXPECT_FLOAT_EQ(recorded_share(0.25f, 0.5f, 2.0f), 2.0f * 0.21875f);
  for (float u : {0.0f, 0.1f, 0.3f, 0.5f})
    EXPECT_NEAR(recorded_share(u, 0.5f, 2.0f), recorded_share(0.5f - u, 0.5f, 2.0f), 1e-6f) << u;
}

TEST(RecordedShare, ASharpReflectionLiesInTheImageHoldingItsCentre) {
  EXPECT_EQ(recorded_share(0.3f, 1.0f, 0.0f), 1.0f);
  EXPECT_EQ(recorded_share(0.0f, 1.0f, 0.0f), 0.5f);
  EXPECT_EQ(recorded_share(1.0f, 1.0f, 0.0f), 0.5f);
  // The same as the limit of ever sharper reflections.
  EXPECT_NEAR(recorded_share(0.3f, 1.0f, 1e-4f), 1.0f, 1e-6f);
  EXPECT_NEAR(recorded_share(0.0f, 1.0f, 1e-4f), 0.5f, 1e-6f);
}

TEST(PredictStatistics, DistanceAndOneShellOfPrediction) {
  SyntheticRun run;
  run.plan->rotation.shell_completeness(1) = 0.93f;
  run.plan->rotation.shell_redundancy(1) = 2.5f;
  final_plan(run, 1, 4, 0.5f, 0.5f);
  predict(run);
  const PlanResult& p = *run.plan;
  // Shell 1 ends 10 pixels inside the half-width of the 300 mm detector.
  const float two_theta = 2.0f * std::asin(std::sqrt(p.grid.s2_min + p.grid.s2_step) / 2.0f);
  EXPECT_NEAR(p.prediction.distance_px, (1500.0f - 10.0f) / std::tan(two_theta), 0.01f);
  EXPECT_FLOAT_EQ(p.prediction.plan_completeness, 0.93f);
  EXPECT_FLOAT_EQ(p.prediction.plan_redundancy, 2.5f);
  EXPECT_GT(p.prediction.shells.i_over_sigma(1), 0.0f);
  EXPECT_EQ(p.prediction.shells.i_over_sigma(2), 0.0f);  // no second shell
  EXPECT_FLOAT_EQ(p.prediction.shells.i_over_sigma(kAllDataRow), p.prediction.shells.i_over_sigma(1));
}

TEST(PredictStatistics, NoChosenShellPredictsNothing) {
  SyntheticRun run;
  final_plan(run, 0, 2, 0.5f, 0.5f);
  predict(run);
  const PlanResult& p = *run.plan;
  for (int row = 1; row <= kPredictionRows; ++row) {
    EXPECT_EQ(p.prediction.shells.i_over_sigma(row), 0.0f);
    EXPECT_EQ(p.prediction.shells.r_factor(row), 0.0f);
    EXPECT_EQ(p.prediction.shells.mean_intensity(row), 0.0f);
  }
  EXPECT_EQ(p.prediction.plan_completeness, 0.0f);
  EXPECT_GT(p.prediction.distance_px, 0.0f);
}

TEST(PredictStatistics, TheChosenShellReachesTheTargetOfTheOptimisation) {
  // No background and no damage: the prediction meets the I/sigma the exposures were made for,
  // up to the finer intensity bins.
  SyntheticRun run(0.0f, 30.0f);
  run.experiment.relative_error_squared = 0.0004f;
  run.targets.target_isigma = 4.0f;
  run.plan->optimised = optimise_exposures(run.plan->grid, run.plan->rotation, run.plan->sectors,
                                           run.plan->intensities, run.experiment, run.test_data,
                                           run.parameters, DamageTable{}, run.options, run.targets);
  run.plan->wedges = merge_wedges(run.plan->optimised, run.plan->rotation, run.plan->sectors, run.experiment,
                                  run.options, run.limits);
  for (int chosen : {10, 30, 50}) {
    run.targets.requested_resolution =
        1.0f / std::sqrt(run.plan->grid.s2_min + static_cast<float>(chosen) * run.plan->grid.s2_step);
    std::ostringstream err;
    run.plan->final_plan =
        select_final_plan(run.plan->grid, run.plan->rotation, run.plan->sectors, run.plan->wedges,
                          run.targets, run.experiment, run.limits, run.options, err);
    ASSERT_EQ(run.plan->final_plan.chosen_shell, chosen);
    predict(run);
    EXPECT_NEAR(run.plan->prediction.shells.i_over_sigma(chosen), 4.0f, 0.08f) << chosen;
    // Lower shells are stronger than they need to be.
    EXPECT_GT(run.plan->prediction.shells.i_over_sigma(1), 4.0f);
  }
}

TEST(PredictStatistics, AnErrorFloorAboveAThresholdPutsEveryReflectionBelowIt) {
  SyntheticRun run;
  run.experiment.relative_error_squared = 0.01f;  // 10 %: I/sigma never reaches 1/(0.1 g)
  final_plan(run, 3, 2, 0.5f, 0.2f);
  predict(run);
  const ShellPrediction& t = run.plan->prediction.shells;
  // g x of 0.8 x 20 and 0.9 x 20 are beyond 10: every reflection is below 20.
  EXPECT_FLOAT_EQ(t.below_20(3), 1.0f);
  EXPECT_FLOAT_EQ(t.below_20(kAllDataRow), 100.0f);
  EXPECT_LT(t.below_1(3), 1.0f);
  EXPECT_LE(t.below_1(3), t.below_2(3));
  EXPECT_LE(t.below_5(3), t.below_10(3));
}

TEST(PredictStatistics, AShellSeenMostlyOnceStillHasAnRFactor) {
  // Gains above 1 come from shells whose reflections are mostly seen once; nothing of their
  // noise is averaged away.
  SyntheticRun run;
  run.plan->rotation.gain_acentric(5) = std::sqrt(2.0f);
  run.plan->rotation.gain_centric(5) = 1.2f;
  final_plan(run, 5, 2, 0.5f, 0.2f);
  predict(run);
  const float r = run.plan->prediction.shells.r_factor(5);
  EXPECT_TRUE(std::isfinite(r));
  EXPECT_EQ(r, 0.0f);
  EXPECT_TRUE(std::isfinite(run.plan->prediction.shells.r_factor(kAllDataRow)));
  EXPECT_GT(run.plan->prediction.shells.r_factor(1), 0.0f);  // the other shells keep theirs
}

TEST(PredictStatistics, ImagesNarrowerThanTheReflectionsOverloadLess) {
  SyntheticRun wide(0.0f, 10.0f, 2.0e6f, 20.0f);  // very strong low-resolution reflections
  final_plan(wide, 2, 2, 2.0f, 0.2f);
  predict(wide);
  SyntheticRun narrow(0.0f, 10.0f, 2.0e6f, 20.0f);
  final_plan(narrow, 2, 2, 0.05f, 0.2f);
  predict(narrow);
  EXPECT_GT(wide.plan->prediction.shells.overload_fraction(1), 0.0f);
  EXPECT_LT(narrow.plan->prediction.shells.overload_fraction(1),
            wide.plan->prediction.shells.overload_fraction(1));
  // A crystal without mosaic spread records its reflections whole.
  SyntheticRun sharp(0.0f, 10.0f, 2.0e6f, 20.0f);
  sharp.test_data.mosaicity = 0.0f;
  final_plan(sharp, 2, 2, 0.05f, 0.2f);
  predict(sharp);
  EXPECT_TRUE(std::isfinite(sharp.plan->prediction.shells.overload_fraction(1)));
  EXPECT_GT(sharp.plan->prediction.shells.overload_fraction(1),
            narrow.plan->prediction.shells.overload_fraction(1));
}

TEST(PredictStatistics, NoFractionOfOverloadedReflectionsExceedsAll) {
  // A peak ratio that is not positive asks for no intensity at all to overload a pixel: every
  // reflection counts as overloaded, and no more than every one.
  for (float peak_ratio : {-0.05f, -1.0e-6f}) {
    SyntheticRun run(0.0f, 10.0f, 2.0e6f, 20.0f);
    run.parameters.peak_ratio = peak_ratio;
    final_plan(run, 2, 2, 2.0f, 0.2f);
    predict(run);
    const auto& shells = run.plan->prediction.shells;
    for (int j = 1; j <= 2; ++j) {
      const float every = run.plan->rotation.fraction_acentric(j) + run.plan->rotation.fraction_centric(j);
      EXPECT_LE(shells.overload_fraction(j), every + 1e-6f) << peak_ratio << " shell " << j;
      EXPECT_NEAR(shells.overload_fraction(j), every, 1e-6f) << peak_ratio << " shell " << j;
    }
    EXPECT_LE(shells.overload_fraction(kAllDataRow), 1.0f + 1e-6f);
  }
}

TEST(PredictStatistics, DamageCostsIOverSigmaWhileTheScaledIntensityStays) {
  SyntheticRun run;
  final_plan(run, 10, 6, 0.5f, 0.1f);
  predict(run);
  const ShellPrediction fresh = run.plan->prediction.shells;
  DamageTable damage;
  for (auto& row : damage.coefficients) row[kPerSecondColumn] = 0.002f;
  predict(run, damage);
  // Every sector is scaled back to the unharmed crystal: the weaker signal shows in the noise.
  for (int j = 1; j <= 10; ++j) {
    EXPECT_NEAR(run.plan->prediction.shells.mean_intensity(j), fresh.mean_intensity(j),
                1e-4f * fresh.mean_intensity(j))
        << j;
    EXPECT_LT(run.plan->prediction.shells.i_over_sigma(j), fresh.i_over_sigma(j)) << j;
  }
}

TEST(PredictStatistics, AllDataAreTheVolumeWeightedShells) {
  SyntheticRun run;
  run.set_backgrounds(1.0f, 0.05f, 5.0f);
  run.experiment.relative_error_squared = 0.0004f;
  for (std::size_t k = 0; k < kShells; ++k)
    run.plan->rotation.shell_completeness[k] = 0.8f + 0.004f * static_cast<float>(k);
  final_plan(run, 20, 3, 0.5f, 0.2f);
  predict(run);
  const PlanResult& p = *run.plan;
  double volume = 0, intensity = 0, below = 0, completeness = 0;
  for (int j = 1; j <= 20; ++j) {
    const double outer = std::sqrt(p.grid.s2_min + j * p.grid.s2_step),
                 inner = std::sqrt(p.grid.s2_min + (j - 1) * p.grid.s2_step);
    const double v = outer * outer * outer - inner * inner * inner;
    volume += v;
    intensity += v * p.prediction.shells.mean_intensity(j);
    below += v * p.prediction.shells.below_3(j);
    completeness += v * p.rotation.shell_completeness(j);
  }
  EXPECT_NEAR(p.prediction.shells.mean_intensity(kAllDataRow), intensity / volume, 1e-4 * intensity / volume);
  EXPECT_NEAR(p.prediction.shells.below_3(kAllDataRow), 100.0 * below / volume, 1e-3);
  EXPECT_NEAR(p.prediction.plan_completeness, completeness / volume, 1e-5);
  // The overall I/sigma lies between those of the shells.
  EXPECT_LT(p.prediction.shells.i_over_sigma(kAllDataRow), p.prediction.shells.i_over_sigma(1));
  EXPECT_GT(p.prediction.shells.i_over_sigma(kAllDataRow), p.prediction.shells.i_over_sigma(20));
}

TEST(PredictStatistics, ABackgroundBeyondTheDetectorsRangeEndsTheRun) {
  SyntheticRun run;
  run.set_backgrounds(0.0f, 1000.0f, 0.0f);  // dark signal: 1000 per second
  final_plan(run, 2, 2, 1.0f, 0.01f);        // 100 s images
  try {
    predict(run);
    FAIL() << "the prediction went on";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.lines,
              std::vector<std::string>{" background intensity exceeds dinamical randge of the detector!"});
    EXPECT_EQ(stop.exit_status, 1);
  }
}

}  // namespace
