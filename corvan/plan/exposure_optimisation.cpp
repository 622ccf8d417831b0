// Oscillation width and rotation speed per sector that give the target I/sigma in each candidate
// shell, with the crystal's radiation damage compensated and the background kept in range.
#include "corvan/plan/exposure_optimisation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "corvan/coverage/oscillation_width.hpp"
#include "corvan/plan/image_timing.hpp"
#include "corvan/plan/noise_model.hpp"
#include "corvan/plan/sectors.hpp"

namespace corvan {

float damage_compensation(float x) {
  if (!(x > 0.0f)) return 1.0f;
  constexpr int kMaxHalvings = 200;
  constexpr double kTolerance = 0.000001;
  // (1 - x r) sqrt(r) rises from 1 - x at r = 1 to its top at r = 1/(3x).
  const double xd = x;
  auto excess = [xd](double r) { return (1.0 - xd * r) * std::sqrt(r) - 1.0; };
  double low = 1.0;
  double high = 1.0 / (3.0 * xd);
  if (high <= low || excess(high) < 0.0) return static_cast<float>(std::max(high, 1.0));
  double r = 0.5 * (low + high);
  for (int i = 0; i < kMaxHalvings; ++i) {
    r = 0.5 * (low + high);
    const double e = excess(r);
    if (std::abs(e) <= kTolerance) break;
    (e < 0.0 ? low : high) = r;
  }
  return static_cast<float>(r);
}

float snap_width(float w) {
  float nearest = kAllowedWidths.back();
  float distance = kAllowedWidths.back();
  for (const float allowed : kAllowedWidths) {
    const float d = std::abs(w - allowed);
    if (d < distance) {
      distance = d;
      nearest = allowed;
    }
  }
  return nearest;
}

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool usable_speed(float v) { return v > 0.0f && std::isfinite(v); }

// Mean intensity of one image and its background terms per unit of that intensity, for the
// 40 samples of a shell in a sector (sample p at (p), 1..40): a for the terms that grow with the
// exposure (dark signal, X-ray background), b for the read-out offset of each image.
struct SectorSamples {
  common::OneBased<float, kSamples> mean{};
  common::OneBased<float, kSamples> a{};
  common::OneBased<float, kSamples> b{};
};

SectorSamples sector_samples(const PredictedIntensities& intensities, int shell, int sector,
                             const ShellAtDistance& g, float decay) {
  SectorSamples s;
  for (int p = 1; p <= kSamples; ++p) {
    const SampleNoise noise = sample_noise(intensities, shell, p, sector, g, decay);
    s.mean(p) = noise.mean;
    s.a(p) = noise.a;
    s.b(p) = noise.b;
  }
  return s;
}

// One setting for the whole rotation: the mean intensity over the sectors, the background
// terms weighted by intensity.
SectorSamples rotation_average(const PredictedIntensities& intensities, int shell, int sectors,
                               const ShellAtDistance& g) {
  SectorSamples sum;
  std::array<float, kSamples> weight{};
  for (int i = 1; i <= sectors; ++i) {
    const SectorSamples s = sector_samples(intensities, shell, i, g, 1.0f);
    for (std::size_t p = 0; p < kSamples; ++p) {
      sum.mean[p] += s.mean[p];
      sum.a[p] += s.a[p] * s.mean[p];
      sum.b[p] += s.b[p] * s.mean[p];
      weight[p] += s.mean[p];
    }
  }
  for (std::size_t p = 0; p < kSamples; ++p) {
    sum.mean[p] /= static_cast<float>(sectors);
    sum.a[p] = weight[p] > 0.0f ? sum.a[p] / weight[p] : 0.0f;
    sum.b[p] = weight[p] > 0.0f ? sum.b[p] / weight[p] : 0.0f;
  }
  return sum;
}

// What the I/sigma of a shell depends on besides the samples.
struct ModelConstants {
  float noise_factor = 0;   // G
  float error_squared = 0;  // e^2, the detector's relative error floor squared
  float background_pixels = 0;
  float target = 0;           // T0
  float centric_weight = 0;   // gain_centric * fraction_centric of the shell
  float acentric_weight = 0;  // gain_acentric * fraction_acentric
};

struct Evaluation {
  float isigma = 0;
  float denominator = 0;
};

// Mean I/sigma of a shell in one sector as a function of the rotation speed v at full beam,
// for one oscillation width: the signal of a reflection of intensity Y<I> against its photon
// noise, the background and read-out noise of its pixels and the error floor, averaged over
// the Wilson distribution of Y and over the samples, then divided by the multiplicity gain.
class SpeedModel {
 public:
  SpeedModel(const ShellAtDistance& g, const IntensityBins<kOptimisationBins>& bins, const ModelConstants& c,
             const SectorSamples& s)
      : bins_(bins), c_(c), s_(s) {
    for (int p = 1; p <= kSamples; ++p) {
      const int z = sample_zone(p);
      lorentz_(p) = g.lorentz(z);
      reflection_width_(p) = g.reflection_width(z);
      c3_(p) = g.tau_lp(z) * c.error_squared * s.mean(p);
      weight_(p) = std::sqrt(s.mean(p) / (g.lp(z) * g.tau));
      signal_ += s.mean(p) / std::sqrt(g.tau);
    }
    for (std::size_t m = 0; m < kOptimisationBins; ++m) {
      y_squared_[m] = bins.y_squared[m];
      y_noise_[m] = bins.y[m] * c.noise_factor;
    }
  }

  float signal() const { return signal_; }
  float width() const { return width_; }

  void set_width(float w) {
    width_ = w;
    for (std::size_t p = 0; p < kSamples; ++p) {
      // Background pixels under a spot grow with the rotation the reflection is recorded over.
      const float f = (w + reflection_width_[p]) * c_.background_pixels / lorentz_[p];
      c1_[p] = s_.a[p] * f;
      c2_[p] = s_.b[p] * f / w;
    }
  }

  // Speed from the I/sigma the shell would have at a fixed denominator: Q ~ 1/sqrt(v).
  // Room for whole groups of four: the square roots then go four at a time. The bins beyond
  // the last carry no probability and are never summed.
  static constexpr std::size_t kPaddedBins = (kOptimisationBins + 3) / 4 * 4;
  using Sigmas = std::array<float, kPaddedBins>;

  // The noise of a reflection in each intensity bin, computed apart from the sums over the
  // bins so that these stay in registers across the square roots.
  Sigmas sigmas(float error_term, float background_term) const {
    Sigmas sigma;
    for (std::size_t m = 0; m < kPaddedBins; ++m)
      sigma[m] = y_squared_[m] * error_term + background_term + y_noise_[m];
    for (float& value : sigma) value = std::sqrt(value);
    return sigma;
  }

  float speed_for(float denominator) const {
    const float root = signal_ / (c_.target * denominator);
    return root * root;
  }

  // The first speed of a rotation, from the noise of signal and exposure-bound background alone.
  float first_guess() const {
    float sa = 0.0f, sc = 0.0f;
    for (std::size_t p = 0; p < kSamples; ++p) {
      float pa = 0.0f, pc = 0.0f;
      for (std::size_t m = 0; m < kOptimisationBins; ++m) {
        const float sigma = std::sqrt((bins_.y[m] + c1_[p]) * c_.noise_factor);
        pa += bins_.acentric[m] * sigma;
        pc += bins_.centric[m] * sigma;
      }
      sa += weight_[p] * pa;
      sc += weight_[p] * pc;
    }
    return speed_for(sc * c_.centric_weight + sa * c_.acentric_weight);
  }

  Evaluation evaluate(float v) const {
    float sa = 0.0f, sc = 0.0f;
    for (std::size_t p = 0; p < kSamples; ++p) {
      const float error_term = c3_[p] / v;
      const float background_term = (c2_[p] * v + c1_[p]) * c_.noise_factor;
      const Sigmas sigma = sigmas(error_term, background_term);
      float pa = 0.0f, pc = 0.0f;
      for (std::size_t m = 0; m < kOptimisationBins; ++m) {
        pa += bins_.acentric[m] * sigma[m];
        pc += bins_.centric[m] * sigma[m];
      }
      sa += weight_[p] * pa;
      sc += weight_[p] * pc;
    }
    const float denominator = sc * c_.centric_weight + sa * c_.acentric_weight;
    return {signal_ / std::sqrt(v) / denominator, denominator};
  }

  // dv/dw along the curve of constant I/sigma.
  float speed_slope(float v) const {
    const float w = width_;
    float d1a = 0.0f, d1c = 0.0f, d2a = 0.0f, d2c = 0.0f;
    for (std::size_t p = 0; p < kSamples; ++p) {
      const float error_term = c3_[p] / v;
      const float background_term = (c2_[p] * v + c1_[p]) * c_.noise_factor;
      const float h =
          (s_.a[p] - v * s_.b[p] * reflection_width_[p] / (w * w)) * c_.background_pixels / lorentz_[p];
      const float u_base = 2.0f * c2_[p] * v + c1_[p];
      const Sigmas sigma = sigmas(error_term, background_term);
      float pa1 = 0.0f, pc1 = 0.0f, pa2 = 0.0f, pc2 = 0.0f;
      for (std::size_t m = 0; m < kOptimisationBins; ++m) {
        const float inverse = c_.noise_factor / sigma[m];
        const float u = bins_.y[m] + u_base;
        pa1 += bins_.acentric[m] * inverse;
        pc1 += bins_.centric[m] * inverse;
        pa2 += bins_.acentric[m] * u * inverse;
        pc2 += bins_.centric[m] * u * inverse;
      }
      d1a += weight_[p] * h * pa1;
      d1c += weight_[p] * h * pc1;
      d2a += weight_[p] * pa2;
      d2c += weight_[p] * pc2;
    }
    return -v * (d1c * c_.centric_weight + d1a * c_.acentric_weight) /
           (d2c * c_.centric_weight + d2a * c_.acentric_weight);
  }

  // The speed that brings the mean I/sigma to the target: a first step at fixed denominator,
  // then secants in 1/Q^2, which is nearly linear in v. NaN when the search leaves the
  // positive speeds.
  float search_speed(float v) const {
    float v_previous = 0.0f, q_previous = 0.0f;
    for (int round = 1; round <= kSpeedSearchRounds; ++round) {
      if (!usable_speed(v)) return kNaN;
      const Evaluation e = evaluate(v);
      if (std::abs(e.isigma - c_.target) <= kIsigmaTolerance) return v;
      float next;
      if (round == 1) {
        next = speed_for(e.denominator);
      } else {
        const float q2 = e.isigma * e.isigma;
        const float q2_previous = q_previous * q_previous;
        const float d = q2_previous - q2;
        if (d == 0.0f) return v;
        next = std::abs(((v - v_previous) * q2_previous * q2 / d) / (c_.target * c_.target) -
                        (q2 * v - v_previous * q2_previous) / d);
      }
      v_previous = v;
      q_previous = e.isigma;
      v = next;
    }
    return usable_speed(v) ? v : kNaN;
  }

  // Whether one image of width w at speed v holds a pixel whose background reaches overload.
  bool background_overloads(float w, float v, const ShellAtDistance& g, float overload_level) const {
    for (int p = 1; p <= kSamples; ++p) {
      const float tau_p = g.tau_p(sample_zone(p));
      if ((s_.a(p) * (w / v) + s_.b(p)) * s_.mean(p) * tau_p >= overload_level) return true;
    }
    return false;
  }

 private:
  const IntensityBins<kOptimisationBins>& bins_;
  const ModelConstants& c_;
  const SectorSamples& s_;
  float signal_ = 0;  // SI: sum of the sample intensities over sqrt(tau)
  float width_ = 0;
  // Per sample, p at (p); the sums over all samples run over the arrays underneath.
  common::OneBased<float, kSamples> lorentz_{};
  common::OneBased<float, kSamples> reflection_width_{};
  common::OneBased<float, kSamples> c1_{};
  common::OneBased<float, kSamples> c2_{};
  common::OneBased<float, kSamples> c3_{};
  common::OneBased<float, kSamples> weight_{};
  std::array<float, kPaddedBins> y_squared_{};
  std::array<float, kPaddedBins> y_noise_{};
};

// Everything a candidate shell's pass needs besides the parts of the plan.
struct CandidateContext {
  const ExperimentRecord& experiment;
  const TestData& test_data;
  const RunParameters& parameters;
  const DamageTable& damage;
  const IntensityBins<kOptimisationBins>& bins;
  bool time_minimal = false;  // plan option t: per-image overheads count
  float min_width = 0;        // never below 0: a negative minimum means none
  float target_isigma = 0;
  bool single_setting = false;  // sector mode none
};

// Width and speed of one sector.
struct SectorSetting {
  float width = 0;
  float speed = 0;
};

// The width limit of the sector, or the minimal width when the limit is below it (then the
// sector will overlap).
float starting_width(const SectorLimits& sector_limits, int shell, int sector, float min_width,
                     OverlapFlag& overlap) {
  const float limit = sector_limits.width_limit(shell)(sector);
  if (min_width <= limit) {
    overlap.assign("No ");
    return limit;
  }
  overlap.assign("Yes");
  return min_width;
}

// Halves the width between the limit W and the minimal width towards the cheaper side:
// narrower while the speed it buys outweighs the cost c of the extra images.
SectorSetting search_width(SpeedModel& model, float top_width, float v, const CandidateContext& ctx) {
  float w = top_width;
  const float read_time = ctx.experiment.read_time_per_image;
  for (int n = 1;; ++n) {
    const float slope = model.speed_slope(v);
    const float cost = ctx.time_minimal ? (v / w) * (v / w) * read_time : 0.0f;
    const float step = (top_width - ctx.min_width) / std::ldexp(1.0f, n);
    if (cost <= -slope) {
      w -= step;
    } else if (w == top_width) {
      break;
    } else {
      w += step;
    }
    // The last change is below the resolution of the search: keep it with the speed found before.
    if (step < kFinestWidthStepDeg) break;
    model.set_width(w);
    const float next = model.search_speed(v);
    if (!usable_speed(next)) return {w, kNaN};
    v = next;
  }
  return {w, v};
}

// Width and full-beam speed for the target I/sigma in one sector before damage.
SectorSetting sector_setting(SpeedModel& model, float top_width, bool first_sector, float previous_speed,
                             const CandidateContext& ctx) {
  if (top_width < kFinestWidthStepDeg) {
    // Too narrow to search: later sectors keep the speed before them. The first has none to
    // keep, so its speed is searched at the finest width the search resolves.
    if (!first_sector) return {top_width, previous_speed};
    model.set_width(kFinestWidthStepDeg);
    return {top_width, model.search_speed(model.first_guess())};
  }
  model.set_width(top_width);
  const float start = first_sector ? model.first_guess() : previous_speed;
  const float v = model.search_speed(start);
  if (!usable_speed(v)) return {top_width, kNaN};
  return search_width(model, top_width, v, ctx);
}

// Builds the candidate plan of one shell; false when damage or background stops it.
bool plan_candidate(const ShellGrid& grid, const RotationFit& rotation, const SectorLimits& sector_limits,
                    const PredictedIntensities& intensities, int shell, const CandidateContext& ctx,
                    Candidates& candidates) {
  const float s2 = grid.s2_min + (static_cast<float>(shell) - 0.5f) * grid.s2_step;
  const float distance =
      edge_distance_px(shell_edge_d_star(grid, shell), ctx.parameters.wavelength, ctx.experiment);
  // A shell no flat detector can record at 10 pixels inside its edge cannot be planned.
  if (!(distance > 0.0f)) return false;
  const ShellAtDistance g = shell_at_distance(ctx.experiment, ctx.parameters, ctx.test_data, distance, s2);
  const ModelConstants constants{ctx.experiment.noise_factor,
                                 ctx.experiment.relative_error_squared,
                                 ctx.parameters.background_pixels,
                                 ctx.target_isigma,
                                 rotation.gain_centric(shell) * rotation.fraction_centric(shell),
                                 rotation.gain_acentric(shell) * rotation.fraction_acentric(shell)};
  const float end = working_end(rotation.phi_start, rotation.phi_end);
  const int sectors = ctx.single_setting ? 1 : sector_limits.sector_count;

  float top_width_all = std::numeric_limits<float>::max();
  if (ctx.single_setting) {
    for (int i = 1; i <= sector_limits.sector_count; ++i)
      top_width_all = std::min(top_width_all, starting_width(sector_limits, shell, i, ctx.min_width,
                                                             candidates.cand_overlap(shell)(i)));
  }

  float exposed_s = 0.0f;  // full-beam exposure of the crystal before this sector
  float previous_speed = 0.0f;
  for (int i = 1; i <= sectors; ++i) {
    const float top_width = ctx.single_setting ? top_width_all
                                               : starting_width(sector_limits, shell, i, ctx.min_width,
                                                                candidates.cand_overlap(shell)(i));
    const float decay = damage_factor(shell, exposed_s, ctx.damage);
    const SectorSamples samples = ctx.single_setting
                                      ? rotation_average(intensities, shell, sector_limits.sector_count, g)
                                      : sector_samples(intensities, shell, i, g, decay);
    SpeedModel model(g, ctx.bins, constants, samples);
    if (!(model.signal() > 0.0f)) return false;

    SectorSetting setting = sector_setting(model, top_width, i == 1, previous_speed, ctx);
    float v = setting.speed;
    if (!usable_speed(v)) return false;

    // Damage during the sector itself: rotate slower to make up for the mean loss.
    const float sector_end = rotation.phi_start + kSectorWidthDeg * static_cast<float>(i);
    float length = kSectorWidthDeg;
    if (ctx.single_setting) {
      length = end - rotation.phi_start;
    } else if (sector_end > end) {
      length = end + kSectorWidthDeg - sector_end;
    }
    const float exposed_after = length / v + exposed_s;
    const float loss = 1.0f - damage_factor(shell, exposed_after, ctx.damage) / decay;
    if (v <= kDamageLimitFactor * loss * length) return false;
    v /= damage_compensation(loss * length / (2.0f * v));

    if (model.background_overloads(setting.width, v, g, ctx.experiment.overload_level)) return false;

    const float width = snap_width(setting.width);
    const float exposure = width / v;
    candidates.cand_time(shell)(i) = ctx.time_minimal
                                         ? stretch_time(kSectorWidthDeg, width, exposure, ctx.experiment)
                                         : kSectorWidthDeg / v;
    candidates.cand_exposure(shell)(i) = exposure;
    candidates.cand_speed(shell)(i) = v;
    candidates.cand_width(shell)(i) = width;
    exposed_s += kSectorWidthDeg / v;
    previous_speed = v;
  }
  return true;
}

}  // namespace

Candidates optimise_exposures(const ShellGrid& grid, const RotationFit& rotation,
                              const SectorLimits& sector_limits, const PredictedIntensities& intensities,
                              const ExperimentRecord& experiment, const TestData& test_data,
                              const RunParameters& parameters, const DamageTable& damage,
                              const RunOptions& options, const CollectionTargets& targets) {
  Candidates candidates;
  const IntensityBins<kOptimisationBins> bins = intensity_bins<kOptimisationBins>();
  const CandidateContext ctx{experiment,
                             test_data,
                             parameters,
                             damage,
                             bins,
                             options.plan_option == PlanOption::minimal_time,
                             std::max(options.min_width, 0.0f),
                             targets.target_isigma,
                             options.sector_mode == SectorMode::none};
  candidates.candidate_count = 0;
  for (int shell = 1; shell <= kShells; ++shell) {
    if (!plan_candidate(grid, rotation, sector_limits, intensities, shell, ctx, candidates)) break;
    candidates.candidate_count = shell;
  }
  return candidates;
}
}  // namespace corvan
