// The resolution that the maximal allowed total time buys, with its uncertainty.
#include "corvan/plan/resolution_for_time.hpp"

#include <cmath>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "corvan/plan/predicted_intensities.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

// The total of candidate shell i that is compared with the allowed time.
float candidate_total(const WedgePlan& wedges, int shell, bool time_minimal) {
  return time_minimal ? wedges.total_time(shell) : wedges.total_exposure(shell);
}

[[noreturn]] void no_candidate_fits() {
  fail({common::free_line("***any data cannot be measured for the given time! ")});
}

PerShell<float> shell_middles(const ShellGrid& grid) {
  PerShell<float> x{};
  for (int i = 1; i <= kShells; ++i) x(i) = (static_cast<float>(i) - 0.5f) * grid.s2_step + grid.s2_min;
  return x;
}

float outer_d(const ShellGrid& grid, int shell) {
  return 1.0f / std::sqrt(grid.s2_min + static_cast<float>(shell) * grid.s2_step);
}

// Every shell fits: the exposure totals, exponential in 1/d^2, are followed beyond the grid
// to where the exposure reaches the allowed time less the overheads.
ResolutionForTime extrapolate_beyond_grid(const ShellGrid& grid, const RotationFit& rotation,
                                          const WedgePlan& wedges, float allowed, float overhead,
                                          const TestData& test_data, const RunParameters& parameters) {
  ResolutionForTime limit;
  const PerShell<float> x = shell_middles(grid);
  const ExponentialFit fit = fit_exponential(kShells, wedges.total_exposure, x);
  float d = kFinestExtrapolatedD;
  if (fit.b > 0.0f) {
    const float s2_reached = std::log((allowed - overhead) / fit.a) / fit.b;
    // A fit that puts the allowed time below its own curve's start promises no more than the
    // grid's outer shell, which the totals show is affordable.
    d = s2_reached > 0.0f && std::isfinite(s2_reached) ? 1.0f / std::sqrt(s2_reached)
                                                       : outer_d(grid, kShells);
  }
  // Every shell fits, so the grid's outer shell is affordable: a fit that bends above the last
  // totals must not promise less, or a little more allowed time would cost resolution.
  d = std::min(d, outer_d(grid, kShells));
  // Exposures that do not grow with resolution put no limit of their own: the finest is taken.
  d = std::max(d, kFinestExtrapolatedD);
  limit.resolution_limit = d;
  if (!(fit.b > 0.0f)) {
    limit.resolution_limit_error = d * d * grid.s2_step;
    return limit;
  }
  const float sigma = mean_model_error_at(test_data, parameters, rotation, 1.0f / (d * d));
  const float model_term = 2.0f * sigma * allowed;
  limit.resolution_limit_error =
      d * d * d * std::sqrt(model_term * model_term + fit.rms * fit.rms) / (allowed * fit.b);
  return limit;
}

}  // namespace

ExponentialFit fit_exponential(int count, std::span<const float> y, std::span<const float> x) {
  float sx = 0.0f, sy = 0.0f, sxy = 0.0f, sxx = 0.0f;
  for (int i = 0; i < count; ++i) {
    const auto n = static_cast<std::size_t>(i);
    const float ln_y = std::log(y[n]);
    sx += x[n];
    sy += ln_y;
    sxy += x[n] * ln_y;
    sxx += x[n] * x[n];
  }
  const float c = static_cast<float>(count);
  ExponentialFit fit;
  fit.b = (sxy - sx * sy / c) / (sxx - sx * sx / c);
  fit.a = std::exp((sy - fit.b * sx) / c);
  float squares = 0.0f;
  for (int i = 0; i < count; ++i) {
    const auto n = static_cast<std::size_t>(i);
    const float deviation = y[n] - fit.a * std::exp(fit.b * x[n]);
    squares += deviation * deviation;
  }
  fit.rms = std::sqrt(squares / (c - 1.0f));
  return fit;
}

ResolutionForTime resolution_for_time(const ShellGrid& grid, const RotationFit& rotation,
                                      const PredictedIntensities& intensities, const WedgePlan& wedges,
                                      const CollectionLimits& limits, const RunOptions& options,
                                      const TestData& test_data, const RunParameters& parameters) {
  ResolutionForTime limit;
  const int n = wedges.candidates.candidate_count;
  // Without a single candidate there is no total to look at.
  if (n < 1) no_candidate_fits();
  const bool time_minimal = options.plan_option == PlanOption::minimal_time;
  const float allowed = limits.max_total_time;
  // The per-image overheads of the last candidate, which the extrapolation carries along.
  const float overhead =
      time_minimal ? wedges.total_time(n) - wedges.total_exposure(n) * wedges.slowdown(n) : 0.0f;

  if (n == kShells && candidate_total(wedges, n, time_minimal) < allowed) {
    return extrapolate_beyond_grid(grid, rotation, wedges, allowed, overhead, test_data, parameters);
  }

  int reached = 0;
  for (int i = 1; i <= n; ++i)
    if (candidate_total(wedges, i, time_minimal) <= allowed) reached = i;
  if (reached == 0) no_candidate_fits();
  const float d = outer_d(grid, reached);
  limit.resolution_limit = d;
  const float grid_term = grid.s2_step * d * d;
  if (n < 3) {
    limit.resolution_limit_error = grid_term;
    return limit;
  }
  const ExponentialFit fit = fit_exponential(n, wedges.total_exposure, shell_middles(grid));
  // Totals that do not change with resolution say nothing about the model's share.
  const float model_term =
      fit.b != 0.0f ? 2.0f * intensities.mean_model_error(reached) * d * d * d / fit.b : 0.0f;
  limit.resolution_limit_error = std::sqrt(model_term * model_term + grid_term * grid_term);
  return limit;
}

}  // namespace corvan
