// The plan driver: runs the plan steps in their fixed order and gathers the part each returns.
#include "corvan/plan/plan_driver.hpp"

#include <memory>

#include "corvan/coverage/completeness.hpp"
#include "corvan/coverage/oscillation_width.hpp"
#include "corvan/coverage/phimax_plot.hpp"
#include "corvan/plan/exposure_optimisation.hpp"
#include "corvan/plan/final_plan.hpp"
#include "corvan/plan/predicted_intensities.hpp"
#include "corvan/plan/resolution_for_time.hpp"
#include "corvan/plan/rotation_range.hpp"
#include "corvan/plan/sectors.hpp"
#include "corvan/plan/statistical_prediction.hpp"
#include "corvan/plan/wedges.hpp"

namespace corvan {
namespace {

// A rotation range given by the user replaces the one the coverage found.
RotationRange starting_range(const RotationCoverage& coverage, const CollectionTargets& targets) {
  // Only a positive length counts as given by the user; zero or a negative length falls back to
  // the coverage's range. A start of 30 with a range of 90 gives 30 to 120, with the start taken
  // as it stands.
  if (targets.rotation_range > 0.0f)
    return {targets.rotation_start, targets.rotation_start + targets.rotation_range};
  // These are the start and end that coverage_vs_rotation stored in plan.coverage, so that step
  // must already have run.
  return {coverage.phi_start, coverage.phi_end};
}

}  // namespace

// This overload makes its own CoverageTables and hands them to the full overload. The unique_ptr
// frees them when the call returns or unwinds, so the coverage they hold is lost afterwards.
void plan_collection(const CollectionTargets& targets, const ExperimentRecord& experiment,
                     const TestData& test_data, const SpaceGroupSymmetry& symmetry,
                     const RunParameters& parameters, const CollectionLimits& limits,
                     const RunOptions& options, const FileNames& file_names, const DamageTable& damage,
                     PlanResult& plan, std::ostream& err) {
  const std::unique_ptr<CoverageTables> coverage_tables(new CoverageTables);
  // The tables are passed by reference, so the coverage and rotation steps both work on this one
  // heap object.
  plan_collection(targets, experiment, test_data, symmetry, parameters, limits, options, file_names, damage,
                  plan, *coverage_tables, err);
}

// The call order below is the contract: each step reads fields of `plan` that earlier lines
// filled, so moving a line forward makes it read a default-constructed part.
void plan_collection(const CollectionTargets& targets, const ExperimentRecord& experiment,
                     const TestData& test_data, const SpaceGroupSymmetry& symmetry,
                     const RunParameters& parameters, const CollectionLimits& limits,
                     const RunOptions& options, const FileNames& file_names, const DamageTable& damage,
                     PlanResult& plan, CoverageTables& coverage_tables, std::ostream& err) {
  // The coverage stage writes the completeness plot only when asked to.
  const char plot_switch = 'y';

  // Every later step reads plan.grid, so the shell grid comes first.
  plan.grid = shell_grid(parameters, experiment);
  plan.width_table = max_width_table(plan.grid, experiment, test_data, parameters);
  // The plot uses the grid's shell_d, which is why it follows the width table and not the
  // coverage.
  write_phimax_plot(kShells, plan.grid.shell_d, plan.width_table, file_names.phimax_plot.str());
  plan.coverage = coverage_vs_rotation(test_data, symmetry, parameters, options, plan.grid, file_names,
                                       plot_switch, targets.target_completeness, coverage_tables);
  plan.rotation = fit_rotation_range(plan.grid, starting_range(plan.coverage, targets), targets, experiment,
                                     coverage_tables);
  // Sector limits depend on the fitted range, not on the starting one.
  plan.sectors = sector_width_limits(plan.grid, plan.rotation, experiment, test_data, parameters);
  // The prediction sizes its tables from plan.sectors.sector_count, so the sectors must be set
  // before it.
  plan.intensities =
      predict_intensities(test_data, parameters, experiment, plan.grid, plan.rotation, plan.sectors);
  plan.optimised = optimise_exposures(plan.grid, plan.rotation, plan.sectors, plan.intensities, experiment,
                                      test_data, parameters, damage, options, targets);
  plan.wedges = merge_wedges(plan.optimised, plan.rotation, plan.sectors, experiment, options, limits);
  // This step ends the run when no candidate wedge plan fits into the allowed total time.
  plan.resolution = resolution_for_time(plan.grid, plan.rotation, plan.intensities, plan.wedges, limits,
                                        options, test_data, parameters);
  // Warnings from the final choice go to `err`.
  plan.final_plan = select_final_plan(plan.grid, plan.rotation, plan.sectors, plan.wedges, targets,
                                      experiment, limits, options, err);
  // The statistical prediction runs last because it needs plan.final_plan.
  plan.prediction = predict_statistics(plan.grid, plan.rotation, plan.sectors, plan.intensities,
                                       plan.final_plan, test_data, parameters, experiment, damage);
}

}  // namespace corvan
