// Exposure optimisation: shell geometry, damage compensation, width snapping, and the physics of
// the candidate plans (I/sigma against exposure, damage, background, overlap, narrow widths).
#include "corvan/plan/exposure_optimisation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "corvan/input/damage_table.hpp"
#include "corvan/plan/image_timing.hpp"
#include "corvan/plan/noise_model.hpp"
#include "corvan/plan/wedges.hpp"
#include "tests/corvan/plan/plan_synthetic.hpp"

namespace {

using namespace corvan;
using corvan::testing::SyntheticRun;

constexpr float kPi = std::numbers::pi_v<float>;

TEST(DamageCompensation, SolvesItsEquation) {
  for (float x : {1.0e-5f, 0.001f, 0.01f, 0.05f, 0.1f, 0.14f}) {
    const float r = damage_compensation(x);
    EXPECT_GE(r, 1.0f) << x;
    EXPECT_NEAR((1.0 - x * static_cast<double>(r)) * std::sqrt(static_cast<double>(r)), 1.0, 2e-6) << x;
    EXPECT_LE(r, 1.0f / (3.0f * x)) << x;  // the root on the rising side
  }
  // At x = 4/27 the curve only touches 1, at r = 9/4.
  EXPECT_NEAR(damage_compensation(4.0f / 27.0f), 2.25f, 0.01f);
}

TEST(DamageCompensation, NoLossNeedsNoCompensationAndATooLargeLossStops) {
  EXPECT_EQ(damage_compensation(0.0f), 1.0f);
  EXPECT_EQ(damage_compensation(-0.05f), 1.0f);  // a table that lets the crystal recover
  const float r = damage_compensation(0.3f);     // no root: the bracket's top
  EXPECT_TRUE(std::isfinite(r));
  EXPECT_GE(r, 1.0f);
}

TEST(SnapWidth, NearestAllowedWidthTheFirstOfEquals) {
  struct Case {
    float found, snapped;
  };
  for (const Case c :
       {Case{1.65f, 1.75f}, Case{1.62f, 1.50f}, Case{0.87f, 0.85f}, Case{3.0f, 2.75f}, Case{0.01f, 0.05f},
        Case{0.12f, 0.10f}, Case{2.4f, 2.5f}, Case{9.0f, 2.75f}, Case{0.0f, 0.05f}}) {
    EXPECT_EQ(snap_width(c.found), c.snapped) << c.found;
  }
  for (float w : kAllowedWidths) EXPECT_EQ(snap_width(w), w);
}

TEST(ShellAtDistance, LorentzPolarisationAndAirFromTheScatteringAngle) {
  ExperimentRecord e;
  e.pixel_size = 0.1f;
  RunParameters p;
  p.wavelength = 1.0f;
  p.polarisation = 0.0f;
  p.air_length = 1000.0f;
  p.distance = 2000.0f;
  TestData t;
  t.mosaicity = 0.5f;
  const float s2 = 0.25f;  // 2 A: sin(theta) = 1/4
  const ShellAtDistance g = shell_at_distance(e, p, t, 1000.0f, s2);
  const float two_theta = 2.0f * std::asin(0.25f);
  EXPECT_NEAR(g.sin_2theta, std::sin(two_theta), 1e-6f);
  // An unpolarised beam: (1 + cos^2 2theta) / 2 in every zone.
  for (float pz : g.polarisation)
    EXPECT_NEAR(pz, (1.0f + std::cos(two_theta) * std::cos(two_theta)) / 2.0f, 1e-6f);
  // 100 mm of detector distance along a ray at 2 theta.
  EXPECT_NEAR(g.tau, std::exp(-100.0f / std::cos(two_theta) / 1000.0f), 1e-6f);
  EXPECT_FLOAT_EQ(g.q, 4.0f);
  // The zone weights add up to the whole quarter circle, pi/2 over sin(2 theta)/10.
  float lorentz_sum = 0.0f;
  for (float l : g.lorentz) lorentz_sum += l;
  EXPECT_NEAR(lorentz_sum, (kPi / 2.0f) / (std::sin(two_theta) / 10.0f), 1e-3f);
  EXPECT_GT(g.lorentz[9], g.lorentz[0]);  // near the spindle reflections cross slowly
  for (std::size_t z = 0; z < kRadialZones; ++z) {
    EXPECT_NEAR(g.reflection_width[z], g.sin_2theta * g.lorentz[z] * 0.5f, 1e-6f);
    EXPECT_NEAR(g.tau_lp[z], g.tau * g.lorentz[z] * g.polarisation[z], 1e-5f);
  }
}

TEST(ShellAtDistance, APolarisedBeamWeakensZonesAwayFromTheSpindle) {
  ExperimentRecord e;
  e.pixel_size = 0.1f;
  RunParameters p;
  p.wavelength = 1.0f;
  p.polarisation = 0.9f;
  p.air_length = 1000.0f;
  p.distance = 1000.0f;
  const ShellAtDistance g = shell_at_distance(e, p, TestData{}, 1000.0f, 0.2f);
  EXPECT_GT(g.polarisation[0], g.polarisation[9]);
  EXPECT_NEAR(g.rho, 1.0f - 0.1f * g.sin_2theta * g.sin_2theta / 2.0f, 1e-6f);
}

void optimise(SyntheticRun& run) {
  run.plan->optimised = optimise_exposures(run.plan->grid, run.plan->rotation, run.plan->sectors,
                                           run.plan->intensities, run.experiment, run.test_data,
                                           run.parameters, DamageTable{}, run.options, run.targets);
}

TEST(OptimiseExposures, DoublingTheTargetQuadruplesTheExposureOfABackgroundFreeShell) {
  // Photon noise alone: I/sigma grows as the square root of the exposure.
  SyntheticRun run;
  optimise(run);
  ASSERT_EQ(run.plan->optimised.candidate_count, kShells);
  const PlanResult low = *run.plan;
  run.targets.target_isigma = 6.0f;
  optimise(run);
  ASSERT_EQ(run.plan->optimised.candidate_count, kShells);
  for (std::size_t k : {0u, 20u, 49u}) {
    for (std::size_t i : {0u, 5u, 11u}) {
      EXPECT_EQ(run.plan->optimised.cand_width[k][i], low.optimised.cand_width[k][i]);
      EXPECT_NEAR(run.plan->optimised.cand_exposure[k][i] / low.optimised.cand_exposure[k][i], 4.0f, 0.05f)
          << k << " " << i;
    }
  }
  // Weaker shells need longer exposures.
  EXPECT_GT(low.optimised.cand_exposure[49][0], low.optimised.cand_exposure[0][0]);
}

TEST(OptimiseExposures, AHigherTargetNeverGivesAShorterTotalTime) {
  SyntheticRun run(0.0f, 90.0f);
  run.set_backgrounds(1.5f, 0.05f, 10.0f);
  run.experiment.relative_error_squared = 0.0004f;
  run.experiment.read_time_per_image = 1.5f;
  run.options.plan_option = corvan::PlanOption::minimal_time;
  run.limits.min_exposure = 0.2f;
  run.limits.max_speed = 3.0f;
  PerShell<float> previous_total{};
  int previous_count = kShells;
  for (float target : {1.5f, 2.0f, 3.0f, 5.0f, 8.0f, 12.0f}) {
    run.targets.target_isigma = target;
    optimise(run);
    run.plan->wedges = merge_wedges(run.plan->optimised, run.plan->rotation, run.plan->sectors,
                                    run.experiment, run.options, run.limits);
    const int count = run.plan->optimised.candidate_count;
    EXPECT_LE(count, previous_count) << target;
    for (int k = 0; k < count; ++k) {
      // Fast shells all end at the maximal speed: equal there, up to rounding.
      EXPECT_GE(run.plan->wedges.total_time[static_cast<std::size_t>(k)],
                previous_total[static_cast<std::size_t>(k)] * (1.0f - 1e-6f))
          << "target " << target << " shell " << k + 1;
    }
    previous_total = run.plan->wedges.total_time;
    previous_count = count;
  }
}

TEST(OptimiseExposures, NarrowerImagesCutTheBackgroundWhenOnlyTheDoseCounts) {
  SyntheticRun run;
  run.set_backgrounds(3.0f, 0.0f, 0.0f);
  run.options.min_width = 0.05f;
  run.plan->sectors.width_limit[9].fill(2.0f);
  optimise(run);
  ASSERT_GE(run.plan->optimised.candidate_count, 10);
  EXPECT_LT(run.plan->optimised.cand_width[9][0], 2.0f);
  // With images that cost read-out time the widest image wins.
  run.options.plan_option = corvan::PlanOption::minimal_time;
  run.experiment.read_time_per_image = 5.0f;
  optimise(run);
  EXPECT_EQ(run.plan->optimised.cand_width[9][0], 2.0f);
}

TEST(OptimiseExposures, StoresSnappedWidthsAndTheirExposureAndTime) {
  SyntheticRun run;
  run.set_backgrounds(1.0f, 0.02f, 5.0f);
  run.experiment.read_time_per_image = 1.0f;
  run.plan->sectors.width_limit[4].fill(1.62f);
  run.options.plan_option = corvan::PlanOption::minimal_time;
  optimise(run);
  ASSERT_GE(run.plan->optimised.candidate_count, 5);
  for (std::size_t i = 0; i < static_cast<std::size_t>(run.plan->sectors.sector_count); ++i) {
    const float w = run.plan->optimised.cand_width[4][i];
    EXPECT_NE(std::find(kAllowedWidths.begin(), kAllowedWidths.end(), w), kAllowedWidths.end()) << w;
    EXPECT_FLOAT_EQ(run.plan->optimised.cand_exposure[4][i], w / run.plan->optimised.cand_speed[4][i]);
    EXPECT_FLOAT_EQ(run.plan->optimised.cand_time[4][i],
                    stretch_time(5.0f, w, run.plan->optimised.cand_exposure[4][i], run.experiment));
  }
  run.options.plan_option = corvan::PlanOption::minimal_dose;
  optimise(run);
  EXPECT_FLOAT_EQ(run.plan->optimised.cand_time[4][0], 5.0f / run.plan->optimised.cand_speed[4][0]);
}

TEST(OptimiseExposures, AMinimalWidthAboveTheLimitMarksTheSectorAsOverlapping) {
  SyntheticRun run;
  run.plan->sectors.width_limit[2].fill(0.5f);
  run.plan->sectors.width_limit[2][1] = 0.05f;  // the second sector crowds its spots
  run.options.min_width = 0.3f;
  optimise(run);
  ASSERT_GE(run.plan->optimised.candidate_count, 3);
  EXPECT_TRUE(run.plan->optimised.cand_overlap[2][0] == "No ");
  EXPECT_TRUE(run.plan->optimised.cand_overlap[2][1] == "Yes");
  EXPECT_EQ(run.plan->optimised.cand_width[2][1], 0.3f);  // no search: the minimal width, snapped
}

TEST(OptimiseExposures, NoDamageMeansTheSameSpeedAllAlongTheRotation) {
  SyntheticRun run;
  optimise(run);
  const float first = run.plan->optimised.cand_speed[30][0];
  for (std::size_t i = 1; i < static_cast<std::size_t>(run.plan->sectors.sector_count); ++i)
    EXPECT_NEAR(run.plan->optimised.cand_speed[30][i], first, 0.01f * first);
}

TEST(OptimiseExposures, DamageSlowsTheLaterSectorsAndEndsTheCandidates) {
  SyntheticRun run(0.0f, 90.0f);
  optimise(run);
  ASSERT_EQ(run.plan->optimised.candidate_count, kShells);
  const PlanResult undamaged = *run.plan;
  // A sector of 5 degrees at speed v loses about c 5/v; beyond v^2 = 3.375 c 25 the loss
  // cannot be made up. Shell 25 sits at that edge.
  const float edge_speed = undamaged.optimised.cand_speed[24][0];
  DamageTable damage;
  for (auto& row : damage.coefficients) row[kPerSecondColumn] = edge_speed * edge_speed / (3.375f * 25.0f);
  run.plan->optimised =
      optimise_exposures(run.plan->grid, run.plan->rotation, run.plan->sectors, run.plan->intensities,
                         run.experiment, run.test_data, run.parameters, damage, run.options, run.targets);
  const int count = run.plan->optimised.candidate_count;
  ASSERT_GT(count, 0);
  ASSERT_LT(count, kShells);
  const PerSector<float>& damaged_speed = run.plan->optimised.cand_speed(count);
  const PerSector<float>& undamaged_speed = undamaged.optimised.cand_speed(count);
  // Each sector rotates slower than on an unharmed crystal to make up for the loss within it,
  // and never faster than the sector before, which left the crystal stronger.
  for (int i = 1; i <= run.plan->sectors.sector_count; ++i) {
    EXPECT_LT(damaged_speed(i), undamaged_speed(i)) << i;
    if (i > 1) {
      EXPECT_LE(damaged_speed(i), damaged_speed(i - 1)) << i;
    }
  }
  // The shell that failed is slower still: its loss within a sector was beyond repair.
  EXPECT_LT(undamaged.optimised.cand_speed(count + 1)(1), undamaged_speed(1));
}

TEST(OptimiseExposures, ABackgroundThatOverloadsAnImageEndsTheCandidates) {
  SyntheticRun run;
  run.set_backgrounds(0.0f, 0.0f, 70000.0f);  // the read-out offset alone overloads
  optimise(run);
  EXPECT_EQ(run.plan->optimised.candidate_count, 0);
}

TEST(OptimiseExposures, TheBackgroundCheckUsesTheWidthBeforeSnapping) {
  // Dark signal only: one image holds dark_rate * width / speed. The width 1.62 is kept (the
  // minimal width above the limit) and snapped to 1.50 only afterwards.
  SyntheticRun run;
  run.set_backgrounds(0.0f, 10.0f, 0.0f);
  run.plan->sectors.width_limit[0].fill(0.05f);
  run.options.min_width = 1.62f;
  optimise(run);
  ASSERT_GE(run.plan->optimised.candidate_count, 1);
  const float v = run.plan->optimised.cand_speed[0][0];
  EXPECT_EQ(run.plan->optimised.cand_width[0][0], 1.50f);
  // An overload level between the background at 1.50 and at 1.62 stops the candidate.
  run.experiment.overload_level = 10.0f * 1.56f / v;
  optimise(run);
  EXPECT_EQ(run.plan->optimised.candidate_count, 0);
}

TEST(OptimiseExposures, OneSettingForTheWholeRotationInModeNone) {
  SyntheticRun run;
  optimise(run);
  const PlanResult per_sector = *run.plan;
  SyntheticRun fresh;
  fresh.options.sector_mode = corvan::SectorMode::none;
  optimise(fresh);
  ASSERT_EQ(fresh.plan->optimised.candidate_count, kShells);
  // Uniform sectors and no damage: the one setting is that of any sector.
  EXPECT_NEAR(fresh.plan->optimised.cand_speed[10][0], per_sector.optimised.cand_speed[10][0],
              1e-3f * per_sector.optimised.cand_speed[10][0]);
  EXPECT_EQ(fresh.plan->optimised.cand_width[10][0], per_sector.optimised.cand_width[10][0]);
  // Only sector 1 is planned; every sector carries its overlap flag.
  EXPECT_EQ(fresh.plan->optimised.cand_speed[10][1], 0.0f);
  EXPECT_TRUE(fresh.plan->optimised.cand_overlap[10][5] == "No ");
}

TEST(OptimiseExposures, AFirstSectorTooNarrowToSearchStillGetsASpeed) {
  SyntheticRun run;
  for (auto& row : run.plan->sectors.width_limit) row.fill(0.01f);
  run.options.min_width = 0.0f;
  optimise(run);
  ASSERT_EQ(run.plan->optimised.candidate_count, kShells);
  for (std::size_t i = 0; i < static_cast<std::size_t>(run.plan->sectors.sector_count); ++i) {
    EXPECT_GT(run.plan->optimised.cand_speed[7][i], 0.0f);
    EXPECT_TRUE(std::isfinite(run.plan->optimised.cand_speed[7][i]));
    EXPECT_EQ(run.plan->optimised.cand_width[7][i], 0.05f);
  }
  // Later sectors keep the speed before them.
  EXPECT_EQ(run.plan->optimised.cand_speed[7][3], run.plan->optimised.cand_speed[7][0]);
}

}  // namespace
