// The plan driver: runs the plan steps in their fixed order and gathers the part each returns.
#pragma once

#include <ostream>

#include "corvan/input/damage_table.hpp"
#include "corvan/records/coverage_tables.hpp"
#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace corvan {

// Makes the plan, step by step: each step reads the parts made before it and returns its own,
// which the driver stores; only the driver writes into `plan`. The maximal-width and
// completeness plots are written on the way. Warnings go to `err`; a step that cannot go on
// ends the run (common::RunStop).
void plan_collection(const CollectionTargets& targets, const ExperimentRecord& experiment,
                     const TestData& test_data, const SpaceGroupSymmetry& symmetry,
                     const RunParameters& parameters, const CollectionLimits& limits,
                     const RunOptions& options, const FileNames& file_names, const DamageTable& damage,
                     PlanResult& plan, std::ostream& err);

// The same with the caller's coverage tables, which hold the coverage afterwards.
void plan_collection(const CollectionTargets& targets, const ExperimentRecord& experiment,
                     const TestData& test_data, const SpaceGroupSymmetry& symmetry,
                     const RunParameters& parameters, const CollectionLimits& limits,
                     const RunOptions& options, const FileNames& file_names, const DamageTable& damage,
                     PlanResult& plan, CoverageTables& coverage_tables, std::ostream& err);

}  // namespace corvan
