// The detector distance of the final plan, the check of the background against the detector's
// range, and the statistics the data will have, shell by shell and overall.
#include "corvan/plan/statistical_prediction.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "corvan/coverage/oscillation_width.hpp"
#include "corvan/plan/noise_model.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

constexpr int kThresholds = static_cast<int>(kIsigmaThresholds.size());
const float kRootTwoOverPi = std::sqrt(2.0f / std::numbers::pi_v<float>);
// In single precision exp(-x) is exactly 0 from x = 103.97 on, and erf(sqrt(x)) exactly 1 from
// sqrt(x) = 3.92 on: the overload terms beyond these add nothing and are not computed.
constexpr float kExpUnderflow = 104.0f;
constexpr float kErfSaturation = 16.0f;

// Sums of one shell over the sectors of the final plan.
struct ShellSums {
  float intensity = 0;  // weighted mean single-image intensity (the I column before scaling)
  float signal = 0;     // sum of c_i I / v
  float acentric_noise = 0;
  float centric_noise = 0;
  float acentric_overload = 0;
  float centric_overload = 0;
  std::array<float, kThresholds> below{};  // reflections below each I/sigma threshold
};

// Per-shell results that the all-data row sums with volume weights.
struct ShellTotals {
  float signal = 0;
  float noise = 0;  // N, the denominator of Q
  float r_numerator = 0;
};

float ratio_or_zero(float numerator, float denominator) {
  return denominator != 0.0f ? numerator / denominator : 0.0f;
}

// sqrt(1 - g^2), the share of the noise that averaging does not remove; the gain of a shell
// seen mostly once exceeds 1, and then nothing is removed.
float unaveraged_share(float gain) { return std::sqrt(std::max(1.0f - gain * gain, 0.0f)); }

[[noreturn]] void background_out_of_range() {
  fail({common::free_line("background intensity exceeds dinamical randge of the detector!")});
}

// Everything about one zone of the shell in one sector that does not depend on the sample.
struct ZoneSetting {
  std::array<float, kOverloadPositions> share{};    // recorded share at each centre position
  std::array<float, kThresholds> acentric_limit{};  // intensity at which I/sigma = x, acentric
  std::array<float, kThresholds> centric_limit{};
  std::array<bool, kThresholds> acentric_never{};  // the error floor keeps I/sigma below x
  std::array<bool, kThresholds> centric_never{};
};

struct SectorPlan {
  float width = 0;
  float speed = 0;
  float exposure = 0;
};

class ShellPredictor {
 public:
  ShellPredictor(const ShellGrid& grid, const RotationFit& rotation, int sector_count,
                 const PredictedIntensities& intensities, const FinalPlan& final_plan,
                 const ExperimentRecord& experiment, const RunParameters& parameters,
                 const TestData& test_data, const DamageTable& damage,
                 const IntensityBins<kPredictionBins>& bins, float distance_px, int shell)
      : rotation_(rotation),
        sector_count_(sector_count),
        intensities_(intensities),
        final_plan_(final_plan),
        experiment_(experiment),
        parameters_(parameters),
        damage_(damage),
        shell_(shell),
        g_(shell_at_distance(experiment, parameters, test_data, distance_px,
                             grid.s2_min + (static_cast<float>(shell) - 0.5f) * grid.s2_step)),
        bins_(bins) {}

  ShellSums run() {
    ShellSums sums;
    float exposed_s = 0.0f;
    const FinalPlan& final_plan = final_plan_;
    for (int i = 1; i <= sector_count_; ++i) {
      SectorPlan sector;
      sector.width = final_plan.plan_width(i);
      sector.speed = final_plan.plan_speed(i);
      sector.exposure = sector.width / sector.speed;
      // Decay at the sector's middle.
      const float half_s = (final_plan.plan_end(i) - final_plan.plan_start(i)) / (2.0f * sector.speed);
      const float decay = damage_factor(shell_, exposed_s + half_s, damage_);
      exposed_s += 2.0f * half_s;
      // Each sector is scaled back to the unharmed crystal at the speed of the first, as
      // scaling the data would do: damage then shows in the noise, not in the mean.
      const float weight = sector.speed / (decay * final_plan.plan_speed(1));
      add_sector(i, sector, decay, weight, sums);
    }
    return sums;
  }

 private:
  ZoneSetting zone_setting(int zone, const SectorPlan& sector) const {
    const float w = sector.width, v = sector.speed;
    const float rz = g_.reflection_width(zone);
    ZoneSetting s;
    for (int n = 0; n < kOverloadPositions; ++n) {
      const float u = std::min(static_cast<float>(n) * w / static_cast<float>(kOverloadPositions - 1), w);
      s.share[static_cast<std::size_t>(n)] = recorded_share(u, w, rz);
    }
    const float noise_factor = experiment_.noise_factor;
    // Background and read-out of the pixels under one spot, per unit of noise factor G.
    const float pixel_noise = 4.0f * parameters_.background_pixels * (w + rz) *
                              (g_.q * g_.tau_p(zone) * parameters_.background(shell_) +
                               experiment_.read_offset_per_image * v / w + experiment_.dark_rate);
    const float counts_per_intensity = 2.0f * g_.tau_lp(zone);
    auto limits = [&](float gain, std::size_t x, std::array<float, kThresholds>& limit,
                      std::array<bool, kThresholds>& never) {
      const float g = gain * kIsigmaThresholds[x];
      const float t = (1.0f - experiment_.relative_error_squared * g * g) / v;
      never[x] = t <= 0.0f;
      if (never[x]) return;
      // I/sigma = g solved for I: the root of a quadratic in the counts of the reflection,
      // written with G multiplied through so that a noise-free detector stays finite.
      limit[x] = g *
                 (std::sqrt(noise_factor * pixel_noise * t + noise_factor * noise_factor * g * g) +
                  noise_factor * g) /
                 (counts_per_intensity * t);
    };
    for (std::size_t x = 0; x < kIsigmaThresholds.size(); ++x) {
      limits(rotation_.gain_acentric(shell_), x, s.acentric_limit, s.acentric_never);
      limits(rotation_.gain_centric(shell_), x, s.centric_limit, s.centric_never);
    }
    return s;
  }

  void add_sector(int sector_number, const SectorPlan& sector, float decay, float weight,
                  ShellSums& sums) const {
    const float w = sector.width, v = sector.speed;
    const float overload_level = experiment_.overload_level;
    const float fa = rotation_.fraction_acentric(shell_);
    const float fc = rotation_.fraction_centric(shell_);
    for (int zone = 1; zone <= kRadialZones; ++zone) {
      const ZoneSetting setting = zone_setting(zone, sector);
      const float tau_p = g_.tau_p(zone), tau_lp = g_.tau_lp(zone);
      const float spot_pixels =
          parameters_.background_pixels * (w + g_.reflection_width(zone)) / g_.lorentz(zone);
      float zone_acentric = 0.0f, zone_centric = 0.0f, zone_signal = 0.0f;
      for (int p = 1; p <= kSamples; ++p) {
        if (sample_zone(p) != zone) continue;
        const auto [mean, a, b] = sample_noise(intensities_, shell_, p, sector_number, g_, decay);
        const float background = (a * sector.exposure + b) * mean * tau_p;
        if (background >= overload_level) background_out_of_range();
        sums.intensity += weight * mean / v;
        if (!(mean > 0.0f)) continue;  // nothing is predicted here: no reflection to count

        for (std::size_t x = 0; x < kIsigmaThresholds.size(); ++x) {
          sums.below[x] +=
              (setting.acentric_never[x] ? 1.0f : 1.0f - std::exp(-setting.acentric_limit[x] / mean)) * fa;
          sums.below[x] +=
              (setting.centric_never[x] ? 1.0f
                                        : std::erf(std::sqrt(setting.centric_limit[x] / (2.0f * mean)))) *
              fc;
        }

        // Intensity that lifts the brightest pixel to overload, for each centre position. No
        // share exceeds 1, so when even the whole reflection is far too weak every term is 0.
        // Never below 0: at worst every reflection overloads, so that no share, and no
        // fraction of overloaded reflections, exceeds 1.
        const float overload_intensity =
            std::max((overload_level - background) * v / (tau_lp * parameters_.peak_ratio), 0.0f);
        if (overload_intensity / mean < kExpUnderflow) {
          float acentric_share = 0.0f, centric_share = 0.0f;
          for (const float share : setting.share) {
            const float i_o = overload_intensity / share;
            const float acentric_x = i_o / mean;
            const float centric_x = i_o / (2.0f * mean);
            if (acentric_x < kExpUnderflow) acentric_share += std::exp(-acentric_x);
            if (centric_x < kErfSaturation) centric_share += 1.0f - std::erf(std::sqrt(centric_x));
          }
          sums.acentric_overload += acentric_share / static_cast<float>(kOverloadPositions);
          sums.centric_overload += centric_share / static_cast<float>(kOverloadPositions);
        }

        // Noise of a reflection of intensity Y<I> over the Wilson distribution of Y.
        const float error_term = experiment_.relative_error_squared * tau_lp * mean / v;
        const float background_term = spot_pixels * (b * v / w + a);
        // The sigmas first, so that the sums stay in registers across the square roots.
        std::array<float, kPredictionBins> sigma;
        for (std::size_t m = 0; m < kPredictionBins; ++m)
          sigma[m] =
              bins_.y_squared[m] * error_term + (background_term + bins_.y[m]) * experiment_.noise_factor;
        for (float& value : sigma) value = std::sqrt(value);
        float pa = 0.0f, pc = 0.0f;
        for (std::size_t m = 0; m < kPredictionBins; ++m) {
          pa += bins_.acentric[m] * sigma[m];
          pc += bins_.centric[m] * sigma[m];
        }
        const float root = std::sqrt(g_.tau * mean / v);
        zone_acentric += root * pa;
        zone_centric += root * pc;
        zone_signal += mean / v;
      }
      const float scale = weight / std::sqrt(g_.lp(zone) * g_.tau);
      sums.signal += weight * zone_signal;
      sums.acentric_noise += scale * zone_acentric;
      sums.centric_noise += scale * zone_centric;
    }
  }

  const RotationFit& rotation_;
  int sector_count_;
  const PredictedIntensities& intensities_;
  const FinalPlan& final_plan_;
  const ExperimentRecord& experiment_;
  const RunParameters& parameters_;
  const DamageTable& damage_;
  int shell_;
  ShellAtDistance g_;
  const IntensityBins<kPredictionBins>& bins_;
};

// Row `row` (a shell 1..50, or the all-data row) of the column of threshold x (0..5).
void set_threshold(ShellPrediction& table, int x, int row, float value) {
  PerPredictionRow<float>* columns[kThresholds] = {&table.below_1, &table.below_2,  &table.below_3,
                                                   &table.below_5, &table.below_10, &table.below_20};
  (*columns[x])(row) = value;
}

float threshold(const ShellPrediction& table, int x, int row) {
  const PerPredictionRow<float>* columns[kThresholds] = {&table.below_1, &table.below_2,  &table.below_3,
                                                         &table.below_5, &table.below_10, &table.below_20};
  return (*columns[x])(row);
}

ShellTotals finish_shell(const RotationFit& rotation, int sector_count, int shell, ShellSums sums,
                         const RunParameters& parameters, ShellPrediction& table) {
  const float fa = rotation.fraction_acentric(shell), fc = rotation.fraction_centric(shell);
  const float ga = rotation.gain_acentric(shell), gc = rotation.gain_centric(shell);
  const float samples = static_cast<float>(kSamples * sector_count);
  sums.acentric_noise *= fa;
  sums.centric_noise *= fc;
  ShellTotals totals;
  totals.signal = sums.signal;
  totals.noise = gc * sums.centric_noise + ga * sums.acentric_noise;
  totals.r_numerator = unaveraged_share(gc) * sums.centric_noise + unaveraged_share(ga) * sums.acentric_noise;
  table.i_over_sigma(shell) = ratio_or_zero(totals.signal, totals.noise);
  table.r_factor(shell) = kRootTwoOverPi * ratio_or_zero(totals.r_numerator, totals.signal);
  table.overload_fraction(shell) = (sums.centric_overload * fc + sums.acentric_overload * fa) / samples;
  for (int x = 0; x < kThresholds; ++x)
    set_threshold(table, x, shell, sums.below[static_cast<std::size_t>(x)] / samples);
  table.mean_intensity(shell) =
      sums.intensity / samples / (static_cast<float>(parameters.read_count) * parameters.gain);
  return totals;
}

// Reciprocal-space volume of each shell (up to the common factor 4 pi / 3).
PerShell<float> shell_volumes(const ShellGrid& grid) {
  PerShell<float> volume{};
  float inner = std::sqrt(grid.s2_min);
  for (int j = 1; j <= kShells; ++j) {
    const float outer = std::sqrt(grid.s2_min + static_cast<float>(j) * grid.s2_step);
    volume(j) = outer * outer * outer - inner * inner * inner;
    inner = outer;
  }
  return volume;
}

void all_data_row(const RotationFit& rotation, const PerShell<float>& volume,
                  const PerShell<ShellTotals>& totals, int shells, StatisticalPrediction& prediction) {
  ShellPrediction& table = prediction.shells;
  constexpr int all = kAllDataRow;
  float v_sum = 0, i_sum = 0, o_sum = 0, signal_sum = 0, noise_sum = 0, r_sum = 0, completeness = 0,
        redundancy = 0;
  std::array<float, kThresholds> below{};
  for (int j = 1; j <= shells; ++j) {
    const float v = volume(j);
    v_sum += v;
    i_sum += v * table.mean_intensity(j);
    o_sum += v * table.overload_fraction(j);
    signal_sum += v * totals(j).signal;
    noise_sum += v * totals(j).noise;
    r_sum += v * totals(j).r_numerator;
    completeness += v * rotation.shell_completeness(j);
    redundancy += v * rotation.shell_redundancy(j);
    for (int x = 0; x < kThresholds; ++x) below[static_cast<std::size_t>(x)] += v * threshold(table, x, j);
  }
  table.mean_intensity(all) = ratio_or_zero(i_sum, v_sum);
  table.overload_fraction(all) = ratio_or_zero(o_sum, v_sum);
  for (int x = 0; x < kThresholds; ++x)
    set_threshold(table, x, all, 100.0f * ratio_or_zero(below[static_cast<std::size_t>(x)], v_sum));
  table.i_over_sigma(all) = ratio_or_zero(signal_sum, noise_sum);
  table.r_factor(all) = kRootTwoOverPi * ratio_or_zero(r_sum, signal_sum);
  prediction.plan_completeness = ratio_or_zero(completeness, v_sum);
  prediction.plan_redundancy = ratio_or_zero(redundancy, v_sum);
}

}  // namespace

float recorded_share(float u, float width, float reflection_width) {
  const float rz = reflection_width;
  if (!(rz > 0.0f)) return u > 0.0f && u < width ? 1.0f : 0.5f;
  const float rz2 = rz * rz;
  // Part on the near side of the centre that falls into the image, then the far side.
  const float near = u < rz / 2.0f ? 2.0f * u * (rz - u) / rz2 : 0.5f;
  const float rest = width - u;
  const float far = width < rz / 2.0f + u ? 2.0f * rest * (rz - rest) / rz2 : 0.5f;
  return near + far;
}

StatisticalPrediction predict_statistics(const ShellGrid& grid, const RotationFit& rotation,
                                         const SectorLimits& sector_limits,
                                         const PredictedIntensities& intensities, const FinalPlan& final_plan,
                                         const TestData& test_data, const RunParameters& parameters,
                                         const ExperimentRecord& experiment, const DamageTable& damage) {
  StatisticalPrediction prediction;
  const PerShell<float> volume = shell_volumes(grid);
  const int chosen = final_plan.chosen_shell;
  prediction.distance_px =
      edge_distance_px(shell_edge_d_star(grid, chosen), parameters.wavelength, experiment);
  PerShell<ShellTotals> totals{};
  const IntensityBins<kPredictionBins> bins = intensity_bins<kPredictionBins>();
  for (int j = 1; j <= chosen; ++j) {
    ShellPredictor predictor(grid, rotation, sector_limits.sector_count, intensities, final_plan, experiment,
                             parameters, test_data, damage, bins, prediction.distance_px, j);
    totals(j) =
        finish_shell(rotation, sector_limits.sector_count, j, predictor.run(), parameters, prediction.shells);
  }
  all_data_row(rotation, volume, totals, chosen, prediction);
  return prediction;
}

}  // namespace corvan
