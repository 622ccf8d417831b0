// The resolution that the maximal allowed total time buys, with its uncertainty.
#pragma once

#include <span>

#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// Finest resolution the extrapolation beyond the shell grid may promise (A).
constexpr float kFinestExtrapolatedD = 0.9f;

// y ~ a exp(b x) by least squares on ln y, with the rms deviation of y from the curve.
struct ExponentialFit {
  float a = 0;
  float b = 0;
  float rms = 0;
};

// Fits the first `count` points (count >= 2; every y positive).
ExponentialFit fit_exponential(int count, std::span<const float> y, std::span<const float> x);

// The step: resolution_limit and resolution_limit_error. Ends the run when no candidate
// plan fits into max_total_time.
ResolutionForTime resolution_for_time(const ShellGrid& grid, const RotationFit& rotation,
                                      const PredictedIntensities& intensities, const WedgePlan& wedges,
                                      const CollectionLimits& limits, const RunOptions& options,
                                      const TestData& test_data, const RunParameters& parameters);

}  // namespace corvan
