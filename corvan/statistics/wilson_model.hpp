// Operations on the scale and B-factor model of the crystal's intensities.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "corvan/records/run_state.hpp"
#include "corvan/symmetry/anisotropy.hpp"

namespace corvan {

// Model terms t_1..t_N at indices 0..N-1, in the double precision of the model operations.
using ModelTerms = std::array<double, kMaxAnisotropyTerms>;

ModelTerms model_terms(const AnisotropyTerms& t);
// The single term of the isotropic model, 1/d^2.
ModelTerms isotropic_terms(float s2);

// Index of element (row, col), row >= col, both from 0, in a symmetric matrix stored as its
// lower triangle by rows.
constexpr int packed_lower(int row, int col) { return row * (row + 1) / 2 + col; }
constexpr int packed_size(int n) { return n * (n + 1) / 2; }

// Relative mean intensity of a reflection: exp(-sum params[k] t_k) / params[0].
double model_factor(int n_terms, const std::array<double, kMaxAnisotropyTerms + 1>& params,
                    const ModelTerms& t);

// Relative error of the model for a reflection, sqrt(v^T C v) with v = (1/params[0]^2, t_1..t_N)
// and C the packed (N+1) x (N+1) covariance.
double relative_error(int n_terms, const std::array<double, kMaxAnisotropyTerms + 1>& params,
                      const std::array<double, kCovarianceElements>& covariance, const ModelTerms& t);

// The B tensor by its principal values (ascending) and their harmonic mean.
struct BTensorSummary {
  double b_mean = 0;
  std::array<double, 3> eigen{};
};
BTensorSummary b_tensor_summary(std::int32_t crystal_class,
                                const std::array<double, kMaxAnisotropyTerms + 1>& params);

// Inverse of a 3 x 3 matrix (column by column) by cofactors over the determinant.
Matrix3 invert_matrix3(const Matrix3& a);

// Eigenvalues (ascending) and orthonormal eigenvectors (column j for eigenvalue j, stored
// column by column) of a symmetric n x n matrix given as its packed lower triangle. Returns 0,
// or a positive code when the iteration does not converge.
int symmetric_eigen(int n, std::span<const double> packed, std::span<double> eigenvalues,
                    std::span<double> eigenvectors);

}  // namespace corvan
