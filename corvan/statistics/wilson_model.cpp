// Operations on the scale and B-factor model of the crystal's intensities.
#include "corvan/statistics/wilson_model.hpp"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

namespace corvan {

// Widens each float term to double; the entries past the class's N are zero here only because
// anisotropy_terms leaves them zero.
ModelTerms model_terms(const AnisotropyTerms& t) {
  ModelTerms terms{};
  for (std::size_t k = 0; k < terms.size(); ++k) terms[k] = t[k];
  return terms;
}

// Only t_1 is set, so with n_terms 1 the factor is exp(-params[1] * s2) / params[0].
ModelTerms isotropic_terms(float s2) {
  ModelTerms terms{};
  terms[0] = s2;
  return terms;
}

namespace {

// Keeps both loops inside the params and term arrays: a negative count gives no terms, and a count
// above kMaxAnisotropyTerms is cut to it.
int clamped_terms(int n_terms) { return std::clamp(n_terms, 0, kMaxAnisotropyTerms); }

}  // namespace

double model_factor(int n_terms, const std::array<double, kMaxAnisotropyTerms + 1>& params,
                    const ModelTerms& t) {
  // Example: n_terms 1, params[0] = 2, params[1] = 0.5 and t_1 = 4 give exponent 2 and a factor of
  // exp(-2) / 2, about 0.068.
  double exponent = 0.0;
  for (int k = 1; k <= clamped_terms(n_terms); ++k)
    exponent += params[static_cast<std::size_t>(k)] * t[static_cast<std::size_t>(k - 1)];
  return std::exp(-exponent) / params[0];
}

double relative_error(int n_terms, const std::array<double, kMaxAnisotropyTerms + 1>& params,
                      const std::array<double, kCovarianceElements>& covariance, const ModelTerms& t) {
  // n counts params[0] as well as the N terms, so it is the size of the covariance block that is
  // read.
  const int n = clamped_terms(n_terms) + 1;
  // v holds the sensitivities of the model to (params[0], params[1..N]).
  std::array<double, kMaxAnisotropyTerms + 1> v{};
  v[0] = 1.0 / (params[0] * params[0]);
  for (int k = 1; k < n; ++k) v[static_cast<std::size_t>(k)] = t[static_cast<std::size_t>(k - 1)];
  double q = 0.0;
  for (int i = 0; i < n; ++i) {
    const double vi = v[static_cast<std::size_t>(i)];
    // Each diagonal element is used once, and each off-diagonal pair twice because the packed
    // triangle stores it once; for n = 2, q = C00 v0^2 + 2 C10 v0 v1 + C11 v1^2.
    q += covariance[static_cast<std::size_t>(packed_lower(i, i))] * vi * vi;
    for (int j = 0; j < i; ++j)
      q += 2.0 * covariance[static_cast<std::size_t>(packed_lower(i, j))] * vi *
           v[static_cast<std::size_t>(j)];
  }
  // The form is non-negative for a covariance or projector; rounding must not make it a NaN.
  return std::sqrt(std::max(q, 0.0));
}

BTensorSummary b_tensor_summary(std::int32_t crystal_class,
                                const std::array<double, kMaxAnisotropyTerms + 1>& params) {
  const double p1 = params[1], p2 = params[2], p3 = params[3], p4 = params[4], p5 = params[5], p6 = params[6];
  // U such that sum p_k t_k = h^T U h; the cross terms appear twice in the quadratic form.
  double u11 = 0, u22 = 0, u33 = 0, u21 = 0, u31 = 0, u32 = 0;
  switch (crystal_class) {
    case 1:
      u11 = u22 = u33 = p1;
      break;
    case 2:
      u11 = u22 = p1;
      u33 = p2;
      break;
    case 3:
      u11 = p1;
      u22 = p2;
      u33 = p3;
      break;
    case 4:
      u11 = p1;
      u22 = p2;
      u33 = p3;
      // In the terms, p4 multiplies x*z, while h^T U h holds 2 u31 x z, so the element takes half
      // of p4.
      u31 = p4 / 2.0;
      break;
    case -4:
      u11 = p1;
      u22 = p2;
      u33 = p3;
      u21 = p4 / 2.0;
      break;
    case 6:
      u11 = p1;
      u22 = p2;
      u33 = p3;
      u21 = p4 / 2.0;
      u31 = p5 / 2.0;
      u32 = p6 / 2.0;
      break;
    // An unknown class leaves U all zero.
    default:
      break;
  }
  // Packed lower triangle by rows: (0,0), (1,0), (1,1), (2,0), (2,1), (2,2).
  const std::array<double, 6> packed{u11, u21, u22, u31, u32, u33};
  std::array<double, 9> vectors{};
  BTensorSummary summary;
  symmetric_eigen(3, packed, summary.eigen, vectors);  // a failed iteration leaves what it has
  const double c = 1.0;
  // Harmonic mean of the three principal values: for 10, 20 and 40, the reciprocals sum to 0.175,
  // their mean is about 0.0583, and b_mean is about 17.14.
  summary.b_mean = c / ((c / summary.eigen[0] + c / summary.eigen[1] + c / summary.eigen[2]) / 3.0);
  return summary;
}

Matrix3 invert_matrix3(const Matrix3& a) {
  // The cyclic indices (i+1, i+2) and (j+1, j+2) already give the signed cofactor; for example,
  // (0,1) yields a12 a20 - a10 a22, so no (-1)^(i+j) factor is needed.
  auto cofactor = [&a](int i, int j) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
    return a(i1, j1) * a(i2, j2) - a(i1, j2) * a(i2, j1);
  };
  // Expansion along row 0, computed in float.
  const float det = a(0, 0) * cofactor(0, 0) + a(0, 1) * cofactor(0, 1) + a(0, 2) * cofactor(0, 2);
  Matrix3 inverse{};
  // The inverse is the transposed cofactor matrix over the determinant.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inverse(i, j) = cofactor(j, i) / det;
  return inverse;
}

int symmetric_eigen(int n, std::span<const double> packed, std::span<double> eigenvalues,
                    std::span<double> eigenvectors) {
  Eigen::MatrixXd a(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) a(i, j) = a(j, i) = packed[static_cast<std::size_t>(packed_lower(i, j))];
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(a);
  // Returns before writing anything, so the caller's arrays keep their previous contents.
  if (solver.info() != Eigen::Success) return 1;
  for (int i = 0; i < n; ++i) {
    eigenvalues[static_cast<std::size_t>(i)] = solver.eigenvalues()(i);
    for (int j = 0; j < n; ++j)
      eigenvectors[static_cast<std::size_t>(i + n * j)] = solver.eigenvectors()(i, j);
  }
  return 0;
}

}  // namespace corvan
