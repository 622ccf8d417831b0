// The one final plan: the best candidate that fits into the allowed time, or the user's own
// width, exposure and resolution checked against the machine limits.
#pragma once

#include <ostream>

#include "corvan/records/run_state.hpp"
#include "corvan/records/plan_result.hpp"

namespace corvan {

// The highest candidate shell 1..candidate_count whose outer resolution is not finer than the
// requested resolution (r <= outer d); 0 when there is none.
int shell_for_resolution(const PlanResult& plan, float resolution);

// The step: chosen_shell, time_limited, plan_slowdown, the final plan per sector and its
// totals. Warnings go to err; a plan that cannot be made ends the run (common::RunStop).
FinalPlan select_final_plan(const CollectionTargets& targets, const ExperimentRecord& experiment,
                            const CollectionLimits& limits, const RunOptions& options, const PlanResult& plan,
                            std::ostream& err);

}  // namespace corvan
