// Intensity model operations: model factor, relative error, B tensor, matrix inverse, the
// symmetric eigen-solver and the spindle-angle error scan.
#include "corvan/statistics/wilson_model.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "corvan/statistics/error_scan.hpp"
#include "tests/corvan/statistics/statistics_synthetic.hpp"

namespace {

using corvan::ModelTerms;
using corvan::packed_lower;
using Params = std::array<double, 7>;
using Covariance = std::array<double, corvan::kCovarianceElements>;

TEST(ModelFactor, DividesByTheScaleAndDecaysWithTheTerms) {
  const Params p{4.0, 10.0, 20.0};
  const ModelTerms t{0.1, 0.05};
  EXPECT_DOUBLE_EQ(corvan::model_factor(2, p, t), std::exp(-(1.0 + 1.0)) / 4.0);
  EXPECT_DOUBLE_EQ(corvan::model_factor(1, p, t), std::exp(-1.0) / 4.0);  // only N terms count
}

TEST(RelativeError, IsTheQuadraticFormOfTheCovariance) {
  // With C_11 alone the error is sqrt(C_11)/params[0]^2, whatever t_1 is.
  Covariance c{};
  c[packed_lower(0, 0)] = 0.09;
  for (double t1 : {0.01, 0.5})
    EXPECT_DOUBLE_EQ(corvan::relative_error(1, Params{2.0, 7.0}, c, ModelTerms{t1}), 0.3 / 4.0);

  // A full 3 x 3 form against v^T C v written out.
  const double full[3][3] = {{0.04, 0.01, -0.02}, {0.01, 0.5, 0.1}, {-0.02, 0.1, 0.3}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) c[packed_lower(i, j)] = full[i][j];
  const Params p{0.5, 3.0, 4.0};
  const ModelTerms t{0.2, 0.7};
  const double v[3] = {1.0 / 0.25, 0.2, 0.7};
  double q = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) q += v[i] * full[i][j] * v[j];
  EXPECT_NEAR(corvan::relative_error(2, p, c, t), std::sqrt(q), 1e-14);
}

TEST(BTensorSummary, CrossTermsEnterWithHalfTheirCoefficients) {
  // Class 6 with p1 = p2 = p3 = 10 and p4 = 2: U has 1 in the (1,2) place, eigenvalues 9, 10, 11.
  const auto triclinic = corvan::b_tensor_summary(6, Params{1.0, 10.0, 10.0, 10.0, 2.0, 0.0, 0.0});
  EXPECT_NEAR(triclinic.eigen[0], 9.0, 1e-12);
  EXPECT_NEAR(triclinic.eigen[1], 10.0, 1e-12);
  EXPECT_NEAR(triclinic.eigen[2], 11.0, 1e-12);
  EXPECT_NEAR(triclinic.b_mean, 3.0 / (1.0 / 9 + 1.0 / 10 + 1.0 / 11), 1e-12);

  const auto cubic = corvan::b_tensor_summary(1, Params{1.0, 12.5});
  for (double e : cubic.eigen) EXPECT_DOUBLE_EQ(e, 12.5);
  EXPECT_NEAR(cubic.b_mean, 12.5, 1e-12);

  // Tetragonal: p1 twice and p2 once, in ascending order.
  const auto tetragonal = corvan::b_tensor_summary(2, Params{1.0, 15.0, 5.0});
  EXPECT_NEAR(tetragonal.eigen[0], 5.0, 1e-12);
  EXPECT_NEAR(tetragonal.eigen[2], 15.0, 1e-12);
  // Monoclinic forms couple x with z (class 4) or x with y (class -4).
  EXPECT_NEAR(corvan::b_tensor_summary(4, Params{1.0, 10.0, 20.0, 10.0, 4.0}).eigen[0], 8.0, 1e-12);
  EXPECT_NEAR(corvan::b_tensor_summary(-4, Params{1.0, 10.0, 10.0, 20.0, 4.0}).eigen[0], 8.0, 1e-12);
}

TEST(InvertMatrix3, GivesTheInverseOfAColumnByColumnMatrix) {
  const corvan::Matrix3 a{0.011f, -0.004f, 0.002f, 0.003f, 0.015f, -0.001f, 0.0f, 0.002f, 0.009f};
  const corvan::Matrix3 b = corvan::invert_matrix3(a);
  const corvan::Matrix3 product = common::multiply(a, b);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(product(i, j), i == j ? 1.0f : 0.0f, 1e-5f) << i << j;
}

TEST(SymmetricEigen, AscendingValuesAndOrthonormalVectors) {
  const double full[4][4] = {{4, 1, 0, 2}, {1, -3, 1, 0}, {0, 1, 2, 1}, {2, 0, 1, 5}};
  std::array<double, 10> packed{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) packed[static_cast<std::size_t>(packed_lower(i, j))] = full[i][j];
  std::array<double, 4> values{};
  std::array<double, 16> vectors{};
  ASSERT_EQ(corvan::symmetric_eigen(4, packed, values, vectors), 0);
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      EXPECT_LE(values[static_cast<std::size_t>(k - 1)], values[static_cast<std::size_t>(k)]);
    }
    for (int i = 0; i < 4; ++i) {
      double av = 0.0;
      for (int j = 0; j < 4; ++j) av += full[i][j] * vectors[static_cast<std::size_t>(j + 4 * k)];
      EXPECT_NEAR(av, values[static_cast<std::size_t>(k)] * vectors[static_cast<std::size_t>(i + 4 * k)],
                  1e-12);
    }
    for (int l = 0; l < 4; ++l) {
      double dot = 0.0;
      for (int i = 0; i < 4; ++i)
        dot += vectors[static_cast<std::size_t>(i + 4 * k)] * vectors[static_cast<std::size_t>(i + 4 * l)];
      EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-12);
    }
  }
}

TEST(PhiErrorScan, IsotropicModelHasRelativeIntensityOneEverywhere) {
  // A triclinic reciprocal basis B, turned into the laboratory by a rotation U: orientation U B.
  corvan::TestData data = synthetic::identity_crystal(1);
  data.reciprocal_basis = {0.02f, 0.0f, 0.0f, 0.001f, 0.019f, 0.0f, 0.002f, 0.003f, 0.026f};
  const float c = std::cos(0.7f), s = std::sin(0.7f);
  const corvan::Matrix3 u{c, 0.0f, -s, 0.0f, 1.0f, 0.0f, s, 0.0f, c};
  data.orientation = common::multiply(u, data.reciprocal_basis);
  data.model.params = {50.0, 9.0};
  data.model.covariance[packed_lower(1, 1)] = 0.04;
  corvan::ErrorScan scan;
  corvan::phi_error_scan(data.model, data, 1.0f, 0.3f, scan);
  EXPECT_EQ(scan.rel_intensity(1), 1.0f);
  for (int i = 1; i <= corvan::kPhiSteps; ++i) EXPECT_NEAR(scan.rel_intensity(i), 1.0f, 1e-5f) << i;
}

// With the crystal frame equal to the laboratory frame at phi = 0 and a model whose only
// uncertainty is the coefficient of z^2, the scan's error is the mean z^2 of its 40 points:
//   phi = 0:  every point has z = z_c = -lambda s2 / 2, so the error is z_c^2;
//   phi = 90: z = x, and x^2 = rho^2 - y^2 with rho^2 = s2 - z_c^2 and the heights
//             y = (v - 1/2) rho / 10, whose mean square is 0.3325 rho^2.
TEST(PhiErrorScan, ErrorFollowsTheSampledReflectionsOverTheSpindleAngle) {
  corvan::TestData data = synthetic::identity_crystal(3);
  data.model.params = {50.0, 9.0, 9.0, 9.0};
  data.model.covariance[packed_lower(3, 3)] = 1.0;
  const float lambda = 1.0f, s2 = 0.25f;
  corvan::ErrorScan scan;
  corvan::phi_error_scan(data.model, data, lambda, s2, scan);
  const double z_c2 = 0.125 * 0.125, rho2 = 0.25 - z_c2;
  EXPECT_NEAR(scan.rel_error(1), z_c2, 1e-6);
  EXPECT_NEAR(scan.rel_error(91), (1.0 - 0.3325) * rho2, 1e-6);
  const auto extremes = corvan::error_scan_extremes(scan);
  EXPECT_EQ(extremes.phi_worst, 91);
  EXPECT_EQ(extremes.smallest, scan.rel_error(1));
  // An anisotropic model changes the mean intensity with the angle; step 1 is the reference.
  EXPECT_EQ(scan.rel_intensity(1), 1.0f);
  data.model.params = {50.0, 4.0, 4.0, 12.0};
  corvan::phi_error_scan(data.model, data, lambda, s2, scan);
  EXPECT_LT(scan.rel_intensity(91), scan.rel_intensity(1));  // more z^2, more decay
}

TEST(ErrorScanExtremes, NamesTheLastStepHoldingTheMaximum) {
  corvan::ErrorScan scan;
  for (int i = 1; i <= corvan::kPhiSteps; ++i) scan.rel_error(i) = 0.1f;
  scan.rel_error(30) = 0.4f;
  scan.rel_error(120) = 0.4f;
  scan.rel_error(150) = 0.05f;
  const auto e = corvan::error_scan_extremes(scan);
  EXPECT_EQ(e.largest, 0.4f);
  EXPECT_EQ(e.smallest, 0.05f);
  EXPECT_EQ(e.phi_worst, 120);
  // A flat scan names its last step.
  for (int i = 1; i <= corvan::kPhiSteps; ++i) scan.rel_error(i) = 0.2f;
  EXPECT_EQ(corvan::error_scan_extremes(scan).phi_worst, 180);
}

}  // namespace
