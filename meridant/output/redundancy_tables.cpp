// Redundancy and completeness tables over equal-volume resolution shells.
#include "meridant/output/redundancy_tables.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"

namespace meridant {
namespace {

constexpr float kCubeRoot = 0.33333334f;
// Angles of a range that runs past 360 are carried as psi + 360 in single precision, which
// rounds them by up to 3e-5 degrees; an observation at either end of a range must still count.
constexpr float kAngleSlackDeg = 1e-4f;
constexpr const char* kPredictedHeader =
    "      Shell            Summary of predicted redundancies by shells:";

using common::F;
using common::I;
using common::X;

// Completeness in percent; a shell without any unique reflection is reported as 0.
float percent(int covered, int missing) {
  const int all = covered + missing;
  return all > 0 ? 100.0f * static_cast<float>(covered) / static_cast<float>(all) : 0.0f;
}

void print_table(const std::vector<std::string>& title_and_header, const TableCounts& t,
                 const ShellEdges& shells, std::ostream& out) {
  out << '\n';
  for (const auto& line : title_and_header) out << line << '\n';
  out << "  Lower Upper      No. of reflections with given No. of predictions\n";
  out << "  limit limit     0     1     2     3     4   5-6   7-8  9-12 13-19   >19 completeness\n\n";
  for (int j = shells.bins(); j >= 1; --j) {
    common::Line row;
    row << X{1} << F{shells.edge[static_cast<size_t>(j)], 6, 2}
        << F{shells.edge[static_cast<size_t>(j - 1)], 6, 2};
    for (int c = 0; c < kCountClasses; ++c)
      row << I{t.by_class[static_cast<size_t>(c)][static_cast<size_t>(j - 1)], 6};
    row << X{5} << F{t.completeness[static_cast<size_t>(j - 1)], 8, 2};
    out << row.str() << '\n';
  }
  common::Line all;
  all << " All hkl     ";
  for (int c = 0; c < kCountClasses; ++c) all << I{t.class_totals[static_cast<size_t>(c)], 6};
  all << X{5} << F{t.completeness_total, 8, 2};
  out << all.str() << "\n\n";
}

// The spindle intervals [from, to] of a collection: one, or two when it passes 360 or 0.
std::vector<std::pair<float, float>> collection_intervals(float start, float width, int frames) {
  const float f = start + static_cast<float>(frames) * width;
  if (width >= 0.0f) {
    if (f < 360.0f) return {{start, f}};
    if (f < 720.0f) return {{start, 360.0f}, {0.0f, f - 360.0f}};
  } else {
    if (f >= 0.0f) return {{f, start}};
    if (f > -360.0f) return {{0.0f, start}, {f + 360.0f, 360.0f}};
  }
  throw common::RunStop{{"ERROR: Number of frames and/or oscillation range too large.",
                         common::line("       oscillation start: ", F{start, 8, 2}, " oscillation range: ",
                                      F{width, 8, 2}, " number of frames: ", I{frames, 3}),
                         "PROGRAMME STOPS"},
                        common::Stream::standard_output,
                        0};
}

}  // namespace

void make_shells(float dmin, float dmax, int nbins, ShellEdges& shells) {
  // Equal steps in 1/d^3 give shells of equal volume in reciprocal space.
  const float u0 = 1.0f / (dmin * dmin * dmin);
  const float un = 1.0f / (dmax * dmax * dmax);
  const float step = (un - u0) / static_cast<float>(nbins);
  shells.edge.assign(static_cast<size_t>(nbins) + 1, dmin);
  // Each edge from u0 directly: summing the steps in single precision can lose all of
  // 1/dmax^3, which is tiny beside 1/dmin^3, and leave the last edge far from dmax.
  for (int j = 1; j < nbins; ++j)
    shells.edge[static_cast<size_t>(j)] = 1.0f / std::pow(u0 + static_cast<float>(j) * step, kCubeRoot);
  shells.edge.back() = dmax + kLastEdgeWidening;
}

int count_class(int n) {
  if (n >= 0 && n <= 4) return n;
  if (n >= 5 && n <= 6) return 5;
  if (n >= 7 && n <= 8) return 6;
  if (n >= 9 && n <= 12) return 7;
  if (n >= 13 && n <= 19) return 8;
  if (n > 19) return 9;
  return -1;
}

TableCounts count_unique_reflections(const UniqueReflectionTable& unique, const ShellEdges& shells) {
  TableCounts t;
  const int nb = shells.bins();
  for (int e : unique.entries) {
    if (e == 0) continue;
    const float d = UniqueReflectionTable::d_of(e);
    // First edge above d: shell j holds edge[j-1] <= d < edge[j].
    const auto above = std::upper_bound(shells.edge.begin(), shells.edge.end(), d);
    if (above == shells.edge.begin() || above == shells.edge.end()) continue;
    const int shell = static_cast<int>(above - shells.edge.begin());  // 1 .. nb
    const int c = count_class(UniqueReflectionTable::count_of(e));
    if (c < 0) continue;
    ++t.by_class[static_cast<size_t>(c)][static_cast<size_t>(shell - 1)];
  }
  for (int j = 0; j < nb; ++j) {
    const size_t s = static_cast<size_t>(j);
    t.missing[s] = t.by_class[0][s];
    for (int c = 1; c < kCountClasses; ++c) t.covered[s] += t.by_class[static_cast<size_t>(c)][s];
    t.completeness[s] = percent(t.covered[s], t.missing[s]);
    for (int c = 0; c < kCountClasses; ++c)
      t.class_totals[static_cast<size_t>(c)] += t.by_class[static_cast<size_t>(c)][s];
    t.missing_total += t.missing[s];
    t.covered_total += t.covered[s];
  }
  t.completeness_total = percent(t.covered_total, t.missing_total);
  return t;
}

CoverageTotals table_360(const UniqueReflectionTable& unique, const ShellEdges& shells, std::ostream& out) {
  const TableCounts t = count_unique_reflections(unique, shells);
  print_table({"Table of redundancy and completeness for a 360 degree sweep.", kPredictedHeader}, t, shells,
              out);
  CoverageTotals totals;
  totals.observable = t.covered_total;
  totals.missing = t.missing_total;
  totals.completeness = t.completeness_total / 100.0f;
  out << common::line("Total number of unique reflections:     ", I{totals.total(), 6}) << '\n';
  out << common::line("Number of unique reflections obervable: ", I{totals.observable, 6}) << '\n';
  out << common::line("Number of unique reflections missing:   ", I{totals.missing, 6}) << "\n\n\n";
  return totals;
}

float table_range(float start_deg, float end_deg, int frames, const Predictions& predictions,
                  const ShellEdges& shells, UniqueReflectionTable& unique, std::ostream& out) {
  const float width = end_deg - start_deg;
  const auto intervals = collection_intervals(start_deg, width, frames);
  for (const auto& p : predictions.list) {
    for (const auto& [from, to] : intervals) {
      if (p.psi_deg >= from - kAngleSlackDeg && p.psi_deg <= to + kAngleSlackDeg) {
        UniqueReflectionTable::add_observation(unique.entries[static_cast<size_t>(p.unique_index)]);
        break;
      }
    }
  }
  const TableCounts t = count_unique_reflections(unique, shells);
  std::vector<std::string> title;
  if (frames == 1) {
    title = {common::line("Table of redundancy and completeness for a data collection with a total sweep of ",
                          F{width, 8, 2}, " degrees, "),
             common::line("starting at the spindle angle ", F{start_deg, 8, 2}, " .")};
  } else {
    title = {common::line("Table of redundancy and completeness for a data collection of ", I{frames, 3},
                          " frames,"),
             common::line("starting at the spindle angle ", F{start_deg, 8, 2},
                          " and with an oscillation range of ", F{width, 8, 2}, " degree(s).")};
  }
  title.push_back(kPredictedHeader);
  print_table(title, t, shells, out);
  out << '\n';
  return t.completeness_total / 100.0f;
}

}  // namespace meridant
