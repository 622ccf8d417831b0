// Predicted single-image intensities: the Ewald-circle samples, the model error and the sector walk.
#include "corvan/plan/predicted_intensities.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "corvan/statistics/standard_intensity_curve.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace {

using namespace corvan;

constexpr float kPi = 3.14159265358979f;

// A crystal whose orthogonal frame is the laboratory frame at spindle angle 0: the turned-back
// laboratory point is the crystal-frame vector itself.
TestData aligned_crystal(std::int32_t crystal_class, std::array<double, 7> params) {
  TestData t;
  t.reciprocal_basis = reciprocal_basis_from_cell(60.0f, 70.0f, 80.0f, kPi / 2, kPi / 2, kPi / 2);
  t.orientation = t.reciprocal_basis;
  t.mosaicity = 0.3f;
  t.model.crystal_class = crystal_class;
  t.model.params = params;
  return t;
}

RunParameters beam() {
  RunParameters p;
  p.wavelength = 1.0f;
  p.s2_min = 1.0f / 144.0f;
  p.s2_step = 0.005f;
  p.test_speed = 0.1f;
  p.gain = 2.0f;
  for (int j = 0; j < kShells; ++j)
    p.background[static_cast<std::size_t>(j)] = 1.0f + 0.1f * static_cast<float>(j);
  return p;
}

std::unique_ptr<PlanResult> plan_over(float phi_start, float phi_end, const RunParameters& p) {
  auto plan = std::make_unique<PlanResult>();
  plan->rotation.phi_start = phi_start;
  plan->rotation.phi_end = phi_end;
  plan->grid.s2_min = p.s2_min;
  plan->grid.s2_step = p.s2_step;
  return plan;
}

float shell_middle(const PlanResult& plan, int i) {
  return plan.grid.s2_min + (static_cast<float>(i) - 0.5f) * plan.grid.s2_step;
}

// The crystal-frame x of sample p (1..40) at spindle angle theta, worked out from the circle
// where the shell meets the Ewald sphere: height z = lambda s2 / 2, heights along the spindle
// in tenths of the circle's radius, +x first.
float sample_x(float s2, float lambda, float theta_deg, int p) {
  const int j = (p + 1) / 2;
  const float z = lambda * s2 / 2.0f;
  const float step = std::sqrt(s2) * std::sqrt(4.0f - lambda * lambda * s2) / 20.0f;
  const float y = j <= 10 ? (static_cast<float>(j) - 0.5f) * step : -(static_cast<float>(j) - 10.5f) * step;
  const float x = (p % 2 == 1 ? 1.0f : -1.0f) * std::sqrt(s2 - y * y - z * z);
  const float theta = theta_deg * kPi / 180.0f;
  return x * std::cos(theta) - z * std::sin(theta);
}

TEST(PredictedSectorCount, SectorsWhileThePreviousMiddleLiesBelowTheEndLessHalfASector) {
  EXPECT_EQ(predicted_sector_count(0.0f, 10.0f), 2);
  EXPECT_EQ(predicted_sector_count(0.0f, 12.0f), 3);
  EXPECT_EQ(predicted_sector_count(30.0f, 390.0f), 72);
  EXPECT_EQ(predicted_sector_count(350.0f, 20.0f), 6);  // wraps through 360
  EXPECT_EQ(predicted_sector_count(0.0f, 720.0f), kSectors);
}

TEST(SampleZone, HeightsAndTheirMirrorsShareAZone) {
  EXPECT_EQ(sample_zone(1), 1);
  EXPECT_EQ(sample_zone(2), 1);
  EXPECT_EQ(sample_zone(21), 1);
  EXPECT_EQ(sample_zone(22), 1);
  EXPECT_EQ(sample_zone(19), 10);
  EXPECT_EQ(sample_zone(40), 10);
}

TEST(PredictIntensities, IsotropicModelGivesOneIntensityPerShellFromTheStandardCurve) {
  const double half_b = 12.0, scale = 4.0;
  const TestData t = aligned_crystal(1, {scale, half_b, 0, 0, 0, 0, 0});
  const RunParameters p = beam();
  ExperimentRecord e;
  e.dark_rate = 0.05f;
  e.read_offset_per_image = 10.0f;
  auto plan = plan_over(20.0f, 50.0f, p);
  plan->intensities = predict_intensities(t, p, e, plan->grid, plan->rotation, plan->sectors);
  for (int i : {1, 17, 50}) {
    const float s2 = shell_middle(*plan, i);
    const float expected =
        0.1f * 2.0f * standard_intensity_at(s2) * static_cast<float>(std::exp(-half_b * s2) / scale);
    for (int m = 1; m <= 6; ++m)
      for (int s = 1; s <= kSamples; ++s) {
        ASSERT_NEAR(plan->intensities.pred_intensity(i)(s)(m), expected, 2e-5f * expected)
            << i << " " << s << " " << m;
        ASSERT_EQ(plan->intensities.pred_intensity_high(i)(s)(m),
                  plan->intensities.pred_intensity(i)(s)(m));  // no covariance
      }
    const float intensity = plan->intensities.pred_intensity(i)(8)(4);
    EXPECT_FLOAT_EQ(plan->intensities.ratio_bkg(i)(8)(4), p.background(i) / intensity);
    EXPECT_FLOAT_EQ(plan->intensities.ratio_dark(i)(8)(4), 0.05f / intensity);
    EXPECT_FLOAT_EQ(plan->intensities.ratio_read(i)(8)(4), 10.0f / intensity);
    EXPECT_EQ(plan->intensities.model_error(i)(4), 0.0f);
  }
}

TEST(PredictIntensities, SamplesFollowTheEwaldCircleTurnedWithTheSpindle) {
  // Only the crystal's x direction decays: each sample reveals its own x.
  const double bx = 40.0;
  const TestData t = aligned_crystal(3, {1.0, bx, 0, 0, 0, 0, 0});
  RunParameters p = beam();
  ExperimentRecord e;
  auto plan = plan_over(10.0f, 40.0f, p);
  plan->intensities = predict_intensities(t, p, e, plan->grid, plan->rotation, plan->sectors);
  for (int i : {5, 30}) {
    const float s2 = shell_middle(*plan, i);
    const float curve = 0.1f * 2.0f * standard_intensity_at(s2);
    for (int m = 1; m <= 6; ++m) {
      const float theta = 10.0f + 2.5f + 5.0f * static_cast<float>(m - 1);
      for (int s = 1; s <= kSamples; ++s) {
        const float x = sample_x(s2, p.wavelength, theta, s);
        const float expected = curve * static_cast<float>(std::exp(-bx * x * x));
        ASSERT_NEAR(plan->intensities.pred_intensity(i)(s)(m), expected, 1e-4f * expected)
            << "shell " << i << " sector " << m << " sample " << s;
      }
    }
  }
}

TEST(PredictIntensities, TheModelErrorRaisesTheHighIntensityAndIsAveraged) {
  // Only C11: the relative error is sqrt(C11) / params[0]^2 everywhere.
  TestData t = aligned_crystal(1, {2.0, 10.0, 0, 0, 0, 0, 0});
  t.model.covariance[0] = 0.16;  // sigma = 0.4 / 4 = 0.1
  const RunParameters p = beam();
  ExperimentRecord e;
  e.read_offset_per_image = 8.0f;
  auto plan = plan_over(0.0f, 30.0f, p);
  plan->intensities = predict_intensities(t, p, e, plan->grid, plan->rotation, plan->sectors);
  const int k = 9;
  EXPECT_FLOAT_EQ(plan->intensities.pred_intensity_high(k + 1)(5)(3),
                  plan->intensities.pred_intensity(k + 1)(5)(3) * 1.1f);
  EXPECT_FLOAT_EQ(plan->intensities.ratio_read_high(k + 1)(5)(3),
                  8.0f / plan->intensities.pred_intensity_high(k + 1)(5)(3));
  EXPECT_NEAR(plan->intensities.model_error[k][2], 0.1f, 1e-6f);
  EXPECT_NEAR(plan->intensities.mean_model_error[k], 0.1f, 1e-6f);
  EXPECT_NEAR(mean_model_error_at(t, p, plan->rotation, 0.1f), 0.1f, 1e-6f);
}

TEST(MeanModelErrorAt, WalksOneAngleBeyondTheEndLessHalfASector) {
  // The error grows with x^2 of the crystal frame: sqrt(C22) * t_1.
  TestData t = aligned_crystal(3, {1.0, 5.0, 5.0, 5.0, 0, 0, 0});
  t.model.covariance[2] = 4.0;  // element (2,2): the coefficient of x^2
  const RunParameters p = beam();
  const float s2 = 0.1f;
  auto expected_over = [&](int angles) {
    double sum = 0.0;
    for (int a = 0; a < angles; ++a)
      for (int s = 1; s <= kSamples; ++s) {
        const float x = sample_x(s2, 1.0f, 2.5f + 5.0f * static_cast<float>(a), s);
        sum += 2.0 * x * x;
      }
    return static_cast<float>(sum / (kSamples * angles));
  };
  // 10 degrees: middles 2.5, 7.5 and the first beyond 7.5, 12.5.
  auto ten = plan_over(0.0f, 10.0f, p);
  EXPECT_NEAR(mean_model_error_at(t, p, ten->rotation, s2), expected_over(3), 1e-5f);
  EXPECT_GT(std::abs(expected_over(3) - expected_over(2)), 1e-4f);
  // 12 degrees: the same three angles as the sectors of the prediction.
  auto twelve = plan_over(0.0f, 12.0f, p);
  EXPECT_NEAR(mean_model_error_at(t, p, twelve->rotation, s2), expected_over(3), 1e-5f);
  // At a shell middle and over the sectors' own angles it agrees with the step's mean.
  twelve->intensities =
      predict_intensities(t, p, ExperimentRecord{}, twelve->grid, twelve->rotation, twelve->sectors);
  EXPECT_NEAR(mean_model_error_at(t, p, twelve->rotation, shell_middle(*twelve, 20)),
              twelve->intensities.mean_model_error[19], 1e-6f);
}

}  // namespace
