// Maximum-likelihood fit of the overall scale and the (an)isotropic B-factor to the test
// intensities, with the covariance of the fitted parameters.
#pragma once

#include <Eigen/Core>
#include <ostream>

#include "corvan/records/run_state.hpp"
#include "corvan/statistics/shell_table.hpp"

namespace corvan {

// Beyond this |A| = |sum x_k t_k| a point is refused: exp(A) and F stay far from overflow.
constexpr double kMaxModelExponent = 354.891356446692;
constexpr int kMinFitParameters = 2;
constexpr int kMaxFitParameters = kMaxAnisotropyTerms + 1;
// Start of the fit: scale 1, every B-like coefficient 20 (an isotropic B of 40 A^2).
constexpr double kStartScale = 1.0;
constexpr double kStartCoefficient = 20.0;
constexpr int kFitMaxEvaluations = 20000;
constexpr int kFitMaxIterations = 15000;
// Hessian eigenvalues below this fraction of the largest mark directions the data do not determine.
constexpr double kBadlyDeterminedRatio = 1e-6;

// Codes of a refused evaluation.
constexpr int kRefusedParameters = -1;  // scale not positive, or an exponent out of range
constexpr int kRefusedStandard = -2;    // a standard intensity not positive

// Negative log-likelihood of the observed intensities under exponential (acentric Wilson)
// distributions about the model: with A = sum_k x_k t_k and F = x_0 exp(A) / S, the
// reciprocal of the model's mean intensity, f(x) = sum over rows of (I F - ln F).
class WilsonLikelihood {
 public:
  explicit WilsonLikelihood(const FitObservations& rows) : rows_(rows) {}

  // f at x; returns 0, or the code of the first row (or the scale) that refuses the point.
  int value(const Eigen::VectorXd& x, double& f) const;
  // f with its exact gradient and Hessian.
  int value_and_derivatives(const Eigen::VectorXd& x, double& f, Eigen::VectorXd& gradient,
                            Eigen::MatrixXd& hessian) const;

 private:
  template <bool kDerivatives>
  int evaluate(const Eigen::VectorXd& x, double& f, Eigen::VectorXd* gradient,
               Eigen::MatrixXd* hessian) const;

  const FitObservations& rows_;
};

// Result of one fit; status 0 is success. Failures: 1 (parameter count outside 2..7, or the
// solution refused with code -1), 2 (solution refused with code -2, or no positive Hessian
// eigenvalue), -c (minimiser outcome c other than 3..7), -100 - c (eigen-solver failure c).
struct FitOutcome {
  int status = 0;
  bool badly_determined = false;
  int minimiser_code = 0;
};

// Fits n_params = N + 1 parameters to the rows and writes params and covariance of the model
// (the covariance, or for a badly determined fit the projector on the undetermined directions).
FitOutcome fit_scale_and_b(const FitObservations& rows, int n_params, WilsonModel& model, std::ostream& err);

}  // namespace corvan
