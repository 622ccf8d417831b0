// The completeness plot: the shortest rotation reaching each of eleven completeness levels, per start angle.
#include "corvan/coverage/complit_plot.hpp"

#include "common/fixed_format.hpp"
#include "common/plot_file.hpp"

namespace corvan {
namespace {

constexpr int kLevels = kCompletenessLevels;
constexpr std::array<float, kLevels> kLevelFraction = {0.10f, 0.20f, 0.30f, 0.40f, 0.50f, 0.60f,
                                                       0.70f, 0.80f, 0.90f, 0.95f, 0.99f};
static_assert(kPlottedStarts == kDegrees / 2, "the plot draws every odd start degree");

using LevelRanges = MinimalRanges;

}  // namespace

// Row covered[2 * i] belongs to start degree 2i + 1. For each level the range is the first r whose
// count reaches that fraction of the achievable reflections, or 0 if none within kMaxScanRange.
// Example: with 1000 achievable and a row first holding 500 at r = 40, the 50% level gets 40.
MinimalRanges minimal_ranges(const CoveredTable& covered, std::int32_t achievable) {
  LevelRanges ranges{};
  // With nothing achievable every range stays 0, and the division below is never reached.
  if (achievable <= 0) return ranges;  // no level can be reached
  const float total = static_cast<float>(achievable);
  for (int i = 0; i < kPlottedStarts; ++i) {
    const auto& row = covered[2 * i];
    for (int k = 0; k < kLevels; ++k) {
      for (int r = 1; r <= kMaxScanRange; ++r) {
        if (kLevelFraction[k] <= static_cast<float>(row[r - 1]) / total) {
          ranges[i][k] = r;
          break;
        }
      }
    }
  }
  return ranges;
}

namespace {

// `level` is 1-based, matching kLevelFraction[level - 1]. The x value 2 * i is the start degree
// less one, the same phi start that shortest_rotation returns.
void append_points(std::vector<std::string>& lines, const LevelRanges& ranges, int level) {
  for (int i = 0; i < kPlottedStarts; ++i) {
    lines.push_back(common::line(common::I{2 * i, 3}, "  ", common::I{ranges[i][level - 1], 3}));
  }
}

// Ranges of 0 (not reached) and 1 do not count. Only a level some start reaches with two or more
// degrees gets a curve.
bool level_reached_anywhere(const LevelRanges& ranges, int level) {
  for (const auto& row : ranges) {
    if (row[level - 1] >= 2) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> complit_plot_lines(const CoveredTable& covered, std::int32_t achievable,
                                            float achievable_fraction) {
  return complit_plot_lines(minimal_ranges(covered, achievable), achievable_fraction);
}

std::vector<std::string> complit_plot_lines(const MinimalRanges& ranges, float achievable_fraction) {
  using common::F;
  using common::I;
  std::vector<std::string> lines = {
      "$ DATA=CURVE2D",
      "% toplabel  ='Minimal oscillation ranges for different completenesses'",
      common::line("% subtitle  ='Complit. is calculated from achievable n.of unique", " reflections (",
                   F{100.0 * achievable_fraction, 6, 2}, "%)'"),
      "%xmin = 0",
      "%ymin = 0",
      "% xlabel = 'Phi start'",
      "% ylabel = 'Phi Range'",
      "# Curve 4",
      "% linelabel  = 'compl > 99%'",
      "% linetype   = 11",
      "% linewidth  = 3",
      "% linecolor  = 3",
  };
  // The 99% curve, level kLevels, is always written under the header above, even when no start
  // reaches it.
  append_points(lines, ranges, kLevels);
  // Levels 10 down to 1 follow, each with its own header, and any level no start reaches is left
  // out.
  for (int k = kLevels - 1; k >= 1; --k) {
    if (!level_reached_anywhere(ranges, k)) continue;
    // The higher levels are drawn heavier than the lower ones.
    const int line_type = k >= 5 ? 5 : 4;
    const int line_width = k >= 5 ? 2 : 1;
    lines.push_back(common::line("# Curve ", I{k, 2}));
    lines.push_back(common::line("% linetype   = ", I{line_type, 2}));
    lines.push_back(common::line("% linewidth  = ", I{line_width, 2}));
    lines.push_back(common::line("% linecolor  = ", I{k, 2}));
    // The label shows the level's fraction as a percentage, e.g. k = 10 gives 95%.
    lines.push_back(common::line("% linelabel  = 'compl -", F{100.0 * kLevelFraction[k - 1], 3, 0}, "%'"));
    append_points(lines, ranges, k);
  }
  return lines;
}

void write_complit_plot(const CoveredTable& covered, std::int32_t achievable, float achievable_fraction,
                        const std::string& name) {
  common::write_plot_lines(name, complit_plot_lines(covered, achievable, achievable_fraction), "complit_mtv",
                           "compil_mt");
}

void write_complit_plot(const MinimalRanges& ranges, float achievable_fraction, const std::string& name) {
  common::write_plot_lines(name, complit_plot_lines(ranges, achievable_fraction), "complit_mtv", "compil_mt");
}

}  // namespace corvan
