// The maximal-width plot: the widest oscillation without overlap over the spindle angle.
#pragma once

#include <string>
#include <vector>

#include "corvan/records/plan_result.hpp"

namespace corvan {

// The lines of the plot: one curve per resolution limit of 10, 20, ... shells up to shell_count.
std::vector<std::string> phimax_plot_lines(int shell_count, const PerShell<float>& shell_d,
                                           const WidthTable& width_table);

void write_phimax_plot(int shell_count, const PerShell<float>& shell_d, const WidthTable& width_table,
                       const std::string& name);

}  // namespace corvan
