// Wilson statistics of the test reflections on the shells of the standard curve, and the
// observation rows of the scale and B-factor fit.
#include "corvan/statistics/shell_table.hpp"

#include <algorithm>
#include <cmath>

#include "corvan/statistics/standard_intensity_curve.hpp"

namespace corvan {
namespace {

// Number of whole shells between the lower grid edge and s2, within 0..300 (0 also for values
// below the grid or not a number, which leave the shell range empty).
std::int32_t whole_shells_below(float s2) {
  const float position = grid_position(s2);
  if (!(position >= 0.0f)) return 0;
  if (position >= static_cast<float>(kCurvePoints)) return kCurvePoints;
  return static_cast<std::int32_t>(position);
}

int listed_count(const TestReflectionList& reflections) { return reflections.count(); }

struct KeptRange {
  float lowest;
  float highest;
};

// Moves the reflections on the grid (s2 >= lo) to the front of the list in their order and
// drops the others; the list is compacted in place.
KeptRange keep_reflections_on_grid(TestReflectionList& reflections) {
  const float lo = curve_grid().lower_edge;
  KeptRange range{standard_s2(kCurvePoints), 0.0f};
  const int n = listed_count(reflections);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const TestReflection& r = reflections.items[static_cast<std::size_t>(i)];
    if (!(r.s2 >= lo)) continue;
    range.lowest = std::min(range.lowest, r.s2);
    range.highest = std::max(range.highest, r.s2);
    reflections.items[static_cast<std::size_t>(kept++)] = r;
  }
  reflections.items.resize(static_cast<std::size_t>(kept));
  return range;
}

// The shell holding the data's upper end is left out unless the data reach beyond the grid.
void set_upper_limit(float s2_limit, float highest, ShellTable& table) {
  const CurveGrid& grid = curve_grid();
  const float e = std::min(s2_limit, highest);
  if (e > grid.upper_edge) {
    table.last_shell = kCurvePoints;
    table.s2_upper = grid.upper_edge;
  } else {
    table.last_shell = whole_shells_below(e);
    table.s2_upper = grid.lower_edge + static_cast<float>(table.last_shell) * grid.step;
  }
}

void set_first_shell(ShellTable& table) {
  const CurveGrid& grid = curve_grid();
  table.first_shell = table.s2_lowest > grid.lower_edge + grid.step ? curve_shell(table.s2_lowest) : 1;
}

void clear_shells(ShellTable& table) {
  for (int m = table.first_shell; m <= table.last_shell; ++m) {
    table.mean_intensity(m) = 0.0f;
    table.mean_sigma(m) = 0.0f;
    table.count(m) = 0;
    table.excluded(m) = 0;
  }
}

// Sums of intensity and |sigma| per shell, then their means; a shell whose mean intensity is
// not positive is excluded from the statistics.
void bin_reflections(const TestReflectionList& reflections, ShellTable& table) {
  for (int i = 0; i < listed_count(reflections); ++i) {
    const TestReflection& r = reflections.items[static_cast<std::size_t>(i)];
    if (!in_shell_range(table, r.s2)) continue;
    const std::int32_t m = curve_shell(r.s2);
    // A reflection exactly on the upper bound falls into the shell above the range.
    if (m < table.first_shell || m > table.last_shell) continue;
    table.mean_intensity(m) += r.intensity;
    table.mean_sigma(m) += std::fabs(r.sigma);
    table.count(m) += 1;
  }
  for (int m = table.first_shell; m <= table.last_shell; ++m) {
    if (!shell_usable(table, m)) continue;
    const float n = static_cast<float>(table.count(m));
    table.mean_intensity(m) /= n;
    table.mean_sigma(m) /= n;
    if (table.mean_intensity(m) <= 0.0f) table.excluded(m) = kExcludedShell;
  }
}

// Drops weak or unusable shells from the high-resolution end only; gaps further in stay.
void trim_outer_shells(ShellTable& table) {
  for (int m = table.last_shell; m >= table.first_shell; --m) {
    const bool strong =
        shell_usable(table, m) && table.mean_intensity(m) / table.mean_sigma(m) >= kMinShellIOverSigma;
    if (strong) break;
    table.last_shell = m - 1;
  }
  const CurveGrid& grid = curve_grid();
  table.s2_upper = grid.lower_edge + static_cast<float>(table.last_shell) * grid.step;
}

int count_usable_shells(const ShellTable& table) {
  int usable = 0;
  for (int m = table.first_shell; m <= table.last_shell; ++m) usable += shell_usable(table, m) ? 1 : 0;
  return usable;
}

}  // namespace

int build_shell_table(TestReflectionList& reflections, float s2_limit, ShellTable& table) {
  const KeptRange kept = keep_reflections_on_grid(reflections);
  table.s2_lowest = kept.lowest;
  set_upper_limit(s2_limit, kept.highest, table);
  set_first_shell(table);
  clear_shells(table);
  bin_reflections(reflections, table);
  trim_outer_shells(table);
  return count_usable_shells(table);
}

int fit_observations(const TestReflectionList& reflections, ShellTable& table, bool isotropic,
                     std::int32_t crystal_class, FitObservations& rows) {
  const int term_count = isotropic ? 1 : std::min(std::abs(crystal_class), kMaxAnisotropyTerms);
  rows.width = term_count + 2;
  rows.count = 0;
  rows.values.clear();
  table.s2_fit_max = curve_grid().lower_edge;
  for (int i = 0; i < listed_count(reflections); ++i) {
    const TestReflection& r = reflections.items[static_cast<std::size_t>(i)];
    if (!in_shell_range(table, r.s2)) continue;
    rows.values.push_back(r.intensity);
    rows.values.push_back(standard_intensity_at(r.s2));
    if (isotropic) {
      rows.values.push_back(r.s2);
    } else {
      for (int k = 0; k < term_count; ++k) rows.values.push_back(r.aniso_terms[static_cast<std::size_t>(k)]);
    }
    table.s2_fit_max = std::max(table.s2_fit_max, r.s2);
    ++rows.count;
  }
  return rows.count;
}

}  // namespace corvan
