// The noise model the exposure optimisation and the statistical prediction share: the zones of
// the samples on the Ewald circle, the geometry of a shell at a detector distance, the background of
// a sample per unit of its intensity, and the Wilson distribution of intensities in bins.
#pragma once

#include <array>

#include "common/one_based.hpp"
#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

constexpr int kRadialZones = 10;  // zones of the Ewald circle by height along the spindle
constexpr int kSamplesPerZone = kSamples / kRadialZones;

// Per radial zone, counted from 1: a(z) is zone z (1..10).
template <typename T>
using PerZone = common::OneBased<T, kRadialZones>;

// Radial zone (1..10) of sample p (1..40): samples 2j - 1 and 2j lie at height index j
// (1..20); heights j and j + 10 mirror each other about the beam plane.
constexpr int sample_zone(int p) {
  const int j = (p + 1) / 2;
  return j <= kRadialZones ? j : j - kRadialZones;
}

// Geometry of a shell at one detector distance: Lorentz weight, polarisation and reflection
// width per radial zone of the Ewald circle (zone z at a(z), 1..10), air transmission and the
// inverse-square factor against the test image's distance.
struct ShellAtDistance {
  float sin_2theta = 0;
  float rho = 0;  // polarisation factor at the circle's equator
  float tau = 0;  // air transmission
  float q = 0;    // (test distance / distance)^2
  PerZone<float> lorentz{};
  PerZone<float> polarisation{};
  PerZone<float> reflection_width{};  // degrees of rotation
  PerZone<float> tau_lp{};            // tau L P
  PerZone<float> tau_p{};             // tau P
  PerZone<float> lp{};                // L P
};

ShellAtDistance shell_at_distance(const ExperimentRecord& experiment, const RunParameters& parameters,
                                  const TestData& test_data, float distance_px, float s2);

// The noise model of sample p (1..40) of a shell in a sector after the damage `decay`: the
// mean intensity, and per unit of it the background that grows with the exposure (dark signal
// and X-ray background, a) and the one that does not (read-out, b). The optimisation and the
// prediction both count noise with it.
struct SampleNoise {
  float mean = 0;
  float a = 0;
  float b = 0;
};

inline SampleNoise sample_noise(const PredictedIntensities& intensities, int shell, int p, int sector,
                                const ShellAtDistance& g, float decay) {
  const float tau_p = g.tau_p(sample_zone(p));
  return {intensities.pred_intensity(shell)(p)(sector)*decay,
          intensities.ratio_dark(shell)(p)(sector) / decay / tau_p +
              intensities.ratio_bkg(shell)(p)(sector) / decay * g.q,
          intensities.ratio_read(shell)(p)(sector) / decay / tau_p};
}

// Intensities of one shell in bins of the Wilson distribution, in units of the mean: bin m
// covers ln(1000)/count, Y the bin's middle, Pa and Pc the chance of an acentric and of a
// centric reflection to fall into it.
template <int Count>
struct IntensityBins {
  std::array<float, Count> y{};
  std::array<float, Count> y_squared{};
  std::array<float, Count> acentric{};
  std::array<float, Count> centric{};
};

// The bins the exposure optimisation averages over, and the finer ones of the prediction.
constexpr int kOptimisationBins = 50;
constexpr int kPredictionBins = 100;

// Made for the two bin counts above only.
template <int Count>
IntensityBins<Count> intensity_bins();

}  // namespace corvan
