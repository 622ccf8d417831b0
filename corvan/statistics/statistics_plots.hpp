// Plotmtv files of the statistics stage: the model error over the spindle angle and the Wilson plot.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvan/statistics/error_scan.hpp"
#include "corvan/statistics/shell_table.hpp"

namespace corvan {

// Lines of the error-prediction plot: relative error and relative intensity over
// phi = 0, 180/steps, ... degrees.
std::vector<std::string> error_plot_lines(int steps, std::span<const float> rel_error,
                                          std::span<const float> rel_intensity);
// Lines of the Wilson plot: model curve with its 3-sigma band, then the observed shell means.
std::vector<std::string> wilson_plot_lines(const ShellTable& table);

// Write the files (replacing them); a file that cannot be opened or closed ends the run.
void write_error_plot(int steps, std::span<const float> rel_error, std::span<const float> rel_intensity,
                      std::string_view name);
void write_wilson_plot(std::string_view name, const ShellTable& table);

}  // namespace corvan
