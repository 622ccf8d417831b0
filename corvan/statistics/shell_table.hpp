// Wilson statistics of the test reflections on the shells of the standard curve, and the
// observation rows of the scale and B-factor fit.
#pragma once

#include <cstdint>
#include <vector>

#include "common/one_based.hpp"
#include "corvan/records/run_state.hpp"
#include "corvan/statistics/standard_intensity_curve.hpp"

namespace corvan {

// Mean I/sigma below which the outermost shells are dropped from the statistics.
constexpr float kMinShellIOverSigma = 2.0f;
// The scale and B-factor fit needs at least this many usable shells.
constexpr int kMinUsableShells = 3;

// Per shell of the standard curve, counted from 1 as its points are: a(m) is shell m.
template <typename T>
using PerCurveShell = common::OneBased<T, kCurvePoints>;

// Shell statistics of the test data; shells count from 1 as the curve's points do.
struct ShellTable {
  std::int32_t first_shell = 0;
  std::int32_t last_shell = 0;
  float s2_lowest = 0;   // smallest s2 of the kept reflections
  float s2_upper = 0;    // upper s2 bound of the shells in use
  float s2_fit_max = 0;  // largest s2 of the fit observations
  PerCurveShell<float> mean_intensity{};
  PerCurveShell<float> mean_sigma{};
  PerCurveShell<std::int32_t> count{};
  PerCurveShell<std::int32_t> excluded{};  // -1 when the mean intensity is not positive
  PerCurveShell<float> theory_intensity{};
  PerCurveShell<float> theory_error{};
  PerCurveShell<std::int32_t> theory_count{};
};

constexpr std::int32_t kExcludedShell = -1;

// A shell takes part in the statistics when it holds reflections with a positive mean.
inline bool shell_usable(const ShellTable& table, int m) {
  return table.count(m) != 0 && table.excluded(m) == 0;
}

// Whether a kept reflection lies inside the shell range in use.
inline bool in_shell_range(const ShellTable& table, float s2) {
  return table.s2_lowest <= s2 && s2 <= table.s2_upper;
}

// Drops the reflections below the grid (keeping the others in order at the front of the
// list), bins the rest into shells of the standard curve between the lowest data and the
// high-resolution limit s2_limit, trims weak outer shells and returns the number of usable
// shells. The three model columns and s2_fit_max are left alone.
int build_shell_table(TestReflectionList& reflections, float s2_limit, ShellTable& table);

// Observation rows of one fit pass, row by row: observed intensity, standard intensity at the
// reflection's s2, then the model terms (s2 alone in the isotropic pass, otherwise the
// reflection's anisotropy terms).
struct FitObservations {
  int width = 0;  // values per row: term count + 2
  int count = 0;  // rows
  std::vector<double> values;

  double intensity(int row) const { return values[index(row)]; }
  double standard(int row) const { return values[index(row) + 1]; }
  double term(int row, int k) const {
    return values[index(row) + 2 + static_cast<std::size_t>(k)];
  }  // k from 0
  int term_count() const { return width - 2; }

 private:
  std::size_t index(int row) const { return static_cast<std::size_t>(row) * static_cast<std::size_t>(width); }
};

// Builds the rows of one fit pass from every kept reflection in the shell range (also those of
// unusable shells) and sets s2_fit_max; returns the row count.
int fit_observations(const TestReflectionList& reflections, ShellTable& table, bool isotropic,
                     std::int32_t crystal_class, FitObservations& rows);

}  // namespace corvan
