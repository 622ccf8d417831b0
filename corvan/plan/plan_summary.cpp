// A short printed summary of the chosen plan: resolution, totals and the wedges.
#include "corvan/plan/plan_summary.hpp"

#include "common/fixed_format.hpp"

namespace corvan {
namespace {

using common::A;
using common::F;
using common::I;

// Sectors that share width, speed and overlap flag are collected as one wedge.
bool same_wedge(const PlanResult& plan, std::size_t a, std::size_t b) {
  // Widths and speeds are compared exactly as floats, so values that differ in the last bit start
  // a new wedge.
  return plan.plan_width[a] == plan.plan_width[b] && plan.plan_speed[a] == plan.plan_speed[b] &&
         plan.plan_overlap[a].chars == plan.plan_overlap[b].chars;
}

// Consecutive sectors are joined while they match the wedge's first sector. For example, if
// sectors 0 to 2 match and 3 differs, one line runs from plan_start[0] to plan_end[2] and the next
// starts at sector 3. The printed exposure is scaled by plan_slowdown: 0.5 s at slowdown 2 prints
// 1.000.
void print_wedges(const PlanResult& plan, std::ostream& out) {
  out << "    start      end   width  exposure  overlap\n";
  const auto sectors = static_cast<std::size_t>(plan.sector_count);
  for (std::size_t first = 0; first < sectors;) {
    std::size_t last = first;
    while (last + 1 < sectors && same_wedge(plan, first, last + 1)) ++last;
    // The exposure of the wedge as it is set at the attenuated beam.
    out << common::line(F{plan.plan_start[first], 9, 2}, F{plan.plan_end[last], 9, 2},
                        F{plan.plan_width[first], 8, 2},
                        F{plan.plan_exposure[first] * plan.plan_slowdown, 10, 3}, "  ",
                        A{plan.plan_overlap[first].view()})
        << '\n';
    // The next wedge begins right after the last sector joined, so each sector is printed in
    // exactly one wedge.
    first = last + 1;
  }
}

}  // namespace

void print_plan_summary(const PlanResult& plan, const ExperimentRecord& experiment, std::ostream& out) {
  // The entry at index kShells, after the kShells shell entries, is the value printed as the
  // plan's I/sigma.
  constexpr auto all = static_cast<std::size_t>(kShells);
  const int k = plan.chosen_shell;
  // chosen_shell counts from 1 while shell_d is zero-based; a shell of 0 prints a limit of 0.
  const float d = k > 0 ? plan.shell_d[static_cast<std::size_t>(k - 1)] : 0.0f;
  // Attenuation is the inverse of the slowdown: a slowdown of 4 prints 0.250. A slowdown that is
  // not positive prints 1.
  const float attenuation = plan.plan_slowdown > 0.0f ? 1.0f / plan.plan_slowdown : 1.0f;
  out << " Collection plan\n";
  out << common::line(" resolution limit", F{d, 7, 2}, " A (shell", I{k, 3}, ")",
                      plan.time_limited == 'y' ? ", limited by the allowed time" : "")
      << '\n';
  out << common::line(" the allowed time reaches", F{plan.resolution_limit, 7, 2}, " +-",
                      F{plan.resolution_limit_error, 6, 2}, " A")
      << '\n';
  // distance_px times the pixel size gives the distance in millimetres.
  out << common::line(" rotation from", F{plan.phi_start, 8, 2}, " to", F{plan.phi_end, 8, 2},
                      " degrees, detector distance", F{plan.distance_px * experiment.pixel_size, 8, 1}, " mm")
      << '\n';
  out << common::line(" total time", F{plan.plan_total_time, 10, 1}, " s, total exposure",
                      F{plan.plan_total_exposure, 10, 1}, " s, beam attenuation", F{attenuation, 6, 3})
      << '\n';
  // plan_completeness is a fraction; 0.97 prints as 97.0 %.
  out << common::line(" completeness", F{100.0f * plan.plan_completeness, 6, 1}, " %, redundancy",
                      F{plan.plan_redundancy, 5, 1}, ", I/sigma", F{plan.prediction.Q[all], 7, 1})
      << '\n';
  print_wedges(plan, out);
}

}  // namespace corvan
