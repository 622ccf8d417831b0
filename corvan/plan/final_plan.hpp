// The one final plan: the best candidate that fits into the allowed time, or the user's own
// width, exposure and resolution checked against the machine limits.
#pragma once

#include <optional>
#include <ostream>
#include <vector>

#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// The printed fields that bound what a plan may ask for: the text report's image count per
// wedge (I4; the XML report's I5 holds more), the wedge's width and its two total times (F8.1;
// the hours F7.3 beside them and the widened XML fields hold more).
constexpr int kImageCountWidth = 4;
constexpr int kTotalTimeWidth = 8;
constexpr int kTotalTimeDecimals = 1;
// The oscillation width of a wedge, F4.2 in both reports: at most 9.99 degrees.
constexpr int kWedgeWidthWidth = 4;
constexpr int kWedgeWidthDecimals = 2;

// The 0.001 images that (end - start)/width may fall short of a whole number by rounding.
constexpr float kImageCountSlack = 0.001f;

// A real truncated toward zero for an integer field; empty when it is not finite or beyond any field.
std::optional<long long> truncated_count(float value);

// A wedge of the final plan, one line of both reports: the neighbouring sectors
// first..last (1..S) that agree in width, exposure and overlap flag.
struct PlanWedge {
  int first_sector = 0;
  int last_sector = 0;  // the wedge's width, exposure and overlap flag are this sector's
};
// The wedges of sectors 1..sector_count (kept within the plan's capacity), in rotation order.
std::vector<PlanWedge> plan_wedges(const FinalPlan& final_plan, int sector_count);
// Whole images of a wedge: (end - start)/width + 0.001, truncated.
std::optional<long long> wedge_image_count(const FinalPlan& final_plan, const PlanWedge& wedge);

// The highest candidate shell 1..candidate_count whose outer resolution is not finer than the
// requested resolution (r <= outer d); 0 when there is none.
int shell_for_resolution(const ShellGrid& grid, int candidate_count, float resolution);

// The step: chosen_shell, time_limited, plan_slowdown, the final plan per sector and its
// totals. Warnings go to err; a plan that cannot be made ends the run (common::RunStop), and
// so does a user's width below the minimal width and any plan whose image count per wedge or
// total time is more than the reports can print.
FinalPlan select_final_plan(const ShellGrid& grid, const RotationFit& rotation,
                            const SectorLimits& sector_limits, const WedgePlan& wedges,
                            const CollectionTargets& targets, const ExperimentRecord& experiment,
                            const CollectionLimits& limits, const RunOptions& options, std::ostream& err);

}  // namespace corvan
