// Redundancy and completeness tables over equal-volume resolution shells.
#pragma once

#include <ostream>

#include "meridant/simulation/coverage.hpp"

namespace meridant {

// The table for a full turn and the totals the searches work from.
void print_table_360(const TableCounts& counts, const CoverageTotals& totals, const ShellEdges& shells,
                     std::ostream& out);

// The table of a collection, titled by its sweep (one frame) or its frames and their width;
// with a simulated scalepack file, the number of its reflections follows the table.
void print_range_table(const RangeCoverage& range, const ShellEdges& shells, std::ostream& out,
                       const int* simulated_written = nullptr);

// The ALREADY MEASURED tables: mode 0 a full turn with the known reflections, which also says
// how many unique reflections are known or observable; mode 1 the known reflections alone.
void print_already_measured_table(int mode, const TableCounts& counts, const ShellEdges& shells,
                                  std::ostream& out);

// The table of a LEAPFROG collection, titled by its start, sweeps, steps and final angle.
void print_leapfrog_table(const LeapfrogCoverage& collection, const ShellEdges& shells, std::ostream& out);

}  // namespace meridant
