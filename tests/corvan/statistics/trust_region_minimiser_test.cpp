// Trust-region minimiser on classic problems: known minima and the outcome class of each stop.
#include "corvan/statistics/trust_region_minimiser.hpp"

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <cmath>

namespace {

using corvan::minimise_trust_region;
using corvan::MinimiserOutcome;
using corvan::MinimiserProblem;
using corvan::MinimiserSettings;
using Eigen::MatrixXd;
using Eigen::VectorXd;

VectorXd vec(std::initializer_list<double> v) {
  VectorXd r(static_cast<Eigen::Index>(v.size()));
  Eigen::Index i = 0;
  for (double x : v) r(i++) = x;
  return r;
}

MinimiserProblem rosenbrock() {
  MinimiserProblem p;
  p.value = [](const VectorXd& x, double& f) {
    f = 100.0 * std::pow(x(1) - x(0) * x(0), 2) + std::pow(1.0 - x(0), 2);
    return true;
  };
  p.derivatives = [](const VectorXd& x, VectorXd& g, MatrixXd& h) {
    g.resize(2);
    h.resize(2, 2);
    g(0) = -400.0 * x(0) * (x(1) - x(0) * x(0)) - 2.0 * (1.0 - x(0));
    g(1) = 200.0 * (x(1) - x(0) * x(0));
    h(0, 0) = 1200.0 * x(0) * x(0) - 400.0 * x(1) + 2.0;
    h(0, 1) = h(1, 0) = -400.0 * x(0);
    h(1, 1) = 200.0;
    return true;
  };
  return p;
}

// f = offset + sum a_i (x_i - c_i)^2 with curvatures a_i over twelve orders of magnitude.
MinimiserProblem scaled_quadratic(const VectorXd& a, const VectorXd& c, double offset) {
  MinimiserProblem p;
  p.value = [=](const VectorXd& x, double& f) {
    f = offset + (a.array() * (x - c).array().square()).sum();
    return true;
  };
  p.derivatives = [=](const VectorXd& x, VectorXd& g, MatrixXd& h) {
    g = 2.0 * a.cwiseProduct(x - c);
    h = MatrixXd(2.0 * a.asDiagonal());
    return true;
  };
  return p;
}

TEST(TrustRegionMinimiser, RosenbrockReachesTheValleyFloorByAbsoluteFunctionConvergence) {
  const auto r = minimise_trust_region(rosenbrock(), vec({-1.2, 1.0}), vec({1.0, 1.0}), MinimiserSettings{});
  // The minimum value is 0, so no relative test can hold: the stop is the absolute one.
  EXPECT_EQ(r.outcome, MinimiserOutcome::absolute_function_convergence);
  EXPECT_NEAR(r.x(0), 1.0, 1e-8);
  EXPECT_NEAR(r.x(1), 1.0, 1e-8);
  EXPECT_LT(r.iterations, 60);
}

TEST(TrustRegionMinimiser, BadlyScaledQuadraticConvergesWithAndWithoutMatchingScales) {
  const VectorXd a = vec({1e-6, 1.0, 1e6});
  const VectorXd c = vec({3000.0, -2.0, 0.001});
  const auto problem = scaled_quadratic(a, c, 5.0);
  for (const VectorXd& scale : {vec({1.0, 1.0, 1.0}), VectorXd(a.cwiseSqrt())}) {
    const auto r = minimise_trust_region(problem, vec({0.0, 0.0, 0.0}), scale, MinimiserSettings{});
    ASSERT_TRUE(corvan::minimiser_converged(r.outcome)) << static_cast<int>(r.outcome);
    // An exact Newton step lands on the minimum; the Newton reduction there is nil.
    EXPECT_TRUE(r.outcome == MinimiserOutcome::relative_function_convergence ||
                r.outcome == MinimiserOutcome::x_and_relative_function_convergence)
        << static_cast<int>(r.outcome);
    EXPECT_NEAR(r.x(0), 3000.0, 1e-6);
    EXPECT_NEAR(r.x(1), -2.0, 1e-9);
    EXPECT_NEAR(r.x(2), 0.001, 1e-12);
    EXPECT_NEAR(r.f, 5.0, 1e-12);
  }
}

TEST(TrustRegionMinimiser, RefusedPointShortensTheStep) {
  // f = x - ln x, minimum 1 at x = 1, refused for x <= 0. From x = 5 the Newton step of
  // x = 2 lands on 0, which is refused.
  int refused = 0;
  MinimiserProblem p;
  p.value = [&refused](const VectorXd& x, double& f) {
    if (x(0) <= 0.0) {
      ++refused;
      return false;
    }
    f = x(0) - std::log(x(0));
    return true;
  };
  p.derivatives = [](const VectorXd& x, VectorXd& g, MatrixXd& h) {
    g = vec({1.0 - 1.0 / x(0)});
    h = MatrixXd::Constant(1, 1, 1.0 / (x(0) * x(0)));
    return true;
  };
  const auto r = minimise_trust_region(p, vec({5.0}), vec({1.0}), MinimiserSettings{});
  EXPECT_GE(refused, 1);
  EXPECT_TRUE(corvan::minimiser_converged(r.outcome)) << static_cast<int>(r.outcome);
  EXPECT_NEAR(r.x(0), 1.0, 1e-8);
  EXPECT_NEAR(r.f, 1.0, 1e-14);
}

TEST(TrustRegionMinimiser, FlatDirectionGivesSingularConvergence) {
  // f = 1 + (x + y - 2)^2: every point of the line x + y = 2 is a minimum.
  MinimiserProblem p;
  p.value = [](const VectorXd& x, double& f) {
    f = 1.0 + std::pow(x(0) + x(1) - 2.0, 2);
    return true;
  };
  p.derivatives = [](const VectorXd& x, VectorXd& g, MatrixXd& h) {
    const double r = 2.0 * (x(0) + x(1) - 2.0);
    g = vec({r, r});
    h = MatrixXd::Constant(2, 2, 2.0);
    return true;
  };
  const auto r = minimise_trust_region(p, vec({5.0, 7.0}), vec({1.0, 1.0}), MinimiserSettings{});
  EXPECT_EQ(r.outcome, MinimiserOutcome::singular_convergence);
  EXPECT_NEAR(r.x(0) + r.x(1), 2.0, 1e-7);
  // The step never wanders along the flat direction: x - y keeps its starting value.
  EXPECT_NEAR(r.x(0) - r.x(1), -2.0, 1e-7);
}

TEST(TrustRegionMinimiser, GradientThatDoesNotBelongToTheFunctionGivesFalseConvergence) {
  MinimiserProblem p;
  p.value = [](const VectorXd& x, double& f) {
    f = 1.0 + x(0) * x(0);
    return true;
  };
  p.derivatives = [](const VectorXd& x, VectorXd& g, MatrixXd& h) {
    g = vec({-2.0 * x(0)});  // wrong sign: every predicted descent climbs
    h = MatrixXd::Constant(1, 1, 2.0);
    return true;
  };
  const auto r = minimise_trust_region(p, vec({0.5}), vec({1.0}), MinimiserSettings{});
  EXPECT_EQ(r.outcome, MinimiserOutcome::false_convergence);
  EXPECT_EQ(r.x(0), 0.5);  // no trial was ever accepted
}

TEST(TrustRegionMinimiser, LimitsAndInvalidSetUps) {
  MinimiserSettings few_iterations;
  few_iterations.max_iterations = 3;
  EXPECT_EQ(minimise_trust_region(rosenbrock(), vec({-1.2, 1.0}), vec({1.0, 1.0}), few_iterations).outcome,
            MinimiserOutcome::iteration_limit);

  MinimiserSettings few_evaluations;
  few_evaluations.max_evaluations = 4;
  const auto limited =
      minimise_trust_region(rosenbrock(), vec({-1.2, 1.0}), vec({1.0, 1.0}), few_evaluations);
  EXPECT_EQ(limited.outcome, MinimiserOutcome::evaluation_limit);
  EXPECT_EQ(limited.evaluations, 4);

  EXPECT_EQ(
      minimise_trust_region(rosenbrock(), vec({-1.2, 1.0}), vec({1.0, 0.0}), MinimiserSettings{}).outcome,
      MinimiserOutcome::bad_scale_factors);
  EXPECT_EQ(minimise_trust_region(rosenbrock(), vec({-1.2, 1.0}), vec({1.0}), MinimiserSettings{}).outcome,
            MinimiserOutcome::bad_dimensions);

  MinimiserProblem nowhere = rosenbrock();
  nowhere.value = [](const VectorXd&, double&) { return false; };
  EXPECT_EQ(minimise_trust_region(nowhere, vec({-1.2, 1.0}), vec({1.0, 1.0}), MinimiserSettings{}).outcome,
            MinimiserOutcome::start_refused);
}

// The step solves min g^T p + p^T H p / 2 over |p| <= radius; compare with the conditions
// (H + mu I) p = -g, mu >= 0, mu (|p| - radius) = 0, H + mu I positive semi-definite.
TEST(TrustRegionStep, SatisfiesTheOptimalityConditions) {
  struct Case {
    MatrixXd h;
    VectorXd g;
    double radius;
    bool interior;
  };
  MatrixXd pd(2, 2), indefinite(2, 2), saddle(2, 2);
  pd << 4.0, 1.0, 1.0, 3.0;
  indefinite << 1.0, 2.0, 2.0, -3.0;
  saddle << 2.0, 0.0, 0.0, -1.0;
  const Case cases[] = {
      {pd, vec({0.1, -0.2}), 10.0, true},         // Newton step inside
      {pd, vec({10.0, -20.0}), 1.0, false},       // Newton step outside
      {indefinite, vec({1.0, 1.0}), 0.5, false},  // negative curvature
      {saddle, vec({0.0, 0.0}), 2.0, false},      // hard case: no gradient along the negative direction
      {saddle, vec({1.0, 0.0}), 3.0, false},      // hard case with a gradient elsewhere
  };
  for (const Case& c : cases) {
    const Eigen::SelfAdjointEigenSolver<MatrixXd> es(c.h);
    const auto step = corvan::trust_region_step(es.eigenvalues(), es.eigenvectors(), c.g, c.radius);
    const MatrixXd shifted = c.h + step.mu * MatrixXd::Identity(2, 2);
    EXPECT_LT((shifted * step.p + c.g).norm(), 1e-8);
    EXPECT_GE(step.mu, 0.0);
    EXPECT_GE(Eigen::SelfAdjointEigenSolver<MatrixXd>(shifted).eigenvalues()(0), -1e-10);
    if (c.interior) {
      EXPECT_EQ(step.mu, 0.0);
      EXPECT_LE(step.p.norm(), c.radius);
    } else {
      EXPECT_NEAR(step.p.norm(), c.radius, 1e-8 * c.radius);
    }
    const double model = c.g.dot(step.p) + 0.5 * step.p.dot(c.h * step.p);
    EXPECT_NEAR(step.predicted_reduction, -model, 1e-10);
  }
}

}  // namespace
