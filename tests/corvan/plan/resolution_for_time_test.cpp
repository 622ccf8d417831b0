// Resolution bought by the allowed time: the exponential fit, the extrapolation beyond the grid,
// the choice within it and its error, and the run's end when nothing fits.
#include "corvan/plan/resolution_for_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "common/run_stop.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace {

using namespace corvan;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kA = 10.0f;  // exposure totals a exp(b s2)
constexpr float kB = 20.0f;
constexpr float kSigma = 0.05f;  // relative model error everywhere

struct Candidates {
  TestData test_data;
  RunParameters parameters;
  CollectionLimits limits;
  RunOptions options;
  std::unique_ptr<PlanResult> plan = std::make_unique<PlanResult>();

  explicit Candidates(int candidates) {
    test_data.reciprocal_basis = reciprocal_basis_from_cell(50.0f, 50.0f, 50.0f, kPi / 2, kPi / 2, kPi / 2);
    test_data.orientation = test_data.reciprocal_basis;
    test_data.model.crystal_class = 1;
    test_data.model.params = {2.0, 10.0, 0, 0, 0, 0, 0};
    // Only C11: the relative error is sqrt(C11) / params[0]^2 at every reflection.
    test_data.model.covariance[0] = (kSigma * 4.0) * (kSigma * 4.0);
    parameters.wavelength = 1.0f;
    options.plan_option = corvan::PlanOption::minimal_dose;
    PlanResult& p = *plan;
    p.rotation.phi_start = 0.0f;
    p.rotation.phi_end = 90.0f;
    p.grid.s2_min = 1.0f / 144.0f;
    p.grid.s2_step = 0.005f;
    p.wedges.candidates.candidate_count = candidates;
    for (int j = 1; j <= kShells; ++j) {
      const float x = p.grid.s2_min + (static_cast<float>(j) - 0.5f) * p.grid.s2_step;
      p.wedges.total_exposure(j) = kA * std::exp(kB * x);
      p.wedges.total_time(j) = p.wedges.total_exposure(j);
      p.wedges.slowdown(j) = 1.0f;
      p.intensities.mean_model_error(j) = kSigma;
    }
  }

  void run() {
    plan->resolution = resolution_for_time(plan->grid, plan->rotation, plan->intensities, plan->wedges,
                                           limits, options, test_data, parameters);
  }
  float outer_d(int shell) const {
    return 1.0f / std::sqrt(plan->grid.s2_min + static_cast<float>(shell) * plan->grid.s2_step);
  }
};

std::vector<std::string> stop_lines(Candidates& s) {
  try {
    s.run();
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.exit_status, 1);
    EXPECT_EQ(stop.stream, common::Stream::standard_error);
    return stop.lines;
  }
  ADD_FAILURE() << "the step returned";
  return {};
}

TEST(FitExponential, LeastSquaresOnTheLogarithm) {
  const float y[] = {1.0f, 2.0f, 8.0f};
  const float x[] = {0.0f, 1.0f, 2.0f};
  const ExponentialFit fit = fit_exponential(3, y, x);
  EXPECT_NEAR(fit.a, 0.8908987f, 1e-5f);
  EXPECT_NEAR(fit.b, 1.0397208f, 1e-5f);
  EXPECT_NEAR(fit.rms, 0.7224738f, 1e-5f);
  const float exact[] = {3.0f, 3.0f * std::exp(0.5f), 3.0f * std::exp(1.0f), 3.0f * std::exp(1.5f)};
  const float at[] = {0.0f, 0.25f, 0.5f, 0.75f};
  const ExponentialFit e = fit_exponential(4, exact, at);
  EXPECT_NEAR(e.a, 3.0f, 1e-5f);
  EXPECT_NEAR(e.b, 2.0f, 1e-5f);
  EXPECT_NEAR(e.rms, 0.0f, 1e-5f);
}

TEST(ResolutionForTime, EveryShellFitsSoTheTotalsAreFollowedBeyondTheGrid) {
  Candidates s(kShells);
  const float allowed = 20000.0f;  // above the last total, 10 e^{20 x 0.2545} = 1640
  s.limits.max_total_time = allowed;
  s.run();
  const float d = 1.0f / std::sqrt(std::log(allowed / kA) / kB);
  EXPECT_NEAR(s.plan->resolution.resolution_limit, d, 1e-4f);
  EXPECT_LT(s.plan->resolution.resolution_limit, s.outer_d(kShells));
  // d^3 sqrt((2 sigma T)^2 + rms^2) / (T b), the fit being exact.
  EXPECT_NEAR(s.plan->resolution.resolution_limit_error, d * d * d * 2.0f * kSigma / kB, 1e-4f);
}

TEST(ResolutionForTime, TheExtrapolationStopsAt0Point9) {
  Candidates s(kShells);
  s.limits.max_total_time = 1.0e30f;
  s.run();
  EXPECT_FLOAT_EQ(s.plan->resolution.resolution_limit, 0.9f);
}

TEST(ResolutionForTime, WithTimeMinimalTheOverheadsComeOffTheAllowedTime) {
  Candidates s(kShells);
  s.options.plan_option = corvan::PlanOption::minimal_time;
  for (int k = 0; k < kShells; ++k) {
    s.plan->wedges.slowdown[static_cast<std::size_t>(k)] = 1.5f;
    s.plan->wedges.total_time[static_cast<std::size_t>(k)] =
        1.5f * s.plan->wedges.total_exposure[static_cast<std::size_t>(k)] + 500.0f;
  }
  const float allowed = 20000.0f;
  s.limits.max_total_time = allowed;
  s.run();
  // The fit follows the exposure totals; the overheads of the last candidate are taken off.
  const float overhead = s.plan->wedges.total_time[49] - 1.5f * s.plan->wedges.total_exposure[49];
  EXPECT_NEAR(s.plan->resolution.resolution_limit, 1.0f / std::sqrt(std::log((allowed - overhead) / kA) / kB),
              1e-4f);
}

// Totals that bend below the fit at the grid's edge: the fit reaches the allowed time before the
// outer shell, yet the outer shell fits. The limit is that shell's edge, never coarser than what
// a little less time buys within the grid.
TEST(ResolutionForTime, TheExtrapolationNeverPromisesLessThanTheOuterShellThatFits) {
  Candidates s(kShells);
  s.plan->wedges.total_exposure[49] *= 0.5f;
  s.plan->wedges.total_time[49] = s.plan->wedges.total_exposure[49];
  s.limits.max_total_time = 1.01f * s.plan->wedges.total_exposure[49];
  s.run();
  EXPECT_FLOAT_EQ(s.plan->resolution.resolution_limit, s.outer_d(kShells));

  Candidates less(kShells);
  less.plan->wedges.total_exposure[49] *= 0.5f;
  less.plan->wedges.total_time[49] = less.plan->wedges.total_exposure[49];
  less.limits.max_total_time = 0.99f * less.plan->wedges.total_exposure[49];
  less.run();
  EXPECT_LE(s.plan->resolution.resolution_limit, less.plan->resolution.resolution_limit);
}

TEST(ResolutionForTime, WithinTheGridTheLastShellThatFitsIsTaken) {
  Candidates s(kShells);
  // Shell 30 costs 10 e^{20 (1/144 + 0.1475)} = 219.6, shell 31 about 241.
  s.limits.max_total_time = 230.0f;
  s.run();
  const float d = s.outer_d(30);
  EXPECT_FLOAT_EQ(s.plan->resolution.resolution_limit, d);
  const float model = 2.0f * kSigma * d * d * d / kB;
  const float grid = s.plan->grid.s2_step * d * d;
  EXPECT_NEAR(s.plan->resolution.resolution_limit_error, std::sqrt(model * model + grid * grid), 1e-5f);
}

TEST(ResolutionForTime, FiftyCandidatesOverTheTimeTakeTheOrdinaryBranch) {
  Candidates s(kShells);
  s.limits.max_total_time = s.plan->wedges.total_exposure[49] * 0.999f;
  s.run();
  EXPECT_FLOAT_EQ(s.plan->resolution.resolution_limit, s.outer_d(49));
}

TEST(ResolutionForTime, TheOptionChoosesTheTotalButTheFitUsesTheExposures) {
  Candidates s(5);
  s.options.plan_option = corvan::PlanOption::minimal_time;
  // Times far above the exposures: only shells 1 and 2 fit into 300 s of total time.
  for (int k = 0; k < 5; ++k)
    s.plan->wedges.total_time[static_cast<std::size_t>(k)] = 250.0f + 25.0f * static_cast<float>(k);
  s.limits.max_total_time = 280.0f;
  s.run();
  const float d = s.outer_d(2);
  EXPECT_FLOAT_EQ(s.plan->resolution.resolution_limit, d);
  const float model = 2.0f * kSigma * d * d * d / kB;  // b of the exposures, not of the times
  const float grid = s.plan->grid.s2_step * d * d;
  EXPECT_NEAR(s.plan->resolution.resolution_limit_error, std::sqrt(model * model + grid * grid), 1e-4f);
}

TEST(ResolutionForTime, TwoCandidatesGiveTheGridErrorWithoutAFit) {
  Candidates s(2);
  s.limits.max_total_time = 1.0e6f;
  s.run();
  const float d = s.outer_d(2);
  EXPECT_FLOAT_EQ(s.plan->resolution.resolution_limit, d);
  EXPECT_FLOAT_EQ(s.plan->resolution.resolution_limit_error, d * d * s.plan->grid.s2_step);
}

TEST(ResolutionForTime, NothingWithinTheTimeEndsTheRun) {
  const std::vector<std::string> message{" ***any data cannot be measured for the given time! "};
  Candidates s(10);
  s.limits.max_total_time = 1.0f;
  EXPECT_EQ(stop_lines(s), message);
  // Without a single candidate there is nothing to read: the same end at once.
  Candidates none(0);
  none.limits.max_total_time = 1.0e6f;
  EXPECT_EQ(stop_lines(none), message);
}

}  // namespace
