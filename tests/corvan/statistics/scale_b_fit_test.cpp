// Scale and B-factor fit: exact derivatives, refused points, and recovery of a known scale and
// B tensor from Wilson-distributed intensities.
#include "corvan/statistics/scale_b_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "corvan/statistics/shell_table.hpp"
#include "corvan/statistics/wilson_model.hpp"
#include "tests/corvan/statistics/statistics_synthetic.hpp"

namespace {

using corvan::FitObservations;
using corvan::WilsonLikelihood;
using corvan::WilsonModel;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Packs a flat value list into rows of the given width, the row count being the integer quotient:
// twelve values at width 4 make three rows of (I, S, t1, t2).
FitObservations rows_of(int width, std::initializer_list<double> values) {
  FitObservations rows;
  rows.width = width;
  rows.values = values;
  rows.count = static_cast<int>(rows.values.size()) / width;
  return rows;
}

// The value is checked against the sum over rows of I*F - ln F, and the gradient and Hessian
// against central differences of the value and of the gradient; the third row's negative intensity
// enters that sum as it stands.
TEST(WilsonLikelihood, DerivativesMatchCentralDifferences) {
  // Three rows of (I, S, t1, t2).
  const FitObservations rows = rows_of(4, {900.0, 50000.0, 0.05, 0.02,  //
                                           30.0, 20000.0, 0.20, 0.10,   //
                                           -5.0, 12000.0, 0.30, 0.25});
  const WilsonLikelihood likelihood(rows);
  VectorXd x(3);
  x << 40.0, 6.0, 9.0;
  double f = 0.0;
  VectorXd g;
  MatrixXd h;
  // Status 0 means no row was refused, which the comparisons below need.
  ASSERT_EQ(likelihood.value_and_derivatives(x, f, g, h), 0);
  // f by hand for the first row: F = 40 exp(0.3 + 0.18) / 50000.
  double by_hand = 0.0;
  for (int r = 0; r < 3; ++r) {
    const double big_f = x(0) * std::exp(x(1) * rows.term(r, 0) + x(2) * rows.term(r, 1)) / rows.standard(r);
    by_hand += rows.intensity(r) * big_f - std::log(big_f);
  }
  EXPECT_NEAR(f, by_hand, 1e-12 * std::fabs(by_hand));
  for (int i = 0; i < 3; ++i) {
    // The step is relative to each parameter: 4e-4 for the scale 40, 6e-5 and 9e-5 for the two
    // exponent coefficients.
    const double step = 1e-5 * std::fabs(x(i));
    VectorXd up = x, down = x;
    up(i) += step;
    down(i) -= step;
    double f_up = 0.0, f_down = 0.0;
    VectorXd g_up, g_down;
    MatrixXd h_up, h_down;
    likelihood.value_and_derivatives(up, f_up, g_up, h_up);
    likelihood.value_and_derivatives(down, f_down, g_down, h_down);
    // The tolerance is 1e-6 absolute plus 1e-6 of the derivative itself, so large and near-zero
    // derivatives are both held to a sensible bound.
    EXPECT_NEAR(g(i), (f_up - f_down) / (2 * step), 1e-6 * (1.0 + std::fabs(g(i))));
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(h(j, i), (g_up(j) - g_down(j)) / (2 * step), 1e-6 * (1.0 + std::fabs(h(j, i))));
  }
  // Exact equality, not a tolerance: the Hessian must come out symmetric bit for bit.
  EXPECT_EQ(h, h.transpose());
}

// Rows are checked in order and the first bad one sets the code: in the first list row 2's zero
// standard comes before row 3's exponent of 10 * 50 = 500, in the second row 1's exponent comes
// before row 2's negative standard.
TEST(WilsonLikelihood, RefusedPointsCarryTheCodeOfTheFirstFailingRow) {
  const FitObservations standard_then_exponent = rows_of(3, {1.0, 100.0, 0.1,  //
                                                             1.0, 0.0, 0.1,    // S = 0: code -2
                                                             1.0, 100.0, 50.0});
  const FitObservations exponent_then_standard = rows_of(3, {1.0, 100.0, 50.0,  // |A| too large: code -1
                                                             1.0, -3.0, 0.1});
  double f = 0.0;
  VectorXd x(2);
  x << 1.0, 10.0;
  EXPECT_EQ(WilsonLikelihood(standard_then_exponent).value(x, f), corvan::kRefusedStandard);
  EXPECT_EQ(WilsonLikelihood(exponent_then_standard).value(x, f), corvan::kRefusedParameters);
  x << 0.0, 10.0;  // the scale is checked before any row
  // A zero scale gives the parameter code even though row 2 would give the standard code.
  EXPECT_EQ(WilsonLikelihood(standard_then_exponent).value(x, f), corvan::kRefusedParameters);
  // The bound on |A| itself still evaluates: 354.891356446692 = 10 * t with t below.
  const FitObservations at_bound = rows_of(3, {1.0, 100.0, 35.4891356446692});
  x << 1.0, 10.0;
  // The bound is inclusive: an exponent equal to it is still evaluated, status 0.
  EXPECT_EQ(WilsonLikelihood(at_bound).value(x, f), 0);
}

TEST(FitScaleAndB, ParameterCountOutsideTwoToSevenIsStatusOne) {
  const FitObservations rows = rows_of(2, {1.0, 100.0});
  WilsonModel model{};
  std::ostringstream err;
  // Parameter counts 1 and 8 lie on either side of the accepted range and both give status 1.
  EXPECT_EQ(corvan::fit_scale_and_b(rows, 1, model, err).status, 1);
  EXPECT_EQ(corvan::fit_scale_and_b(rows_of(9, {1, 1, 1, 1, 1, 1, 1, 1, 1}), 8, model, err).status, 1);
}

// How far a fit lands from the crystal its intensities were drawn from.
struct Recovery {
  double scale_error;   // relative
  double worst_error;   // largest relative error of the diagonal coefficients
  double cross_error;   // largest error of a cross coefficient relative to the mean diagonal
  double worst_sigmas;  // largest deviation in standard deviations of the fit's own covariance
};

// Draws reflections for the crystal, bins them with no detector limit (s2 up to 10), builds
// anisotropic rows for its class and fits the scale plus one coefficient per term, expecting
// status 0, a well-determined fit and no text on the error stream.
Recovery fit_known_crystal(const synthetic::Crystal& crystal, WilsonModel& model) {
  auto reflections = synthetic::wilson_reflections(crystal);
  corvan::ShellTable table{};
  EXPECT_GE(corvan::build_shell_table(*reflections, 10.0f, table), 3);
  corvan::FitObservations rows;
  // The class may be negative, as in the rows test with -4; its magnitude is the number of B
  // coefficients.
  const int n = std::abs(crystal.crystal_class);
  corvan::fit_observations(*reflections, table, false, crystal.crystal_class, rows);
  model.crystal_class = crystal.crystal_class;
  std::ostringstream err;
  const auto outcome = corvan::fit_scale_and_b(rows, n + 1, model, err);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_FALSE(outcome.badly_determined);
  EXPECT_EQ(err.str(), "");
  Recovery r{};
  r.scale_error = std::fabs(model.params[0] / crystal.params[0] - 1.0);
  // Class 2 has two diagonal coefficients, otherwise at most three: class 1 gives 1, class 3 gives
  // 3, class 6 gives 3 diagonal and 3 cross.
  const int diagonal = crystal.crystal_class == 2 ? 2 : std::min(n, 3);
  double mean_diagonal = 0.0;
  for (int k = 1; k <= diagonal; ++k) {
    mean_diagonal += crystal.params[static_cast<std::size_t>(k)] / diagonal;
    r.worst_error = std::max(r.worst_error, std::fabs(model.params[static_cast<std::size_t>(k)] /
                                                          crystal.params[static_cast<std::size_t>(k)] -
                                                      1.0));
  }
  // Cross coefficients can be near zero, so their error is scaled by the mean diagonal instead of
  // by themselves: for the triclinic case (10 + 15 + 12) / 3 = 12.33.
  for (int k = diagonal + 1; k <= n; ++k)
    r.cross_error = std::max(r.cross_error, std::fabs(model.params[static_cast<std::size_t>(k)] -
                                                      crystal.params[static_cast<std::size_t>(k)]) /
                                                mean_diagonal);
  for (int k = 0; k <= n; ++k) {
    // Each parameter's standard deviation is the square root of its diagonal entry in the packed
    // lower-triangular covariance.
    const double sigma = std::sqrt(model.covariance[static_cast<std::size_t>(corvan::packed_lower(k, k))]);
    r.worst_sigmas = std::max(r.worst_sigmas, std::fabs(model.params[static_cast<std::size_t>(k)] -
                                                        crystal.params[static_cast<std::size_t>(k)]) /
                                                  sigma);
  }
  return r;
}

// 20,000 acentric reflections drawn about the standard curve: the fit must return the scale
// and B tensor within 2 %, and within four of its own standard deviations.
TEST(FitScaleAndB, RecoversKnownScaleAndBFromWilsonDistributedIntensities) {
  struct Case {
    const char* name;
    std::int32_t crystal_class;
    std::array<double, 7> params;
  };
  // Two, four and seven parameters: the smallest, a middle and the largest fit.
  const Case cases[] = {
      {"isotropic", 1, {80.0, 12.0}},
      {"orthorhombic", 3, {35.0, 8.0, 14.0, 20.0}},
      {"triclinic", 6, {120.0, 10.0, 15.0, 12.0, 4.0, -3.0, 2.0}},
  };
  for (const Case& c : cases) {
    synthetic::Crystal crystal;
    crystal.crystal_class = c.crystal_class;
    crystal.params = c.params;
    WilsonModel model{};
    const Recovery r = fit_known_crystal(crystal, model);
    EXPECT_LT(r.scale_error, 0.02) << c.name;
    EXPECT_LT(r.worst_error, 0.02) << c.name;
    EXPECT_LT(r.cross_error, 0.02) << c.name;
    EXPECT_LT(r.worst_sigmas, 4.0) << c.name;
    // Prints the recovered errors to the test log; nothing is asserted on this line.
    std::printf("  %-12s scale %+.4f  B diagonal worst %.4f  cross %.4f  (%.2f sigma)  B = %.3f\n", c.name,
                model.params[0] / c.params[0] - 1.0, r.worst_error, r.cross_error, r.worst_sigmas,
                2.0 * corvan::b_tensor_summary(c.crystal_class, model.params).b_mean);
  }
}

TEST(FitScaleAndB, DataInOnePlaneLeaveTheOutOfPlaneCoefficientUndetermined) {
  synthetic::Crystal crystal;
  crystal.crystal_class = 3;
  crystal.params = {35.0, 8.0, 14.0, 20.0};
  crystal.flat_z = true;  // t_3 = z^2 is zero for every reflection
  crystal.count = 4000;
  auto reflections = synthetic::wilson_reflections(crystal);
  corvan::ShellTable table{};
  // The usable shell count is not checked here; only the rows built from the table matter.
  corvan::build_shell_table(*reflections, 10.0f, table);
  corvan::FitObservations rows;
  corvan::fit_observations(*reflections, table, false, 3, rows);
  WilsonModel model{};
  model.crystal_class = 3;
  std::ostringstream err;
  const auto outcome = corvan::fit_scale_and_b(rows, 4, model, err);
  ASSERT_EQ(outcome.status, 0);
  // The fit still reports status 0 but flags itself as badly determined.
  EXPECT_TRUE(outcome.badly_determined);
  // The covariance is then the projector on the undetermined coefficient: (x3) alone.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(std::fabs(model.covariance[static_cast<std::size_t>(corvan::packed_lower(i, j))]),
                  (i == 3 && j == 3) ? 1.0 : 0.0, 1e-9)
          << i << "," << j;
  EXPECT_DOUBLE_EQ(model.params[3], corvan::kStartCoefficient);  // never moved
  // The in-plane coefficients are still recovered, here within 0.5 of the true 8.
  EXPECT_NEAR(model.params[1], 8.0, 0.5);
}

}  // namespace
