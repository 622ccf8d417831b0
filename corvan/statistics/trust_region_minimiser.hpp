// Unconstrained minimiser for smooth functions with an analytic gradient and Hessian: Newton
// steps in a trust region measured in scaled variables.
//
// The method. At the current point x the function is modelled by its second-order Taylor
// expansion. In the scaled variables z = D x (D the caller's positive scale factors) the step
// p minimises the model within the ball |p| <= radius; it is found from the eigen-decomposition
// of the scaled Hessian (the Newton step when that is positive definite and fits into the
// ball, otherwise the step on the ball's surface from the secular equation, including the
// "hard case" of negative curvature). A trial point is accepted when the actual reduction is a
// fair part of the predicted one; the radius grows after good steps on the boundary and
// shrinks after poor or rejected ones. A point at which the function cannot be evaluated (the
// caller refuses it) is a rejected trial: the step is shortened and tried again.
//
// Outcomes, numbered as in the NL2SOL/PORT family of minimisers:
//   3 x-convergence: an accepted Newton step changed x by at most the relative tolerance;
//   4 relative function convergence: the Newton step would lower f by at most a relative
//     tolerance of |f| (the Hessian must be positive definite);
//   5 both of these;
//   6 absolute function convergence: |f| fell below an absolute tolerance;
//   7 singular convergence: the Hessian is not positive definite (or the Newton step is long)
//     and no step of scaled length up to 1 promises more than a relative tolerance of |f|;
//   8 false convergence: the trust region has shrunk so far that trial steps no longer change
//     x, without any convergence test being met (usually a gradient or Hessian that does not
//     belong to f, or a function that is not smooth);
//   9 the limit of function evaluations was reached; 10 the limit of iterations was reached;
//   18 a scale factor is not positive; 63 f cannot be evaluated at the starting point;
//   64 the problem has no variables or the sizes disagree.
// Codes 3 to 7 are successes.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

namespace corvan {

enum class MinimiserOutcome : int {
  x_convergence = 3,
  relative_function_convergence = 4,
  x_and_relative_function_convergence = 5,
  absolute_function_convergence = 6,
  singular_convergence = 7,
  false_convergence = 8,
  evaluation_limit = 9,
  iteration_limit = 10,
  bad_scale_factors = 18,
  start_refused = 63,
  bad_dimensions = 64,
};

constexpr bool minimiser_converged(MinimiserOutcome outcome) {
  return static_cast<int>(outcome) >= 3 && static_cast<int>(outcome) <= 7;
}

// Tolerances and trust-region constants; the defaults are the customary ones of the family
// for IEEE double precision.
struct MinimiserSettings {
  int max_evaluations = 200;  // evaluations of f, refused ones included
  int max_iterations = 150;
  double relative_function_tolerance = std::max(1e-10, std::cbrt(DBL_EPSILON* DBL_EPSILON));
  double absolute_function_tolerance = std::max(1e-20, DBL_EPSILON* DBL_EPSILON);
  double x_tolerance = std::sqrt(DBL_EPSILON);
  double false_convergence_tolerance = 100.0 * DBL_EPSILON;
  double singular_tolerance = std::max(1e-10, std::cbrt(DBL_EPSILON* DBL_EPSILON));
  double initial_radius = 1.0;     // scaled step bound of the first iteration
  double singular_step = 1.0;      // scaled step length of the singular-convergence test
  double acceptance_ratio = 1e-4;  // least actual/predicted reduction of an accepted step
  double poor_ratio = 0.25;        // below it the radius shrinks
  double good_ratio = 0.75;        // above it a step on the boundary doubles the radius
  double shrink_factor = 0.5;      // radius after a poor, rejected or refused step, per step length
  double growth_factor = 2.0;
};

// The function to minimise. Both callbacks return false when the point is refused.
struct MinimiserProblem {
  std::function<bool(const Eigen::VectorXd& x, double& f)> value;
  std::function<bool(const Eigen::VectorXd& x, Eigen::VectorXd& gradient, Eigen::MatrixXd& hessian)>
      derivatives;
};

struct MinimiserResult {
  MinimiserOutcome outcome = MinimiserOutcome::bad_dimensions;
  Eigen::VectorXd x;  // the last accepted point
  double f = 0;
  int evaluations = 0;
  int iterations = 0;
};

MinimiserResult minimise_trust_region(const MinimiserProblem& problem, const Eigen::VectorXd& start,
                                      const Eigen::VectorXd& scale, const MinimiserSettings& settings);

// One trust-region step for the model g^T p + p^T H p / 2, given H by its eigenvalues
// (ascending) and orthonormal eigenvectors (columns).
struct TrustRegionStep {
  Eigen::VectorXd p;
  double mu = 0;                   // shift of the Hessian; 0 for an unrestricted (Newton) step
  double predicted_reduction = 0;  // -(g^T p + p^T H p / 2)
};
TrustRegionStep trust_region_step(const Eigen::VectorXd& eigenvalues, const Eigen::MatrixXd& eigenvectors,
                                  const Eigen::VectorXd& gradient, double radius);

}  // namespace corvan
