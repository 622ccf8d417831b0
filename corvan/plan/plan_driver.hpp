// The plan driver: runs the plan steps in their fixed order on the shared records.
#pragma once

#include "corvan/coverage/coverage_tables.hpp"
#include "corvan/frame/run_state.hpp"
#include "corvan/plan/plan_result.hpp"

namespace corvan {

// Fills the plan. A step that cannot go on ends the run (common::RunStop). The redundancy step
// may raise target_redundancy in `targets`.
void plan_collection(CollectionTargets& targets, const ExperimentRecord& experiment,
                     const TestData& test_data, const RunParameters& parameters,
                     const CollectionLimits& limits, const RunOptions& options, const FileNames& file_names,
                     PlanResult& plan);

// The same with the caller's coverage tables, which hold the coverage afterwards.
void plan_collection(CollectionTargets& targets, const ExperimentRecord& experiment,
                     const TestData& test_data, const RunParameters& parameters,
                     const CollectionLimits& limits, const RunOptions& options, const FileNames& file_names,
                     PlanResult& plan, CoverageTables& coverage_tables);

}  // namespace corvan
