// Redundancy and completeness tables over equal-volume resolution shells.
#include "meridant/output/redundancy_tables.hpp"

#include <string>
#include <vector>

#include "common/fixed_format.hpp"

namespace meridant {
namespace {

// The second title line shared by every table of predicted counts.
constexpr const char* kPredictedHeader =
    "      Shell            Summary of predicted redundancies by shells:";

using common::F;
using common::I;
using common::X;

// Rows run from shell bins() down to 1. Row j prints edge[j] and edge[j-1] as its limits and takes
// counts and completeness from index j-1, so edge must hold bins()+1 values. With 3 bins the rows
// are j = 3, 2, 1, and then the "All hkl" totals row. The header names ten count classes, so
// kCountClasses must match it for the columns to line up.
void print_table(const std::vector<std::string>& title_and_header, const TableCounts& t,
                 const ShellEdges& shells, std::ostream& out) {
  out << '\n';
  for (const auto& line : title_and_header) out << line << '\n';
  out << "  Lower Upper      No. of reflections with given No. of predictions\n";
  out << "  limit limit     0     1     2     3     4   5-6   7-8  9-12 13-19   >19 completeness\n\n";
  for (int j = shells.bins(); j >= 1; --j) {
    common::Line row;
    row << X{1} << F{shells.edge[static_cast<size_t>(j)], 6, 2}
        << F{shells.edge[static_cast<size_t>(j - 1)], 6, 2};
    for (int c = 0; c < kCountClasses; ++c)
      row << I{t.by_class[static_cast<size_t>(c)][static_cast<size_t>(j - 1)], 6};
    row << X{5} << F{t.completeness[static_cast<size_t>(j - 1)], 8, 2};
    out << row.str() << '\n';
  }
  common::Line all;
  all << " All hkl     ";
  for (int c = 0; c < kCountClasses; ++c) all << I{t.class_totals[static_cast<size_t>(c)], 6};
  all << X{5} << F{t.completeness_total, 8, 2};
  out << all.str() << "\n\n";
}

}  // namespace

// The three totals follow the table; total() is shown alongside its observable and missing parts.
void print_table_360(const TableCounts& counts, const CoverageTotals& totals, const ShellEdges& shells,
                     std::ostream& out) {
  print_table({"Table of redundancy and completeness for a 360 degree sweep.", kPredictedHeader}, counts,
              shells, out);
  out << common::line("Total number of unique reflections:     ", I{totals.total(), 6}) << '\n';
  out << common::line("Number of unique reflections obervable: ", I{totals.observable, 6}) << '\n';
  out << common::line("Number of unique reflections missing:   ", I{totals.missing, 6}) << "\n\n\n";
}

// A single frame is titled as one sweep of width_deg degrees. Several frames are titled by their
// count and per-frame oscillation width. The "written" line appears only when simulated_written is
// not null.
void print_range_table(const RangeCoverage& range, const ShellEdges& shells, std::ostream& out,
                       const int* simulated_written) {
  std::vector<std::string> title;
  if (range.frames == 1) {
    title = {common::line("Table of redundancy and completeness for a data collection with a total sweep of ",
                          F{range.width_deg, 8, 2}, " degrees, "),
             common::line("starting at the spindle angle ", F{range.start_deg, 8, 2}, " .")};
  } else {
    title = {common::line("Table of redundancy and completeness for a data collection of ",
                          I{range.frames, 3}, " frames,"),
             common::line("starting at the spindle angle ", F{range.start_deg, 8, 2},
                          " and with an oscillation range of ", F{range.width_deg, 8, 2}, " degree(s).")};
  }
  title.push_back(kPredictedHeader);
  print_table(title, range.counts, shells, out);
  if (simulated_written)
    out << common::line("Number of reflections written: ", I{*simulated_written, 10}) << "\n\n";
  out << '\n';
}

// Mode 0 prints the full-rotation table with its totals, the total being covered plus missing. Any
// other mode prints only the already-measured table, with no totals.
void print_already_measured_table(int mode, const TableCounts& counts, const ShellEdges& shells,
                                  std::ostream& out) {
  constexpr const char* kCountedOnce =
      "                        (each observed ALREADY MEASURED reflection is counted once):";
  if (mode == 0) {
    print_table({"Table of redundancy and completeness for a 360 degree rotation including the ALREADY MEASURED "
                 "reflections.",
                 "      Shell            Summary of predicted redundancies by shells ", kCountedOnce},
                counts, shells, out);
    out << "With the ALREADY MEASURED option active:\n";
    out << common::line("Total number of unique reflections:              ",
                        I{counts.covered_total + counts.missing_total, 6})
        << '\n';
    out << common::line("Number of unique reflections known or obervable: ", I{counts.covered_total, 6}) << '\n';
    out << common::line("Number of unique reflections missing:            ", I{counts.missing_total, 6})
        << "\n\n";
    return;
  }
  print_table({"Table of redundancy and completeness for the ALREADY MEASURED reflections.",
               "      Shell            Summary of observed redundancies by shells:", kCountedOnce},
              counts, shells, out);
}

// The title gives start, sweep, step and final angle. The table is followed by one extra blank
// line.
void print_leapfrog_table(const LeapfrogCoverage& c, const ShellEdges& shells, std::ostream& out) {
  print_table(
      {common::line("Table of redundancy and completeness for a LEAPFROG data collection starting at the spindle "
                    "angle ",
                    F{c.start_deg, 6, 2}, ","),
       common::line("collecting with sweeps of ", F{c.sweep_deg, 6, 2}, " degrees and steps of ", F{c.step_deg, 6, 2},
                    " degrees until a final angle of ", F{c.end_deg, 8, 2}, " degrees."),
       kPredictedHeader},
      c.counts, shells, out);
  out << '\n';
}

}  // namespace meridant
