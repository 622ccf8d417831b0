// The one final plan: the best candidate that fits into the allowed time, or the user's own
// width, exposure and resolution checked against the machine limits.
#include "corvan/plan/final_plan.hpp"

#include <cmath>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "corvan/plan/image_timing.hpp"
#include "corvan/plan/wedges.hpp"

namespace corvan {
namespace {

[[noreturn]] void stop(const std::string& line) {
  throw common::RunStop({line}, common::Stream::standard_error, 1);
}

// The coarsest resolution a plan may ask for: the outer edge of shell 1.
float coarsest_resolution(const PlanResult& plan) { return 1.0f / std::sqrt(plan.grid.s2_min + plan.grid.s2_step); }

[[noreturn]] void resolution_beyond_data(const PlanResult& plan) {
  stop(common::free_line("***given resolution limit cannot be larger than ", coarsest_resolution(plan)));
}

void check_user_settings(const CollectionTargets& targets, const CollectionLimits& limits,
                         const PlanResult& plan, std::ostream& err) {
  const float r = targets.requested_resolution;
  const float w = targets.given_width;
  const float e = targets.given_exposure;
  // A user's plan needs all three: resolution, width and exposure.
  if (r <= 0.0f || w <= 0.0f || e <= 0.0f)
    stop(common::free_line("***error in one of the given data collection parameter "));
  if (coarsest_resolution(plan) < r) resolution_beyond_data(plan);
  if (e < limits.min_exposure)
    err << common::free_line("***given exposure time cannot be shorter than ", limits.min_exposure) << '\n';
  // A maximal speed of 0 or below is no limit.
  if (limits.max_speed > 0.0f && w / e > limits.max_speed)
    err << common::free_line("***Rotation speed is too fast ") << '\n';
}

void user_plan(const CollectionTargets& targets, const ExperimentRecord& experiment,
               const CollectionLimits& limits, const PlanResult& plan, FinalPlan& final_plan,
               std::ostream& err) {
  check_user_settings(targets, limits, plan, err);
  const float w = targets.given_width;
  const float e = targets.given_exposure;
  final_plan.chosen_shell = shell_for_resolution(plan, targets.requested_resolution);
  final_plan.plan_slowdown = 1.0f;
  const int sectors = plan.sectors.sector_count;
  PerSector<float> widths{};
  widths.fill(w);
  sector_boundaries(plan.rotation.phi_start, plan.rotation.phi_end, sectors, final_plan.plan_start, final_plan.plan_end);
  whole_image_boundaries(widths, sectors, final_plan.plan_start, final_plan.plan_end);
  final_plan.plan_total_time = 0.0f;
  final_plan.plan_total_exposure = 0.0f;
  const int chosen = final_plan.chosen_shell;
  for (int i = 1; i <= sectors; ++i) {
    const float length = final_plan.plan_end(i) - final_plan.plan_start(i);
    final_plan.plan_width(i) = w;
    final_plan.plan_speed(i) = w / e;
    final_plan.plan_exposure(i) = e;
    final_plan.plan_time(i) = stretch_time(length, w, e, experiment);
    final_plan.plan_total_exposure += length * e / w;
    final_plan.plan_total_time += final_plan.plan_time(i);
    // Without a candidate shell at the given resolution there is no width limit to break.
    const bool overlaps = chosen > 0 && w > plan.sectors.width_limit(chosen)(i);
    final_plan.plan_overlap(i).assign(overlaps ? "Yes" : "No ");
  }
}

void copy_candidate(const PlanResult& plan, int shell, FinalPlan& final_plan) {
  const WedgePlan& wedges = plan.wedges;
  const Candidates& c = wedges.candidates;
  final_plan.plan_slowdown = wedges.slowdown(shell);
  final_plan.plan_total_time = wedges.total_time(shell);
  final_plan.plan_total_exposure = wedges.total_exposure(shell);
  final_plan.plan_time = c.cand_time(shell);
  final_plan.plan_width = c.cand_width(shell);
  final_plan.plan_speed = c.cand_speed(shell);
  final_plan.plan_exposure = c.cand_exposure(shell);
  final_plan.plan_start = c.cand_start(shell);
  final_plan.plan_end = c.cand_end(shell);
  final_plan.plan_overlap = c.cand_overlap(shell);
}

void optimised_plan(const CollectionTargets& targets, const CollectionLimits& limits,
                    const RunOptions& options, const PlanResult& plan, FinalPlan& final_plan) {
  const float allowed = targets.requested_time > 0.0f ? targets.requested_time : limits.max_total_time;
  const bool time_minimal = options.plan_option == 't';
  int chosen = 0;
  for (int shell = 1; shell <= plan.wedges.candidates.candidate_count; ++shell) {
    const float total = time_minimal ? plan.wedges.total_time(shell) : plan.wedges.total_exposure(shell);
    if (total <= allowed) chosen = shell;
  }
  if (chosen == 0) stop(common::free_line("***any data cannot be measured for the given time!"));
  if (targets.requested_resolution != 0.0f) {
    const int requested = shell_for_resolution(plan, targets.requested_resolution);
    if (requested == 0) resolution_beyond_data(plan);
    // The time allows less than the resolution asked for: the plan stops where the time does.
    if (chosen < requested) {
      final_plan.time_limited = 'y';
    } else {
      chosen = requested;
    }
  }
  final_plan.chosen_shell = chosen;
  copy_candidate(plan, chosen, final_plan);
}

}  // namespace

int shell_for_resolution(const PlanResult& plan, float resolution) {
  int shell = 0;
  for (int i = 1; i <= plan.wedges.candidates.candidate_count; ++i)
    if (resolution <= 1.0f / std::sqrt(static_cast<float>(i) * plan.grid.s2_step + plan.grid.s2_min)) shell = i;
  return shell;
}

FinalPlan select_final_plan(const CollectionTargets& targets, const ExperimentRecord& experiment,
                            const CollectionLimits& limits, const RunOptions& options, const PlanResult& plan,
                            std::ostream& err) {
  FinalPlan final_plan;
  final_plan.time_limited = 'n';
  if (targets.given_width != 0.0f || targets.given_exposure != 0.0f) {
    user_plan(targets, experiment, limits, plan, final_plan, err);
  } else {
    optimised_plan(targets, limits, options, plan, final_plan);
  }
  return final_plan;
}

}  // namespace corvan
