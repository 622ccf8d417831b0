// How well the fitted intensity model is determined for the reflections recorded at each
// spindle angle.
#include "corvan/statistics/error_scan.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/geometry.hpp"
#include "corvan/statistics/wilson_model.hpp"
#include "corvan/symmetry/anisotropy.hpp"

namespace corvan {
namespace {

using Vector3f = common::Vec3f;

// Where the sphere of radius d* = sqrt(s2) meets the Ewald sphere, in the laboratory frame
// (y along the spindle, z along the beam): a circle at z_c = -lambda s2 / 2 of radius
// d* cos(theta), sin(theta) = lambda d* / 2.
struct CrossingCircle {
  float z_c;
  float height_step;  // one tenth of the circle's radius
};

CrossingCircle crossing_circle(float s2, float wavelength) {
  const float z_c = -0.5f * s2 * wavelength;
  // Beyond the Ewald limit 4/lambda^2 the circle shrinks to a point rather than a NaN.
  const float four_minus = std::max(4.0f - wavelength * wavelength * s2, 0.0f);
  const float radius = std::sqrt(s2) * std::sqrt(four_minus) * 0.5f;
  return {z_c, radius / static_cast<float>(kScanHeights / 2)};
}

// Heights +-0.05, +-0.15, ..., +-0.95 of the circle's radius: first the ten above, then below.
float scan_height(int v, float height_step) {
  const int half = kScanHeights / 2;
  return v <= half ? (static_cast<float>(v) - 0.5f) * height_step
                   : -(static_cast<float>(v - half) - 0.5f) * height_step;
}

struct StepSums {
  float error = 0;
  float factor = 0;
};

}  // namespace

void phi_error_scan(const WilsonModel& model, const TestData& test_data, float wavelength, float s2,
                    ErrorScan& scan) {
  const Matrix3 lab_to_indices = invert_matrix3(test_data.orientation);
  const int n_terms = std::abs(model.crystal_class);
  const float step_rad = std::numbers::pi_v<float> / static_cast<float>(kPhiSteps);
  const CrossingCircle circle = crossing_circle(s2, wavelength);

  auto add_point = [&](float x, float y, float c, float s, StepSums& sums) {
    // The lab point turned back to spindle angle 0, then to indices and the crystal frame.
    const Vector3f rotated{x * c - circle.z_c * s, y, x * s + circle.z_c * c};
    const Vector3f h =
        common::multiply(test_data.reciprocal_basis, common::multiply(lab_to_indices, rotated));
    const ModelTerms t = model_terms(anisotropy_terms(model.crystal_class, h));
    sums.error += static_cast<float>(relative_error(n_terms, model.params, model.covariance, t));
    sums.factor += static_cast<float>(model_factor(n_terms, model.params, t));
  };

  float first_mean_factor = 0.0f;
  for (int i = 1; i <= kPhiSteps; ++i) {
    const float phi = static_cast<float>(i - 1) * step_rad;
    const float c = std::cos(phi), s = std::sin(phi);
    StepSums sums;
    for (int v = 1; v <= kScanHeights; ++v) {
      const float y = scan_height(v, circle.height_step);
      // |x| so that the point lies on both spheres: x^2 + y^2 + z_c^2 = s2.
      const float x0 = -std::sqrt(std::max(s2 - y * y - circle.z_c * circle.z_c, 0.0f));
      add_point(x0, y, c, s, sums);
      add_point(-x0, y, c, s, sums);
    }
    const float points = static_cast<float>(kScanPointsPerStep);
    const float mean_factor = sums.factor / points;
    if (i == 1) first_mean_factor = mean_factor;
    scan.rel_error(i) = sums.error / points;
    scan.rel_intensity(i) = mean_factor / first_mean_factor;
  }
}

ErrorScanExtremes error_scan_extremes(const ErrorScan& scan) {
  ErrorScanExtremes extremes{scan.rel_error(1), scan.rel_error(1), 1};
  for (int i = 1; i <= kPhiSteps; ++i) {
    // An equal value later on takes over, so the last step holding the maximum is named.
    if (scan.rel_error(i) >= extremes.largest) {
      extremes.largest = scan.rel_error(i);
      extremes.phi_worst = i;
    }
    extremes.smallest = std::min(extremes.smallest, scan.rel_error(i));
  }
  return extremes;
}

}  // namespace corvan
