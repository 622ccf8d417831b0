// The maximal-width plot: the widest oscillation without overlap over the spindle angle.
#include "corvan/coverage/phimax_plot.hpp"

#include <algorithm>

#include "common/fixed_format.hpp"
#include "common/plot_file.hpp"

namespace corvan {

// Builds the plot as text: a fixed header, then one curve per resolution limit, each listing the
// width at every spindle angle from width_table.
std::vector<std::string> phimax_plot_lines(int shell_count, const PerShell<float>& shell_d,
                                           const WidthTable& width_table) {
  using common::F;
  using common::I;
  std::vector<std::string> lines = {
      "$ DATA=CURVE2D",
      "% toplabel  = 'Maximal oscillation width'",
      "% subtitle  = ' to avoid overlapped spots '",
      "% xmin = 0",
      "% ymin = 0",
      "% ymax = 3.0",
      "% xlabel = 'Phi'",
      "% ylabel = 'Phi step'",
  };
  // Limits the curves to shells the per-shell tables hold, even when shell_count is larger.
  const int last = std::min(shell_count, kShells);
  for (int n = kWidthTableShellStep; n <= last; n += kWidthTableShellStep) {
    // Curve numbers match the limit index that max_width_table fills at n = limit *
    // kWidthTableShellStep; with a step of 10 and shell_count 35, curves 1 to 3 are drawn.
    const int curve = n / kWidthTableShellStep;
    lines.emplace_back();
    lines.push_back(common::line("# Curve ", I{curve, 2}));
    lines.emplace_back("% linetype   = 11");
    lines.emplace_back("% linewidth  = 3");
    // Colours start at 3, so curve 1 is colour 3.
    lines.push_back(common::line("% linecolor  =", I{curve + 2, 3}));
    // The label is the resolution of curve's outer shell n.
    lines.push_back(common::line("% linelabel  = 'resol. ", F{shell_d(n), 5, 2}, "  '"));
    for (int phi = 0; phi < kWidthTableAngles; ++phi) {
      lines.push_back(common::line(I{phi, 3}, "  ", F{width_table[phi](curve), 5, 2}));
    }
  }
  return lines;
}

void write_phimax_plot(int shell_count, const PerShell<float>& shell_d, const WidthTable& width_table,
                       const std::string& name) {
  common::write_plot_lines(name, phimax_plot_lines(shell_count, shell_d, width_table), "phimax_mtv",
                           "phimax_mtv");
}

}  // namespace corvan
