// The noise model the exposure optimisation and the statistical prediction share.
#include "corvan/plan/noise_model.hpp"

#include <algorithm>
#include <cmath>

namespace corvan {

template <int Count>
IntensityBins<Count> intensity_bins() {
  // Bins reach out to 1000 times below the largest tabulated chance: ln(1000) in units of the mean.
  const float width = std::log(1000.0f) / static_cast<float>(Count);
  IntensityBins<Count> bins;
  for (int m = 1; m <= Count; ++m) {
    const auto i = static_cast<std::size_t>(m - 1);
    const float lower = static_cast<float>(m - 1) * width;
    const float upper = static_cast<float>(m) * width;
    bins.y[i] = (static_cast<float>(m) - 0.5f) * width;
    bins.y_squared[i] = bins.y[i] * bins.y[i];
    // Acentric reflections: P(I > y<I>) = exp(-y); centric: P(I < y<I>) = erf(sqrt(y/2)).
    bins.acentric[i] = std::exp(-lower) - std::exp(-upper);
    bins.centric[i] = std::erf(std::sqrt(upper / 2.0f)) - std::erf(std::sqrt(lower / 2.0f));
  }
  return bins;
}

template IntensityBins<kOptimisationBins> intensity_bins<kOptimisationBins>();
template IntensityBins<kPredictionBins> intensity_bins<kPredictionBins>();

ShellAtDistance shell_at_distance(const ExperimentRecord& experiment, const RunParameters& parameters,
                                  const TestData& test_data, float distance_px, float s2) {
  const float lambda = parameters.wavelength;
  const float p = parameters.polarisation;
  ShellAtDistance g;
  // sin 2 theta = 2 sin(theta) cos(theta) with sin(theta) = lambda d* / 2.
  g.sin_2theta = lambda * std::sqrt(s2) * std::sqrt(std::max(4.0f - lambda * lambda * s2, 0.0f)) / 2.0f;
  const float sin2_2theta = g.sin_2theta * g.sin_2theta;
  g.rho = 1.0f - (1.0f - p) * sin2_2theta / 2.0f;
  // The diffracted ray crosses distance / cos(2 theta) of air.
  const float path_mm = experiment.pixel_size * distance_px / std::sqrt(std::max(1.0f - sin2_2theta, 0.0f));
  g.tau = std::exp(-path_mm / parameters.air_length);
  const float distance_ratio = parameters.distance / distance_px;
  g.q = distance_ratio * distance_ratio;
  const float ring = g.sin_2theta / static_cast<float>(kRadialZones);
  for (int z = 1; z <= kRadialZones; ++z) {
    const float zf = static_cast<float>(z);
    const float tenths = static_cast<float>(kRadialZones);
    // Zone z spans heights (z - 1)/10 .. z/10 of the circle's radius along the spindle.
    g.lorentz(z) = (std::asin(std::min(zf / tenths, 1.0f)) - std::asin((zf - 1.0f) / tenths)) / ring;
    g.polarisation(z) = ((zf * zf - zf) + 1.0f / 3.0f) * (-(ring * ring) * p) + g.rho;
    g.reflection_width(z) = g.sin_2theta * g.lorentz(z) * test_data.mosaicity;
    g.tau_lp(z) = g.tau * g.lorentz(z) * g.polarisation(z);
    g.tau_p(z) = g.tau * g.polarisation(z);
    g.lp(z) = g.lorentz(z) * g.polarisation(z);
  }
  return g;
}

}  // namespace corvan
