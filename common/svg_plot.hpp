// Plots drawn as SVG from the lines of their Plotmtv file, so that both forms hold the same points.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// One curve of a plot: its legend entry, its Plotmtv style numbers and its points (x, y) in the
// order of the file. A number the file could not hold (a field of asterisks) is +infinity: the
// point stays in the curve and is drawn beyond the top or right edge of the frame, clipped.
struct PlotCurve {
  std::string label;
  int line_type = 1;  // 0 no line, 1 and from 10 on solid, 2..9 dashed patterns
  int line_width = 1;
  int line_color = 1;
  bool markers = false;
  std::vector<std::array<double, 2>> points;
};

// What a Plotmtv file says about its plot: labels, the axis limits it fixes, the curves.
struct PlotDescription {
  std::string title;
  std::string subtitle;
  std::string x_label;
  std::string y_label;
  std::optional<double> x_min, x_max, y_min, y_max;
  std::vector<PlotCurve> curves;
};

// Reads the lines of a Plotmtv CURVE2D file: "%" option lines (the plot's before its first
// curve, a curve's within it), "# Curve" comments and blank lines that start a new curve, and
// point lines of two numbers.
PlotDescription read_plotmtv_lines(const std::vector<std::string>& lines);

// The plot as an <svg> element of fixed size: frame, axes with ticks and tick labels, the
// title, subtitle and axis names, every curve as one polyline of all its points (with a circle
// per point where the curve has markers) and a legend entry per curve. Element ids start with
// `id_prefix`, so that several plots can share one HTML page.
std::vector<std::string> svg_element_lines(const PlotDescription& plot, std::string_view id_prefix);

// A standalone SVG document: the XML declaration, then the element.
std::vector<std::string> svg_document_lines(const PlotDescription& plot);

// A plot file whose name ends in ".svg" is written as SVG; any other as Plotmtv text.
bool names_svg_file(std::string_view path);

}  // namespace common
