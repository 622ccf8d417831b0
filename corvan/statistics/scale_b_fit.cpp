// Maximum-likelihood fit of the overall scale and the (an)isotropic B-factor to the test
// intensities, with the covariance of the fitted parameters.
#include "corvan/statistics/scale_b_fit.hpp"

#include <cmath>

#include "corvan/statistics/trust_region_minimiser.hpp"
#include "corvan/statistics/wilson_model.hpp"

namespace corvan {

using Eigen::MatrixXd;
using Eigen::VectorXd;

template <bool kDerivatives>
int WilsonLikelihood::evaluate(const VectorXd& x, double& f, VectorXd* gradient, MatrixXd* hessian) const {
  const int n = static_cast<int>(x.size());
  const int n_terms = n - 1;
  f = 0.0;
  // Plain sums over the rows; the lower triangle of the Hessian is mirrored at the end.
  double g[kMaxFitParameters] = {};
  double h[kMaxFitParameters][kMaxFitParameters] = {};
  // A parameter vector that does not match the rows has no value.
  if (n < kMinFitParameters || n > kMaxFitParameters || n_terms != rows_.term_count())
    return kRefusedParameters;
  if (x(0) <= 0.0) return kRefusedParameters;
  // dF/dx_0 = exp(A)/S = F/x_0 and dF/dx_k = F t_k, so per row
  //   df/dx_i = (I - 1/F) dF/dx_i,
  //   d2f/dx_i dx_j = (dF/dx_i)(dF/dx_j)/F^2 + (I - 1/F) d2F/dx_i dx_j,
  // with d2F/dx_0^2 = 0, d2F/dx_0 dx_k = t_k exp(A)/S and d2F/dx_k dx_l = F t_k t_l.
  double t[kMaxFitParameters] = {};
  double dF[kMaxFitParameters] = {};
  for (int row = 0; row < rows_.count; ++row) {
    const double intensity = rows_.intensity(row);
    const double standard = rows_.standard(row);
    if (standard <= 0.0) return kRefusedStandard;
    double a = 0.0;
    for (int k = 0; k < n_terms; ++k) {
      t[k] = rows_.term(row, k);
      a += x(k + 1) * t[k];
    }
    if (std::fabs(a) > kMaxModelExponent) return kRefusedParameters;
    const double e_over_s = std::exp(a) / standard;
    const double big_f = x(0) * e_over_s;
    f += intensity * big_f - std::log(big_f);
    if constexpr (kDerivatives) {
      const double residual = intensity - 1.0 / big_f;
      const double inverse_f2 = 1.0 / (big_f * big_f);
      dF[0] = e_over_s;
      for (int k = 0; k < n_terms; ++k) dF[k + 1] = big_f * t[k];
      for (int i = 0; i < n; ++i) {
        g[i] += residual * dF[i];
        for (int j = 0; j <= i; ++j) h[i][j] += dF[i] * dF[j] * inverse_f2;
      }
      for (int k = 0; k < n_terms; ++k) {
        h[k + 1][0] += residual * t[k] * e_over_s;
        for (int l = 0; l <= k; ++l) h[k + 1][l + 1] += residual * big_f * t[k] * t[l];
      }
    }
  }
  if constexpr (kDerivatives) {
    gradient->resize(n);
    hessian->resize(n, n);
    for (int i = 0; i < n; ++i) {
      (*gradient)(i) = g[i];
      for (int j = 0; j <= i; ++j) (*hessian)(i, j) = (*hessian)(j, i) = h[i][j];
    }
  }
  return 0;
}

int WilsonLikelihood::value(const VectorXd& x, double& f) const {
  return evaluate<false>(x, f, nullptr, nullptr);
}

int WilsonLikelihood::value_and_derivatives(const VectorXd& x, double& f, VectorXd& gradient,
                                            MatrixXd& hessian) const {
  return evaluate<true>(x, f, &gradient, &hessian);
}

namespace {

MinimiserSettings fit_settings() {
  MinimiserSettings settings;
  settings.max_evaluations = kFitMaxEvaluations;
  settings.max_iterations = kFitMaxIterations;
  return settings;
}

// Scale factors D_i = |x_i| of the starting point, 1 where x_i is 0.
VectorXd start_scale(const VectorXd& start) {
  VectorXd d = start.cwiseAbs();
  for (Eigen::Index i = 0; i < d.size(); ++i)
    if (d(i) == 0.0) d(i) = 1.0;
  return d;
}

// The inverse of the Hessian, or for a badly determined fit the projector on the directions
// whose curvature is negligible against the largest.
void store_covariance(int n, const VectorXd& eigenvalues, const MatrixXd& vectors, bool badly_determined,
                      WilsonModel& model) {
  const double largest = eigenvalues(n - 1);
  VectorXd w(n);
  for (int i = 0; i < n; ++i) {
    const bool undetermined = eigenvalues(i) / largest <= kBadlyDeterminedRatio;
    w(i) = badly_determined ? (undetermined ? 1.0 : 0.0) : 1.0 / eigenvalues(i);
  }
  const MatrixXd c = vectors * w.asDiagonal() * vectors.transpose();
  model.covariance.fill(0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) model.covariance[static_cast<std::size_t>(packed_lower(i, j))] = c(i, j);
}

// An exponential that underflows at some observation leaves the scale meaningless there.
void check_scale_factors(const FitObservations& rows, const WilsonModel& model, std::ostream& err) {
  const int n_terms = rows.term_count();
  for (int row = 0; row < rows.count; ++row) {
    ModelTerms t{};
    for (int k = 0; k < n_terms && k < kMaxAnisotropyTerms; ++k)
      t[static_cast<std::size_t>(k)] = rows.term(row, k);
    if (model_factor(n_terms, model.params, t) <= 0.0) {
      err << " WARNING: poor scalefactors!\n";
      return;
    }
  }
}

}  // namespace

FitOutcome fit_scale_and_b(const FitObservations& rows, int n_params, WilsonModel& model, std::ostream& err) {
  FitOutcome outcome;
  if (n_params < kMinFitParameters || n_params > kMaxFitParameters || rows.term_count() != n_params - 1) {
    outcome.status = 1;
    return outcome;
  }
  const WilsonLikelihood likelihood(rows);
  MinimiserProblem problem;
  problem.value = [&likelihood](const VectorXd& x, double& f) { return likelihood.value(x, f) == 0; };
  problem.derivatives = [&likelihood](const VectorXd& x, VectorXd& g, MatrixXd& h) {
    double f = 0.0;
    return likelihood.value_and_derivatives(x, f, g, h) == 0;
  };
  VectorXd start = VectorXd::Constant(n_params, kStartCoefficient);
  start(0) = kStartScale;
  const MinimiserResult minimum = minimise_trust_region(problem, start, start_scale(start), fit_settings());
  outcome.minimiser_code = static_cast<int>(minimum.outcome);
  if (!minimiser_converged(minimum.outcome)) {
    outcome.status = -outcome.minimiser_code;
    return outcome;
  }

  double f = 0.0;
  VectorXd gradient;
  MatrixXd hessian;
  const int refused = likelihood.value_and_derivatives(minimum.x, f, gradient, hessian);
  if (refused != 0) {
    outcome.status = -refused;
    return outcome;
  }
  std::array<double, kCovarianceElements> packed{};
  for (int i = 0; i < n_params; ++i)
    for (int j = 0; j <= i; ++j) packed[static_cast<std::size_t>(packed_lower(i, j))] = hessian(i, j);
  VectorXd eigenvalues(n_params);
  MatrixXd vectors(n_params, n_params);
  const int eigen_code =
      symmetric_eigen(n_params, packed, {eigenvalues.data(), static_cast<std::size_t>(n_params)},
                      {vectors.data(), static_cast<std::size_t>(n_params * n_params)});
  if (eigen_code > 0) {
    outcome.status = -eigen_code - 100;
    return outcome;
  }
  if (eigenvalues(n_params - 1) <= 0.0) {
    outcome.status = 2;
    return outcome;
  }
  outcome.badly_determined = !(eigenvalues(0) / eigenvalues(n_params - 1) > kBadlyDeterminedRatio);
  store_covariance(n_params, eigenvalues, vectors, outcome.badly_determined, model);
  model.params.fill(0.0);
  for (int i = 0; i < n_params; ++i) model.params[static_cast<std::size_t>(i)] = minimum.x(i);
  check_scale_factors(rows, model, err);
  return outcome;
}

}  // namespace corvan
