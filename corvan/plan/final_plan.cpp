// The one final plan: the best candidate that fits into the allowed time, or the user's own
// width, exposure and resolution checked against the machine limits.
#include "corvan/plan/final_plan.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "corvan/plan/image_timing.hpp"
#include "corvan/plan/wedges.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

// Beyond this a count fits no field of the reports; also keeps the conversion to an integer defined.
constexpr float kLargestCount = 1.0e15f;

// The coarsest resolution a plan may ask for: the outer edge of shell 1.
float coarsest_resolution(const ShellGrid& grid) { return 1.0f / std::sqrt(grid.s2_min + grid.s2_step); }

// Ends the run, naming the outer edge of shell 1 as the coarsest resolution a plan may request.
[[noreturn]] void resolution_beyond_data(const ShellGrid& grid) {
  fail({common::free_line("***given resolution limit cannot be larger than ", coarsest_resolution(grid))});
}

// Only the missing or non-positive values, a resolution coarser than shell 1's edge and a width
// under the minimal width end the run; a too-short exposure or a too-fast rotation is only
// reported on err, and the user's plan still goes ahead.
void check_user_settings(const ShellGrid& grid, const CollectionTargets& targets,
                         const CollectionLimits& limits, const RunOptions& options, std::ostream& err) {
  const float r = targets.requested_resolution;
  const float w = targets.given_width;
  const float e = targets.given_exposure;
  // A user's plan needs all three: resolution, width and exposure.
  if (r <= 0.0f || w <= 0.0f || e <= 0.0f)
    fail({common::free_line("***error in one of the given data collection parameter ")});
  // With s2_min = 0 and s2_step = 0.01, shell 1 ends at 1/sqrt(0.01) = 10, so a requested
  // resolution of 12 ends the run while 8 passes.
  if (coarsest_resolution(grid) < r) resolution_beyond_data(grid);
  // The minimal width (argument 13) bounds the user's images as it bounds the optimised ones.
  if (w < options.min_width)
    fail({common::free_line("***given oscillation width", w, "cannot be narrower than the minimal width",
                            options.min_width, "(argument 13)")});
  // Only a warning: the user's exposure is kept as given.
  if (e < limits.min_exposure)
    err << common::free_line("***given exposure time cannot be shorter than ", limits.min_exposure) << '\n';
  // A maximal speed of 0 or below is no limit.
  if (limits.max_speed > 0.0f && w / e > limits.max_speed)
    err << common::free_line("***Rotation speed is too fast ") << '\n';
}

// Every sector gets the user's width and exposure, so the speed is the same w/e in each. The
// chosen shell only decides the overlap flags and may be 0.
void user_plan(const ShellGrid& grid, const RotationFit& rotation, const SectorLimits& sector_limits,
               int candidate_count, const CollectionTargets& targets, const ExperimentRecord& experiment,
               const CollectionLimits& limits, const RunOptions& options, FinalPlan& final_plan,
               std::ostream& err) {
  check_user_settings(grid, targets, limits, options, err);
  const float w = targets.given_width;
  const float e = targets.given_exposure;
  final_plan.chosen_shell = shell_for_resolution(grid, candidate_count, targets.requested_resolution);
  // The user's exposure is taken as it stands: a slowdown of 1 leaves the total exposure checked
  // by check_printable unscaled.
  final_plan.plan_slowdown = 1.0f;
  const int sectors = sector_limits.sector_count;
  PerSector<float> widths{};
  widths.fill(w);
  // The sector ends are set from the fitted rotation range first and then passed with the widths
  // to whole_image_boundaries, so the lengths below use the adjusted ends.
  sector_boundaries(rotation.phi_start, rotation.phi_end, sectors, final_plan.plan_start,
                    final_plan.plan_end);
  whole_image_boundaries(widths, sectors, final_plan.plan_start, final_plan.plan_end);
  final_plan.plan_total_time = 0.0f;
  final_plan.plan_total_exposure = 0.0f;
  const int chosen = final_plan.chosen_shell;
  for (int i = 1; i <= sectors; ++i) {
    const float length = final_plan.plan_end(i) - final_plan.plan_start(i);
    final_plan.plan_width(i) = w;
    final_plan.plan_speed(i) = w / e;
    final_plan.plan_exposure(i) = e;
    // The time includes the detector's read-out overheads, which is why plan_total_time is at
    // least the total exposure.
    final_plan.plan_time(i) = stretch_time(length, w, e, experiment);
    // length/w images of e seconds each: 90 degrees at 0.5 degrees with 2 s gives 180 images and
    // 360 s.
    final_plan.plan_total_exposure += length * e / w;
    final_plan.plan_total_time += final_plan.plan_time(i);
    // Without a candidate shell at the given resolution there is no width limit to break.
    const bool overlaps = chosen > 0 && w > sector_limits.width_limit(chosen)(i);
    // "No " keeps the trailing space so both flags are three characters wide.
    final_plan.plan_overlap(i).assign(overlaps ? "Yes" : "No ");
  }
}

// Per-sector arrays come whole from the candidate of this shell; slowdown and totals come from the
// wedge plan.
void copy_candidate(const WedgePlan& wedges, int shell, FinalPlan& final_plan) {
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

// Without a requested time the machine's maximal total time is the budget. The plan option decides
// whether the collection time or the exposure time is compared with it.
void optimised_plan(const ShellGrid& grid, const WedgePlan& wedges, const CollectionTargets& targets,
                    const CollectionLimits& limits, const RunOptions& options, FinalPlan& final_plan) {
  const float allowed = targets.requested_time > 0.0f ? targets.requested_time : limits.max_total_time;
  const bool time_minimal = options.plan_option == PlanOption::minimal_time;
  int chosen = 0;
  for (int shell = 1; shell <= wedges.candidates.candidate_count; ++shell) {
    const float total = time_minimal ? wedges.total_time(shell) : wedges.total_exposure(shell);
    // The last shell that fits is kept, so a fitting shell above a non-fitting one still wins.
    // With totals 100, 250, 400 and 300 against 320, shell 4 is chosen.
    if (total <= allowed) chosen = shell;
  }
  // Not even one shell fits into the allowed time, so no plan can be made and the run ends.
  if (chosen == 0) fail({common::free_line("***any data cannot be measured for the given time!")});
  if (targets.requested_resolution != 0.0f) {
    const int requested =
        shell_for_resolution(grid, wedges.candidates.candidate_count, targets.requested_resolution);
    if (requested == 0) resolution_beyond_data(grid);
    // The time allows less than the resolution asked for: the plan stops where the time does.
    if (chosen < requested) {
      final_plan.time_limited = 'y';
    } else {
      chosen = requested;
    }
  }
  final_plan.chosen_shell = chosen;
  copy_candidate(wedges, chosen, final_plan);
}

// The largest whole number an integer field of w digits prints.
long long largest_in_field(int w) {
  // 10^w - 1: a width of 4 gives 9999.
  long long largest = 1;
  for (int digit = 0; digit < w; ++digit) largest *= 10;
  return largest - 1;
}

// A plan the reports cannot print in full is no plan for the beamline: a count or time that
// prints as asterisks reaches the automation that reads the XML report as nonsense.
void check_printable(int sector_count, const FinalPlan& final_plan) {
  const long long most_images = largest_in_field(kImageCountWidth);
  const std::vector<PlanWedge> wedges = plan_wedges(final_plan, sector_count);
  for (std::size_t n = 0; n < wedges.size(); ++n) {
    const PlanWedge& wedge = wedges[n];
    // A wedge's width, exposure and flag are those of its last sector.
    const float width = final_plan.plan_width(wedge.last_sector);
    if (!common::fits_F(width, kWedgeWidthWidth, kWedgeWidthDecimals))
      fail({common::free_line("***wedge", static_cast<int>(n) + 1, "of the plan has images", width,
                              "degrees wide, wider than the",
                              common::largest_F(kWedgeWidthWidth, kWedgeWidthDecimals),
                              "degrees its report can print")});
    const std::optional<long long> images = wedge_image_count(final_plan, wedge);
    // A count passes only when it exists, is not negative and fits the field. Anything else ends
    // the run below.
    if (images && *images >= 0 && *images <= most_images) continue;
    const float length = final_plan.plan_end(wedge.last_sector) - final_plan.plan_start(wedge.first_sector);
    const float exact = length / final_plan.plan_width(wedge.last_sector);
    // If the count has no integer value (not finite or too large), the message shows the unrounded
    // quotient instead.
    const std::string count = images ? common::list_item(*images) : common::list_item(exact);
    fail({common::free_line("***wedge", static_cast<int>(n) + 1, "of the plan needs", count,
                            "images, more than the", most_images, "its report can print")});
  }
  const auto check_time = [](const char* what, float seconds) {
    if (common::fits_F(seconds, kTotalTimeWidth, kTotalTimeDecimals)) return;
    fail({common::free_line("***the plan's", what, seconds, "s is more than the",
                            common::largest_F(kTotalTimeWidth, kTotalTimeDecimals),
                            "s its report can print")});
  };
  // The slowdown scales the stored total exposure to the value the report prints.
  check_time("total exposure time", final_plan.plan_slowdown * final_plan.plan_total_exposure);
  check_time("total data collection time", final_plan.plan_total_time);
}

// The sectors of a wedge agree in everything that one line of the plan states.
bool same_wedge(const FinalPlan& f, int i, int next) {
  // The overlap flags are compared as their fixed-size character arrays.
  return f.plan_width(i) == f.plan_width(next) && f.plan_exposure(i) == f.plan_exposure(next) &&
         f.plan_overlap(i).chars == f.plan_overlap(next).chars;
}

}  // namespace

std::optional<long long> truncated_count(float value) {
  // The 1e15 bound keeps the cast to long long defined. -2.7 truncates to -2.
  if (!std::isfinite(value) || std::fabs(value) >= kLargestCount) return std::nullopt;
  return static_cast<long long>(std::trunc(value));
}

std::vector<PlanWedge> plan_wedges(const FinalPlan& final_plan, int sector_count) {
  // A sector count outside 0..kSectors is clamped, and a count of 0 gives no wedges at all.
  const int sectors = std::clamp(sector_count, 0, kSectors);
  std::vector<PlanWedge> wedges;
  if (sectors == 0) return wedges;
  int first = 1;
  // Neighbouring sectors that agree are merged: widths 0.5, 0.5, 1.0, 1.0 with equal exposures and
  // flags give the wedges 1..2 and 3..4.
  for (int i = 1; i < sectors; ++i) {
    if (same_wedge(final_plan, i, i + 1)) continue;
    wedges.push_back({first, i});
    first = i + 1;
  }
  // The last open wedge is closed here, so there is always at least one wedge when there are
  // sectors.
  wedges.push_back({first, sectors});
  return wedges;
}

std::optional<long long> wedge_image_count(const FinalPlan& final_plan, const PlanWedge& wedge) {
  const float length = final_plan.plan_end(wedge.last_sector) - final_plan.plan_start(wedge.first_sector);
  // The slack turns a rounded 179.9996 into 180.0006, which truncates to 180 rather than 179.
  return truncated_count(length / final_plan.plan_width(wedge.last_sector) + kImageCountSlack);
}

// Shell i's outer edge is 1/sqrt(s2_min + i*s2_step), and the last shell whose edge is not finer
// than the resolution is kept. With s2_min = 0, s2_step = 0.01 and a resolution of 4, shell 6
// (edge 4.08) qualifies and shell 7 (edge 3.78) does not, so the result is 6.
int shell_for_resolution(const ShellGrid& grid, int candidate_count, float resolution) {
  int shell = 0;
  for (int i = 1; i <= candidate_count; ++i)
    if (resolution <= 1.0f / std::sqrt(static_cast<float>(i) * grid.s2_step + grid.s2_min)) shell = i;
  return shell;
}

FinalPlan select_final_plan(const ShellGrid& grid, const RotationFit& rotation,
                            const SectorLimits& sector_limits, const WedgePlan& wedges,
                            const CollectionTargets& targets, const ExperimentRecord& experiment,
                            const CollectionLimits& limits, const RunOptions& options, std::ostream& err) {
  FinalPlan final_plan;
  // The flag stays 'n' unless optimised_plan finds the time too short for the requested
  // resolution.
  final_plan.time_limited = 'n';
  // Either user value alone selects the user's plan; check_user_settings then ends the run if the
  // other one is missing.
  if (targets.given_width != 0.0f || targets.given_exposure != 0.0f) {
    user_plan(grid, rotation, sector_limits, wedges.candidates.candidate_count, targets, experiment, limits,
              options, final_plan, err);
  } else {
    optimised_plan(grid, wedges, targets, limits, options, final_plan);
  }
  // Both kinds of plan must fit the report fields before the plan is returned.
  check_printable(sector_limits.sector_count, final_plan);
  return final_plan;
}

}  // namespace corvan
