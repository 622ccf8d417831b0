// What the searches found, as the run prints it and draws it on the PostScript pages.
#include "meridant/output/search_report.hpp"

#include <algorithm>

#include "common/fixed_format.hpp"
#include "meridant/output/redundancy_tables.hpp"

namespace meridant {
namespace {

using common::F;
using common::I;
using common::X;

// Each full area as the scan filled it, overlapping the one before, then the rest once the
// scan is through.
void draw_solutions(const SolutionList& solutions, bool scan_finished, PostScriptFile& page) {
  // Only whole chunks of kSolutionChunk are drawn while the scan runs, each starting kChunkOverlap
  // solutions before the previous one ended. For example, with 2500 solutions, k = 1000 draws from
  // max(1, -20) = 1 to 1000, and k = 2000 draws from 980 to 2000.
  const int n = solutions.size();
  for (int k = kSolutionChunk; k <= n; k += kSolutionChunk)
    draw_solution_chunk(page, solutions, std::max(1, k - kSolutionChunk - kChunkOverlap), k);
  // A scan still running leaves its partial last chunk undrawn.
  if (!scan_finished) return;
  // When n is a multiple of kSolutionChunk the loop has already drawn the last chunk. Otherwise
  // the tail overlaps the last whole chunk: n = 2500 draws from 1980 to 2500, and n = 500 draws
  // from max(1, -20) = 1 to 500.
  if (n % kSolutionChunk != 0)
    draw_solution_chunk(page, solutions, std::max(1, kSolutionChunk * (n / kSolutionChunk) - kChunkOverlap),
                        n);
}

// The target is a fraction, printed as a percentage with one decimal: 0.98 prints as 98.0.
void print_met_at_once(float target, std::ostream& out) {
  out << '\n'
      << common::line("The desired completeness (", F{100.0f * target, 6, 1},
                      "%) is reached from any starting spindle angle without rotation.")
      << '\n';
}

void print_list_header(float completeness, std::ostream& out) {
  out << "\n"
      << common::line("List of possible starting spindle angles for a ", F{100.0f * completeness, 6, 2},
                      "% complete data set.")
      << "\n\nStarting spindle angle       Total oscillation range\n";
}

// The ending angle is printed as the search stored it, not recomputed here from start and range.
void print_shortest(const RangeSolution& s, std::ostream& out) {
  out << "Shortest oscillation range possible:\n";
  out << common::line("  Starting spindle angle  : ", F{s.start_deg, 8, 2}) << '\n';
  out << common::line("  Total oscillation range : ", F{s.range_deg, 8, 2}) << '\n';
  out << common::line("  Ending oscillation angle: ", F{s.end_deg, 8, 2}) << '\n';
}

}  // namespace

// Only the prediction count and the not-simulated warning vary; the other lines are fixed progress
// text.
void print_prediction_selection(const Predictions& predictions, const KnownCoverage& known, std::ostream& out) {
  out << "\nStart of selecting the reflections that can be recorded.\n";
  out << common::line("Done. Number of predictions: ", I{predictions.size(), 7}) << '\n';
  out << "Start of reorganising the hkl array.\n";
  out << "Done. Initialisation of the hklun-array.\n";
  print_not_simulated(known, out);
  out << "Done. Start of sorting the psi-s.\n";
  out << "Done.\n";
}

void print_not_simulated(const KnownCoverage& known, std::ostream& out) {
  // Exactly one missed reflection gets the singular wording; zero or a negative count prints
  // nothing.
  if (known.not_simulated == 1) {
    out << "WARNING: one reflection read from the sca-file(s) was not simulated at all. Check spacegroup, "
           "...\n";
  } else if (known.not_simulated > 1) {
    out << common::line(
               "WARNING: ", I{known.not_simulated, 4},
               " reflections read from the sca-file(s) were not simulated at all. Check spacegroup, ...")
        << '\n';
  }
}

void print_local_minima(const std::vector<LocalMinimum>& minima, std::ostream& out) {
  for (const LocalMinimum& m : minima)
    out << common::line(X{8}, F{m.start_deg, 8, 2}, X{20}, F{m.range_deg, 8, 2}) << '\n';
}

void print_search(const SearchResult& result, const ShellEdges& shells, std::ostream& out,
                  const SimulatedScalepack* simul) {
  // The end cases are tested in order. A target beyond a full turn prints only the warning: no
  // list, minima or table.
  if (result.end == SearchEnd::beyond_full_turn) {
    out << common::line("WARNING: the desired completeness (", F{100.0f * result.target, 6, 1},
                        "%) can not be obtained in a full 360 degree rotation.")
        << '\n';
    return;
  }
  if (result.end == SearchEnd::met_at_once) {
    print_met_at_once(result.target, out);
    return;
  }
  print_list_header(result.target, out);
  print_not_simulated(result.known, out);
  print_local_minima(result.minima, out);
  // Without a shortest range the report stops after the list of minima.
  if (!result.shortest_found) return;
  print_shortest(result.shortest, out);
  print_not_simulated(result.known, out);
  if (!result.table) return;
  if (!simul) {
    print_range_table(*result.table, shells, out);
    return;
  }
  // The simulated file covers the same collection as the table, from its start over frames times
  // its width. The number of lines written goes below the table. An unwritable file ends the run
  // inside write_simulated_scalepack.
  const RangeCoverage& t = *result.table;
  const int written = write_simulated_scalepack(*simul, t.start_deg, t.start_deg + t.width_deg, t.frames, out);
  print_range_table(t, shells, out, &written);
}

void draw_search_page(const SearchResult& result, PostScriptFile& page) {
  // No page is drawn for a target beyond a full turn, just as print_search prints only the
  // warning.
  if (result.end == SearchEnd::beyond_full_turn) return;
  begin_completeness_page(page, result.fraction, 1);
  // These ends still get a titled page for their target, with no solutions drawn on it.
  if (result.end == SearchEnd::met_at_once || result.end == SearchEnd::already_measured) {
    finish_completeness_page(page);  // a page without solutions
    return;
  }
  draw_solutions(result.solutions, result.scan_finished, page);
  if (!result.table) return;
  // The relative completeness goes on the page before it is finished.
  write_relative_completeness(page, result.relative_completeness_percent);
  finish_completeness_page(page);
}

void print_leapfrog(const LeapfrogResult& result, const ShellEdges& shells, std::ostream& out) {
  const LeapfrogCommand& c = result.command;
  // The ending cases are tested in the same order as in draw_leapfrog_page, which skips the same
  // first two.
  if (result.end == LeapfrogEnd::anomalous) {
    out << "The LEAPFROG option can not be used if the ANOMALOUS option is used - yet.\n";
    return;
  }
  if (result.end == LeapfrogEnd::segments_too_short) {
    out << common::line("WARNING: LEAPFROG sweep ", F{c.sweep_deg, 5, 2}, " and step ", F{c.step_deg, 5, 2},
                        " can not be used: neither may be negative, and together they must exceed 3.62 "
                        "degrees (at most 100 sweeps in a turn).")
        << '\n';
    return;
  }
  if (result.end == LeapfrogEnd::met_at_once) {
    print_met_at_once(c.completeness, out);
    return;
  }
  out << "\nLEAPFROG\n"
      << common::line("Data collected by measuring in steps of ", F{c.sweep_deg, 5, 2}, " degrees and skipping ",
                      F{c.step_deg, 5, 2}, " degrees.")
      << "\n";
  // The header uses the result's fraction rather than the command's completeness; the note after
  // it is indented 30 columns.
  print_list_header(result.fraction, out);
  out << std::string(30, ' ') << "(excl. skipped part)\n";
  print_not_simulated(result.known, out);
  // An impossible target stops after the warning, so no minima or shortest range follow.
  if (result.end == LeapfrogEnd::not_possible) {
    out << "WARNING: It is not possible to get the specified completeness with a LEAPFROG collection from 0 - "
           "360 degrees.\n"
        << "Use a different sweep, step and/or completeness.\n";
    return;
  }
  print_local_minima(result.minima, out);
  if (!result.shortest_found) return;
  const RangeSolution& s = result.shortest;
  out << "Shortest oscillation range possible:\n";
  out << common::line("  Starting spindle angle  : ", F{s.start_deg, 8, 2}) << '\n';
  out << common::line("  Total collected range   : ", F{s.range_deg, 8, 2}) << '\n';
  // Unlike print_shortest, this adds the skipped range, which the result computes, between the
  // collected range and the ending angle.
  out << common::line("  Total range skipped     : ", F{result.skipped_deg(), 8, 2}) << '\n';
  out << common::line("  Ending oscillation angle: ", F{s.end_deg, 8, 2}) << '\n';
  print_not_simulated(result.known, out);
  if (result.table) print_leapfrog_table(*result.table, shells, out);
}

void draw_leapfrog_page(const LeapfrogResult& result, PostScriptFile& page) {
  const LeapfrogEnd end = result.end;
  if (end == LeapfrogEnd::anomalous || end == LeapfrogEnd::segments_too_short) return;
  // Page kind 2 titles the page with the command's sweep and step.
  begin_completeness_page(page, result.fraction, 2, result.command.sweep_deg, result.command.step_deg);
  // Three ends give a page without solutions; not_possible is among them, although print_leapfrog
  // prints a warning for it.
  if (end == LeapfrogEnd::met_at_once || end == LeapfrogEnd::already_measured ||
      end == LeapfrogEnd::not_possible) {
    finish_completeness_page(page);  // a page without solutions
    return;
  }
  draw_solutions(result.solutions, result.scan_finished, page);
  if (!result.table) return;
  write_relative_completeness(page, result.relative_completeness_percent);
  finish_completeness_page(page);
}

}  // namespace meridant
