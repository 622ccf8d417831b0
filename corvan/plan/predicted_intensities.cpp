// Predicted single-image intensities per shell and 5 degree sector, from the fitted intensity model.
#include "corvan/plan/predicted_intensities.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/geometry.hpp"
#include "corvan/plan/sectors.hpp"
#include "corvan/statistics/standard_intensity_curve.hpp"
#include "corvan/statistics/wilson_model.hpp"
#include "corvan/symmetry/anisotropy.hpp"

namespace corvan {
namespace {

constexpr float kHalfSectorDeg = kSectorWidthDeg / 2.0f;
constexpr float kRadPerDeg = common::kRadiansPerDegree<float>;
constexpr int kHeights = kSamples / 2;  // 20 heights along the spindle, two points each

using Vector3f = common::Vec3f;

// Where the sphere of radius sqrt(s2) meets the Ewald sphere: the circle at height
// z = lambda s2 / 2 along the beam, sampled at 20 heights y along the spindle, a tenth of its
// radius d* cos(theta) apart (sin theta = lambda d* / 2).
struct EwaldCircle {
  float z = 0;
  float height_step = 0;
};

EwaldCircle ewald_circle(float s2, float wavelength) {
  const float s = std::sqrt(s2);
  // Beyond the Ewald limit 4/lambda^2 the circle shrinks to a point rather than a NaN.
  const float four_minus = std::max(4.0f - wavelength * wavelength * s2, 0.0f);
  return {wavelength * s2 / 2.0f, s * std::sqrt(four_minus) / 2.0f / static_cast<float>(kRadialZones)};
}

// Height of index j (1..20): +0.5, +1.5, ..., +9.5 steps, then -0.5, ..., -9.5 steps.
float sample_height(int j, float step) {
  return j <= kRadialZones ? (static_cast<float>(j) - 0.5f) * step : -(static_cast<float>(j) - 10.5f) * step;
}

// The model terms of the 40 samples of 1/d^2 = s2 at spindle angle theta: each point of the
// circle is turned back to spindle angle 0, taken to indices and on to the crystal frame.
class EwaldSampler {
 public:
  EwaldSampler(const TestData& test_data, float wavelength)
      : lab_to_indices_(invert_matrix3(test_data.orientation)),
        basis_(test_data.reciprocal_basis),
        crystal_class_(test_data.model.crystal_class),
        wavelength_(wavelength) {}

  // Samples 2j - 1 and 2j are the two points at height index j.
  common::OneBased<ModelTerms, kSamples> terms(float s2, float theta_deg) const {
    const EwaldCircle circle = ewald_circle(s2, wavelength_);
    const float theta = theta_deg * kRadPerDeg;
    const float c = std::cos(theta), s = std::sin(theta);
    common::OneBased<ModelTerms, kSamples> out{};
    for (int j = 1; j <= kHeights; ++j) {
      const float y = sample_height(j, circle.height_step);
      // x^2 + y^2 + z^2 = s2 puts the point on both spheres.
      const float x = std::sqrt(std::max(s2 - y * y - circle.z * circle.z, 0.0f));
      out(2 * j - 1) = point_terms(x, y, circle.z, c, s);
      out(2 * j) = point_terms(-x, y, circle.z, c, s);
    }
    return out;
  }

 private:
  ModelTerms point_terms(float x, float y, float z, float c, float s) const {
    const Vector3f turned{x * c - z * s, y, x * s + z * c};
    const Vector3f h = common::multiply(basis_, common::multiply(lab_to_indices_, turned));
    return model_terms(anisotropy_terms(crystal_class_, h));
  }

  Matrix3 lab_to_indices_;
  Matrix3 basis_;
  std::int32_t crystal_class_;
  float wavelength_;
};

float sector_middle_deg(float phi_start, int m) {
  return phi_start + kHalfSectorDeg + kSectorWidthDeg * static_cast<float>(m - 1);
}

// Per-image constants that every sample of a shell is compared with.
struct NoiseRates {
  float background = 0;  // per pixel per second in this shell
  float dark = 0;
  float read = 0;  // read offset per image
};

// value / intensity, or 0 where no intensity is predicted (such a sample is never measured).
float per_intensity(float value, float intensity) { return intensity > 0.0f ? value / intensity : 0.0f; }

}  // namespace

int predicted_sector_count(float phi_start, float phi_end) {
  const float end = working_end(phi_start, phi_end);
  int m = 1;
  while (m < kSectors && sector_middle_deg(phi_start, m) < end - kHalfSectorDeg) ++m;
  return m;
}

PredictedIntensities predict_intensities(const TestData& test_data, const RunParameters& parameters,
                                         const ExperimentRecord& experiment, const ShellGrid& grid,
                                         const RotationFit& rotation, const SectorLimits& sector_limits) {
  PredictedIntensities intensities;
  const WilsonModel& model = test_data.model;
  const int n_terms = std::abs(model.crystal_class);
  const EwaldSampler sampler(test_data, parameters.wavelength);
  const int sectors = predicted_sector_count(rotation.phi_start, rotation.phi_end);
  // The sector walk of the plan steps is the same rule reckoned from the sector ends; should
  // rounding give it one sector more, that sector is predicted too (outside the mean error).
  const int filled = std::min(std::max(sectors, sector_limits.sector_count), kSectors);
  for (ShellSampleSectorTable* table :
       {&intensities.pred_intensity, &intensities.pred_intensity_high, &intensities.ratio_bkg,
        &intensities.ratio_dark, &intensities.ratio_read, &intensities.ratio_bkg_high,
        &intensities.ratio_dark_high, &intensities.ratio_read_high})
    *table = ShellSampleSectorTable(filled);

  for (int shell = 1; shell <= kShells; ++shell) {
    const float s2 = grid.s2_min + (static_cast<float>(shell) - 0.5f) * grid.s2_step;
    // The test image's rotation speed and gain turn the model into counts of one image.
    const float curve = parameters.test_speed * parameters.gain * standard_intensity_at(s2);
    const NoiseRates rates{parameters.background(shell), experiment.dark_rate,
                           experiment.read_offset_per_image};
    float error_over_sectors = 0.0f;
    for (int sector = 1; sector <= filled; ++sector) {
      const auto terms = sampler.terms(s2, sector_middle_deg(rotation.phi_start, sector));
      float error_sum = 0.0f;
      for (int p = 1; p <= kSamples; ++p) {
        const float g = static_cast<float>(model_factor(n_terms, model.params, terms(p)));
        const float sigma =
            static_cast<float>(relative_error(n_terms, model.params, model.covariance, terms(p)));
        const float intensity = curve * g;
        const float high = intensity * (1.0f + sigma);
        intensities.pred_intensity(shell)(p)(sector) = intensity;
        intensities.pred_intensity_high(shell)(p)(sector) = high;
        intensities.ratio_bkg(shell)(p)(sector) = per_intensity(rates.background, intensity);
        intensities.ratio_dark(shell)(p)(sector) = per_intensity(rates.dark, intensity);
        intensities.ratio_read(shell)(p)(sector) = per_intensity(rates.read, intensity);
        intensities.ratio_bkg_high(shell)(p)(sector) = per_intensity(rates.background, high);
        intensities.ratio_dark_high(shell)(p)(sector) = per_intensity(rates.dark, high);
        intensities.ratio_read_high(shell)(p)(sector) = per_intensity(rates.read, high);
        error_sum += sigma;
      }
      intensities.model_error(shell)(sector) = error_sum / static_cast<float>(kSamples);
      if (sector <= sectors) error_over_sectors += intensities.model_error(shell)(sector);
    }
    intensities.mean_model_error(shell) = error_over_sectors / static_cast<float>(sectors);
  }
  return intensities;
}

float mean_model_error_at(const TestData& test_data, const RunParameters& parameters,
                          const RotationFit& rotation, float s2) {
  const WilsonModel& model = test_data.model;
  const int n_terms = std::abs(model.crystal_class);
  const EwaldSampler sampler(test_data, parameters.wavelength);
  const float end = working_end(rotation.phi_start, rotation.phi_end);
  float error_sum = 0.0f;
  int angles = 0;
  // The walk includes the first middle beyond end - 2.5: a range of 10 degrees gives 3 angles.
  for (int m = 1;; ++m) {
    const float theta = sector_middle_deg(rotation.phi_start, m);
    for (const ModelTerms& t : sampler.terms(s2, theta))
      error_sum += static_cast<float>(relative_error(n_terms, model.params, model.covariance, t));
    ++angles;
    if (theta > end - kHalfSectorDeg || angles > kSectors) break;
  }
  return error_sum / static_cast<float>(kSamples * angles);
}

}  // namespace corvan
