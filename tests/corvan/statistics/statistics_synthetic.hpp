// Synthetic test reflections with Wilson-distributed intensities about the standard curve for a
// known scale and B tensor, for the statistics tests.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>

#include "corvan/records/run_state.hpp"
#include "corvan/statistics/standard_intensity_curve.hpp"
#include "corvan/statistics/wilson_model.hpp"
#include "corvan/symmetry/anisotropy.hpp"

namespace synthetic {

struct Crystal {
  std::int32_t crystal_class = 1;
  std::array<double, 7> params{};  // true scale and coefficients
  float s2_low = 0.012f;           // about 9 A
  float s2_high = 0.40f;           // about 1.6 A
  int count = 20000;
  std::uint32_t seed = 20240611u;
  float sigma_fraction = 0.05f;  // sigma as a fraction of the mean intensity of the reflection
  bool flat_z = false;           // all reciprocal vectors in the plane z = 0 of the crystal frame
};

// Uniform deviate in (0, 1) from the 32 bits of the generator, the same on every platform.
inline double uniform(std::mt19937& rng) { return (static_cast<double>(rng()) + 0.5) / 4294967296.0; }

// Mean intensity of a reflection under the model.
inline double model_mean(const Crystal& c, float s2, const corvan::AnisotropyTerms& t) {
  double a = 0.0;
  for (int k = 1; k <= std::abs(c.crystal_class); ++k)
    a += c.params[static_cast<std::size_t>(k)] * t[static_cast<std::size_t>(k - 1)];
  return corvan::standard_intensity_at(s2) * std::exp(-a) / c.params[0];
}

// Reciprocal vectors spread uniformly through the shell between the two resolutions (as a
// crystal's reflections are), intensities drawn from the exponential distribution about the
// model's mean: I = -mean ln(u).
inline std::unique_ptr<corvan::TestReflectionList> wilson_reflections(const Crystal& c) {
  auto list = std::make_unique<corvan::TestReflectionList>();
  std::mt19937 rng(c.seed);
  const double s_low3 = std::pow(c.s2_low, 1.5), s_high3 = std::pow(c.s2_high, 1.5);
  for (int i = 0; i < c.count; ++i) {
    const double s = std::cbrt(s_low3 + (s_high3 - s_low3) * uniform(rng));
    const double cos_polar = c.flat_z ? 0.0 : 2.0 * uniform(rng) - 1.0;
    const double azimuth = 2.0 * std::numbers::pi * uniform(rng);
    const double sin_polar = std::sqrt(1.0 - cos_polar * cos_polar);
    const std::array<float, 3> h{static_cast<float>(s * sin_polar * std::cos(azimuth)),
                                 static_cast<float>(s * sin_polar * std::sin(azimuth)),
                                 static_cast<float>(s * cos_polar)};
    corvan::TestReflection& r = list->items.emplace_back();
    r.s2 = h[0] * h[0] + h[1] * h[1] + h[2] * h[2];
    r.aniso_terms = corvan::anisotropy_terms(c.crystal_class, h);
    const double mean = model_mean(c, r.s2, r.aniso_terms);
    r.intensity = static_cast<float>(-mean * std::log(uniform(rng)));
    r.sigma = static_cast<float>(c.sigma_fraction * mean);
  }
  return list;
}

// Crystal and beam for the spindle scan: crystal frame = laboratory frame at phi = 0 and
// indices = crystal-frame coordinates, so that h of a scan point is its turned-back lab vector.
inline corvan::TestData identity_crystal(std::int32_t crystal_class) {
  corvan::TestData data{};
  data.orientation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  data.reciprocal_basis = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  data.model.crystal_class = crystal_class;
  return data;
}

}  // namespace synthetic
