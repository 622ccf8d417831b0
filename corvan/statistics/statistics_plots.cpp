// Plotmtv files of the statistics stage: the model error over the spindle angle and the Wilson plot.
#include "corvan/statistics/statistics_plots.hpp"

#include "common/fixed_format.hpp"
#include "common/plot_file.hpp"

namespace corvan {
namespace {

using common::F;
using common::X;

// Width of the model's error band in the Wilson plot, in relative errors.
constexpr float kErrorBandWidth = 3.0f;

// Each curve block opens with this comment line and four settings. The curve numbers passed by the
// callers run 1, 2, 3 in order.
void add_curve_header(std::vector<std::string>& lines, int curve, int linetype, int linewidth, int linecolor,
                      std::string_view label) {
  lines.push_back(common::line("# Curve ", std::to_string(curve)));
  lines.push_back(common::line("% linetype   = ", std::to_string(linetype)));
  lines.push_back(common::line("% linewidth  = ", std::to_string(linewidth)));
  lines.push_back(common::line("% linecolor  = ", std::to_string(linecolor)));
  lines.push_back(common::line("% linelabel  = '", label, "'"));
}

std::string error_point(float phi, float y, int decimals) {
  return common::line(F{phi, 5, 1}, X{2}, F{y, 10, decimals});
}

// The x value is the grid point s2 of shell m, not the mean s2 of the shell's reflections.
std::string wilson_point(int m, float y) { return common::line(F{standard_s2(m), 5, 3}, X{2}, F{y, 10, 2}); }

}  // namespace

std::vector<std::string> error_plot_lines(int steps, std::span<const float> rel_error,
                                          std::span<const float> rel_intensity) {
  std::vector<std::string> lines = {"$ DATA=CURVE2D", "% toplabel  = 'Relative Error and Intensity Plot'",
                                    "%xmin = 0", "% xlabel = ' PHI '", "% ylabel = 'Rel. Error'"};
  // The scan covers a half turn. For steps = 36 the points lie at 0, 5, ..., 175 degrees, and 180
  // itself is not written. Both spans must hold at least steps values.
  const float degrees_per_step = 180.0f / static_cast<float>(steps);
  auto phi = [degrees_per_step](int i) { return static_cast<float>(i) * degrees_per_step; };
  add_curve_header(lines, 1, 11, 3, 4, "Rel.Error");
  for (int i = 0; i < steps; ++i)
    lines.push_back(error_point(phi(i), rel_error[static_cast<std::size_t>(i)], 5));
  add_curve_header(lines, 2, 11, 2, 5, "Rel.Intensity");
  for (int i = 0; i < steps; ++i)
    lines.push_back(error_point(phi(i), rel_intensity[static_cast<std::size_t>(i)], 4));
  lines.push_back("$ END");
  return lines;
}

std::vector<std::string> wilson_plot_lines(const ShellTable& table) {
  std::vector<std::string> lines = {"$ DATA=CURVE2D", "% toplabel  = 'Wilson Plot'", "%xmin = 0",
                                    "% xlabel = '1/ Resolution**2'", "% ylabel = Intensity"};
  // Only shells first..last with a positive model intensity are visited. The same set is used for
  // all three model curves, so the band lines up with the theory curve point for point.
  auto modelled_shells = [&table](auto&& point) {
    for (int m = table.first_shell; m <= table.last_shell; ++m)
      if (table.theory_intensity(m) > 0.0f) point(m);
  };
  add_curve_header(lines, 1, 11, 3, 3, "Theory");
  modelled_shells([&](int m) { lines.push_back(wilson_point(m, table.theory_intensity(m))); });
  add_curve_header(lines, 2, 5, 2, 3, "Pred.low erros");
  modelled_shells([&](int m) {
    // The lower band is clamped at zero. An error of 0.1 gives 0.7 * I, but an error of 0.4 gives
    // 1 - 1.2 < 0, so the point is plotted at 0.
    const float low = 1.0f - kErrorBandWidth * table.theory_error(m);
    lines.push_back(wilson_point(m, low >= 0.0f ? low * table.theory_intensity(m) : 0.0f));
  });
  add_curve_header(lines, 3, 5, 2, 3, "Pred.high erros");
  modelled_shells([&](int m) {
    // The upper band has no clamp: an error of 0.1 gives 1.3 * I.
    lines.push_back(
        wilson_point(m, (1.0f + kErrorBandWidth * table.theory_error(m)) * table.theory_intensity(m)));
  });
  // The experiment curve header is written out literally, because it adds marker settings that
  // add_curve_header does not provide.
  lines.insert(lines.end(),
               {"# Curve 4", "% linelabel  = 'Experiment'", "% linetype   = 5", "% linewidth  = 2",
                "% linecolor  = 4", "% markertype = 10", "% markercolor= 4"});
  // Observed means are plotted only for shells with reflections that are not excluded, whatever
  // the model holds for them.
  for (int m = table.first_shell; m <= table.last_shell; ++m)
    if (shell_usable(table, m)) lines.push_back(wilson_point(m, table.mean_intensity(m)));
  return lines;
}

void write_error_plot(int steps, std::span<const float> rel_error, std::span<const float> rel_intensity,
                      std::string_view name) {
  // The whole line list is built before the call that writes the file.
  common::write_plot_lines(std::string(name), error_plot_lines(steps, rel_error, rel_intensity),
                           "Error_prediction_Plot_mtv", "mtv-file");
}

void write_wilson_plot(std::string_view name, const ShellTable& table) {
  common::write_plot_lines(std::string(name), wilson_plot_lines(table), "Wilson_Plot_mtv", "mtv-file");
}

}  // namespace corvan
