// A short printed summary of the chosen plan: resolution, totals and the wedges.
#pragma once

#include <ostream>

#include "corvan/frame/run_state.hpp"
#include "corvan/plan/plan_result.hpp"

namespace corvan {

void print_plan_summary(const PlanResult& plan, const ExperimentRecord& experiment, std::ostream& out);

}  // namespace corvan
