// Unconstrained minimiser for smooth functions with an analytic gradient and Hessian: Newton
// steps in a trust region measured in scaled variables.
#include "corvan/statistics/trust_region_minimiser.hpp"

#include <Eigen/Eigenvalues>
#include <limits>

namespace corvan {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Eigenvalues and gradient components within a few rounding errors of zero are taken as zero,
// so that exactly flat directions (parameters the function does not depend on) stay flat.
constexpr double kRoundingMultiple = 64.0 * DBL_EPSILON;

VectorXd without_rounding_noise(const VectorXd& v, double tolerance) {
  VectorXd r = v;
  for (Eigen::Index i = 0; i < r.size(); ++i)
    if (std::fabs(r(i)) <= tolerance) r(i) = 0.0;
  return r;
}

double model_reduction(const VectorXd& eigenvalues, const VectorXd& gamma, const VectorXd& y) {
  return -(gamma.dot(y) + 0.5 * (eigenvalues.array() * y.array().square()).sum());
}

// Relative size of the change from b to a in the scaled variables.
double relative_change(const VectorXd& a, const VectorXd& b, const VectorXd& scale) {
  double change = 0.0, size = 0.0;
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    change = std::max(change, scale(i) * std::fabs(a(i) - b(i)));
    size = std::max(size, scale(i) * (std::fabs(a(i)) + std::fabs(b(i))));
  }
  return size > 0.0 ? change / size : 0.0;
}

// Components of the step in the eigenbasis for the shifted Hessian H + mu I.
VectorXd shifted_step(const VectorXd& eigenvalues, const VectorXd& gamma, double mu) {
  VectorXd y = VectorXd::Zero(gamma.size());
  for (Eigen::Index i = 0; i < y.size(); ++i)
    if (gamma(i) != 0.0) y(i) = -gamma(i) / (eigenvalues(i) + mu);
  return y;
}

// Solves |p(mu)| = radius for mu in (mu_low, infinity) by Newton's method on 1/|p| - 1/radius,
// kept inside a bracket that shrinks with every iterate.
double secular_shift(const VectorXd& eigenvalues, const VectorXd& gamma, double mu_low, double radius) {
  constexpr int kMaxIterations = 200;
  constexpr double kRelativeAccuracy = 1e-10;
  double low = mu_low;
  double high = mu_low + gamma.norm() / radius;  // |p(high)| <= radius for every eigenvalue
  double mu = high;
  for (int it = 0; it < kMaxIterations; ++it) {
    const VectorXd y = shifted_step(eigenvalues, gamma, mu);
    const double norm = y.norm();
    if (std::fabs(norm - radius) <= kRelativeAccuracy * radius) break;
    (norm > radius ? low : high) = mu;
    if (high - low <= DBL_EPSILON * high) break;
    double slope = 0.0;  // d(1/|p|)/dmu
    for (Eigen::Index i = 0; i < y.size(); ++i)
      if (y(i) != 0.0) slope += y(i) * y(i) / (eigenvalues(i) + mu);
    slope /= norm * norm * norm;
    double next = mu - (1.0 / norm - 1.0 / radius) / slope;
    if (!(next > low && next < high)) next = 0.5 * (low + high);
    mu = next;
  }
  return mu;
}

}  // namespace

TrustRegionStep trust_region_step(const VectorXd& eigenvalues, const MatrixXd& eigenvectors,
                                  const VectorXd& gradient, double radius) {
  const Eigen::Index n = gradient.size();
  const VectorXd gamma_exact = eigenvectors.transpose() * gradient;
  const double lambda_scale = std::max(std::fabs(eigenvalues(0)), std::fabs(eigenvalues(n - 1)));
  const VectorXd lambda = without_rounding_noise(eigenvalues, kRoundingMultiple * lambda_scale);
  const VectorXd gamma = without_rounding_noise(gamma_exact, kRoundingMultiple * gamma_exact.norm());

  // The shifted Hessian must be positive semi-definite: mu >= -lambda_min.
  const double mu_low = std::max(0.0, -lambda(0));
  bool pole = false;  // a gradient component along a direction that the shift makes flat
  for (Eigen::Index i = 0; i < n; ++i)
    if (lambda(i) + mu_low == 0.0 && gamma(i) != 0.0) pole = true;

  TrustRegionStep step;
  VectorXd y;
  if (!pole && (y = shifted_step(lambda, gamma, mu_low)).norm() <= radius) {
    step.mu = mu_low;
    if (mu_low > 0.0) {
      // Negative curvature with no gradient along it: go along it to the boundary.
      y(0) += std::sqrt(std::max(radius * radius - y.squaredNorm(), 0.0));
    }
  } else {
    step.mu = secular_shift(lambda, gamma, mu_low, radius);
    y = shifted_step(lambda, gamma, step.mu);
  }
  step.p = eigenvectors * y;
  step.predicted_reduction = model_reduction(eigenvalues, gamma_exact, y);
  return step;
}

namespace {

// The quadratic model of f at the current point, in scaled variables.
struct ScaledModel {
  VectorXd gradient;
  VectorXd eigenvalues;
  MatrixXd eigenvectors;
  bool positive_definite = false;
  double newton_reduction = 0;  // predicted reduction of the Newton step
  double newton_length = 0;
};

bool scaled_model(const VectorXd& inverse_scale, const VectorXd& gradient, const MatrixXd& hessian,
                  ScaledModel& model) {
  model.gradient = inverse_scale.cwiseProduct(gradient);
  const MatrixXd scaled = inverse_scale.asDiagonal() * hessian * inverse_scale.asDiagonal();
  const Eigen::SelfAdjointEigenSolver<MatrixXd> solver(scaled);
  if (solver.info() != Eigen::Success) return false;
  model.eigenvalues = solver.eigenvalues();
  model.eigenvectors = solver.eigenvectors();
  const Eigen::Index n = gradient.size();
  const double lambda_scale = std::max(std::fabs(model.eigenvalues(0)), std::fabs(model.eigenvalues(n - 1)));
  model.positive_definite = model.eigenvalues(0) > kRoundingMultiple * lambda_scale;
  if (model.positive_definite) {
    const VectorXd gamma = model.eigenvectors.transpose() * model.gradient;
    const VectorXd y = -gamma.cwiseQuotient(model.eigenvalues);
    model.newton_reduction = model_reduction(model.eigenvalues, gamma, y);
    model.newton_length = y.norm();
  }
  return true;
}

}  // namespace

MinimiserResult minimise_trust_region(const MinimiserProblem& problem, const VectorXd& start,
                                      const VectorXd& scale, const MinimiserSettings& settings) {
  MinimiserResult result;
  result.x = start;
  const Eigen::Index n = start.size();
  if (n == 0 || scale.size() != n) return result;  // bad_dimensions
  if (!scale.allFinite() || (scale.array() <= 0.0).any()) {
    result.outcome = MinimiserOutcome::bad_scale_factors;
    return result;
  }
  const VectorXd inverse_scale = scale.cwiseInverse();

  VectorXd& x = result.x;
  double& f = result.f;
  VectorXd g(n);
  MatrixXd h(n, n);
  result.evaluations = 1;
  if (!problem.value(x, f) || !std::isfinite(f) || !problem.derivatives(x, g, h) || !g.allFinite() ||
      !h.allFinite()) {
    result.outcome = MinimiserOutcome::start_refused;
    return result;
  }

  auto finish = [&result](MinimiserOutcome outcome) {
    result.outcome = outcome;
    return result;
  };

  double radius = settings.initial_radius;
  bool last_step_x_converged = false;
  ScaledModel model;
  VectorXd trial_g(n);
  MatrixXd trial_h(n, n);
  for (;;) {
    if (!scaled_model(inverse_scale, g, h, model)) return finish(MinimiserOutcome::false_convergence);

    // Convergence tests at the current point.
    if (std::fabs(f) < settings.absolute_function_tolerance)
      return finish(MinimiserOutcome::absolute_function_convergence);
    const bool function_converged =
        model.positive_definite &&
        model.newton_reduction <= settings.relative_function_tolerance * std::fabs(f);
    if (function_converged)
      return finish(last_step_x_converged ? MinimiserOutcome::x_and_relative_function_convergence
                                          : MinimiserOutcome::relative_function_convergence);
    if (last_step_x_converged) return finish(MinimiserOutcome::x_convergence);
    if (!model.positive_definite || model.newton_length > settings.singular_step) {
      const TrustRegionStep probe =
          trust_region_step(model.eigenvalues, model.eigenvectors, model.gradient, settings.singular_step);
      if (probe.predicted_reduction <= settings.singular_tolerance * std::fabs(f))
        return finish(MinimiserOutcome::singular_convergence);
    }
    if (result.iterations >= settings.max_iterations) return finish(MinimiserOutcome::iteration_limit);
    ++result.iterations;

    // Trial steps until one is accepted.
    for (;;) {
      if (result.evaluations >= settings.max_evaluations) return finish(MinimiserOutcome::evaluation_limit);
      const TrustRegionStep step =
          trust_region_step(model.eigenvalues, model.eigenvectors, model.gradient, radius);
      const VectorXd trial = x + inverse_scale.cwiseProduct(step.p);
      const double step_length = step.p.norm();
      const double change = relative_change(trial, x, scale);
      ++result.evaluations;
      double trial_f = 0.0;
      const bool evaluated = problem.value(trial, trial_f) && std::isfinite(trial_f);
      const double reduction = f - trial_f;
      const bool acceptable = evaluated && step.predicted_reduction > 0.0 &&
                              reduction >= settings.acceptance_ratio * step.predicted_reduction &&
                              problem.derivatives(trial, trial_g, trial_h) && trial_g.allFinite() &&
                              trial_h.allFinite();
      if (acceptable) {
        const double ratio = reduction / step.predicted_reduction;
        if (ratio < settings.poor_ratio)
          radius = settings.shrink_factor * step_length;
        else if (ratio > settings.good_ratio && step_length >= 0.99 * radius)
          radius *= settings.growth_factor;
        last_step_x_converged = step.mu == 0.0 && change <= settings.x_tolerance;
        x = trial;
        f = trial_f;
        g = trial_g;
        h = trial_h;
        break;
      }
      // A refused point or a poor prediction: try a shorter step from the same point, unless
      // the steps no longer move x at all.
      if (change <= settings.false_convergence_tolerance) return finish(MinimiserOutcome::false_convergence);
      radius = settings.shrink_factor * step_length;
    }
  }
}

}  // namespace corvan
