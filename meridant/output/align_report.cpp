// What the ALIGN step found: the overview of every direction per target and per LEAPFROG command,
// with the kappa settings where KAPPA was given, and the ALIGN pages.
#include "meridant/output/align_report.hpp"

#include <limits>

#include "common/fixed_format.hpp"

namespace meridant {
namespace {

using common::F;
using common::I;
using common::X;

// Picks the entry of one overview: with leapfrog the index counts LEAPFROG commands into
// leapfrog_deg, otherwise it counts completeness targets into completeness_deg.
float result_of(const AlignDirection& d, int target, bool leapfrog) {
  return leapfrog ? d.leapfrog_deg[static_cast<size_t>(target)] : d.completeness_deg[static_cast<size_t>(target)];
}

// One line per direction, in list order: the indices as I4, the unit vector as F10.6 and the
// shortest range as F8.2. A direction that misses the target prints the kNotReached value itself,
// since nothing here filters it out.
void print_direction_lines(const AlignDirections& directions, int target, bool leapfrog,
                           const KeywordSettings& settings, const Matrix3& datum, std::ostream& out) {
  for (const AlignDirection& d : directions.list) {
    out << common::line(I{d.u, 4}, I{d.v, 4}, I{d.w, 4}, X{4}, F{d.unit[0], 10, 6}, F{d.unit[1], 10, 6},
                        F{d.unit[2], 10, 6}, X{4}, F{result_of(d, target, leapfrog), 8, 2})
        << '\n';
    // Each kappa line follows its own direction's line, so a reader can pair the two by position.
    if (settings.kappa_given) out << kappa_line(d.u, d.v, d.w, datum, settings.kappa_alpha_deg) << '\n';
  }
}

// Only directions whose result is below kNotReached get a marker. When preferred_direction falls
// on a direction that misses the target, that direction is skipped, and no marker is flagged as
// preferred.
void mark_directions(const AlignDirections& directions, int target, bool leapfrog, PostScriptFile& file) {
  // The same choice as the overview and the JSON use, so the flagged marker matches the preferred
  // direction reported elsewhere.
  const int preferred = preferred_direction(directions, target, leapfrog);
  for (int n = 0; n < static_cast<int>(directions.list.size()); ++n) {
    const AlignDirection& d = directions.list[static_cast<size_t>(n)];
    const float r = result_of(d, target, leapfrog);
    if (r >= kNotReached) continue;
    draw_direction_marker(file, {n == preferred, d.u, d.v, d.w, d.unit, r});
  }
}

}  // namespace

int preferred_direction(const AlignDirections& directions, int target, bool leapfrog) {
  int preferred = -1;
  // Starting at infinity lets the first result be taken, even when it equals kNotReached.
  float best = std::numeric_limits<float>::infinity();
  for (int n = 0; n < static_cast<int>(directions.list.size()); ++n) {
    const float r = result_of(directions.list[static_cast<size_t>(n)], target, leapfrog);
    // Using <= rather than < moves the choice to the later of equal results. For example, results
    // 40, 30, 30 select index 1 at 30 and then index 2, so the function returns 2.
    if (r <= best) {
      best = r;
      preferred = n;
    }
  }
  return preferred;
}

// kappa_settings gives up to two kappa and phi pairs. The eight leading spaces set the line in
// under its direction's line, and a second pair is added after "or" only when count is 2.
std::string kappa_line(int u, int v, int w, const Matrix3& datum, float alpha_deg) {
  const KappaSettings k = kappa_settings(direct_direction(u, v, w, datum), alpha_deg);
  if (!k.reachable) return "        kappa and phi: not reachable";
  common::Line l;
  l << "        kappa " << F{k.kappa_deg[0], 8, 2} << "  phi " << F{k.phi_deg[0], 8, 2};
  if (k.count == 2) l << "   or kappa " << F{k.kappa_deg[1], 8, 2} << "  phi " << F{k.phi_deg[1], 8, 2};
  return l.str();
}

void print_align_overview(const AlignDirections& directions, const KeywordSettings& settings,
                          const Matrix3& datum, std::ostream& out) {
  out << '\n';
  // Each completeness target gets its own header and a full list of directions, with t used as the
  // target index.
  for (int t = 0; t < static_cast<int>(settings.completeness_targets.size()); ++t) {
    out << "ALIGN: Overview of shortest total oscillation range as a function of\n";
    out << common::line("different starting orientations for ",
                        F{100.0f * settings.completeness_targets[static_cast<size_t>(t)], 6, 2}, "% completeness.")
        << '\n';
    print_direction_lines(directions, t, false, settings, datum, out);
  }
  out << '\n';
  // The index c of the LEAPFROG command is also the index into each direction's leapfrog_deg.
  for (int c = 0; c < static_cast<int>(settings.leapfrog.size()); ++c) {
    const LeapfrogCommand& command = settings.leapfrog[static_cast<size_t>(c)];
    out << "ALIGN: Overview of shortest total oscillation range as a function of\n";
    out << common::line("different starting orientations for ", F{100.0f * command.completeness, 6, 2},
                        "% completeness. LEAPFROG option with sweep ", F{command.sweep_deg, 5, 2}, " and step ",
                        F{command.step_deg, 5, 2}, "is active.")
        << '\n';
    print_direction_lines(directions, c, true, settings, datum, out);
  }
}

// Page kind 1 has no sweep or step and is passed zeros; kind 2 takes them from its LEAPFROG
// command. Each begin_align_page is closed by finish_align_page before the next page opens.
void draw_align_pages(const AlignDirections& directions, const KeywordSettings& settings,
                      const Matrix3& b_inverse, PostScriptFile& file) {
  const auto system = settings.crystal_system.view();
  for (int t = 0; t < static_cast<int>(settings.completeness_targets.size()); ++t) {
    begin_align_page(file, 1, settings.completeness_targets[static_cast<size_t>(t)], 0.0f, 0.0f, b_inverse, system);
    mark_directions(directions, t, false, file);
    finish_align_page(file);
  }
  for (int c = 0; c < static_cast<int>(settings.leapfrog.size()); ++c) {
    const LeapfrogCommand& command = settings.leapfrog[static_cast<size_t>(c)];
    begin_align_page(file, 2, command.completeness, command.sweep_deg, command.step_deg, b_inverse, system);
    mark_directions(directions, c, true, file);
    finish_align_page(file);
  }
}

}  // namespace meridant
