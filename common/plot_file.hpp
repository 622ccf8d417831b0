// Writes the lines of a plot file, ending the run with the file's own messages when it cannot.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// Replaces the file `path` by `lines`, one per line; a path ending in ".svg" gets the plot the
// Plotmtv lines describe as an SVG document instead (common/svg_plot.hpp). When the file cannot be opened the run ends
// with " ERROR IN OPENING - <open_tag>"; when it cannot be written or closed, with the system's
// error number and "ERROR IN clousing - <close_tag>"; a second line " plot file <path>" names
// it (common::RunStop: standard error, exit status 1, as every program that writes plot files
// ends on them).
void write_plot_lines(const std::string& path, const std::vector<std::string>& lines,
                      std::string_view open_tag, std::string_view close_tag);

}  // namespace common
