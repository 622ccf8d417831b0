// Coverage of the unique reflections: equal-volume resolution shells and the redundancy counts of a
// collection.
#include "meridant/simulation/coverage.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/fixed_format.hpp"
#include "meridant/records/run_stop.hpp"

namespace meridant {
namespace {

constexpr float kCubeRoot = 0.33333334f;
constexpr int kMaxSweepsCounted = 1000;  // LEAPFROG sweeps of one collection
// Angles of a range that runs past 360 are carried as psi + 360 in single precision, which
// rounds them by up to 3e-5 degrees; an observation at either end of a range must still count.
constexpr float kAngleSlackDeg = 1e-4f;

using common::F;
using common::I;

// Completeness in percent; a shell without any unique reflection is reported as 0.
float percent(int covered, int missing) {
  const int all = covered + missing;
  return all > 0 ? 100.0f * static_cast<float>(covered) / static_cast<float>(all) : 0.0f;
}

}  // namespace

CollectionIntervals collection_intervals(float start, float width, int frames) {
  const float f = start + static_cast<float>(frames) * width;
  if (width >= 0.0f) {
    if (f < 360.0f) return {{start, f}};
    if (f < 720.0f) return {{start, 360.0f}, {0.0f, f - 360.0f}};
  } else {
    if (f >= 0.0f) return {{f, start}};
    if (f > -360.0f) return {{0.0f, start}, {f + 360.0f, 360.0f}};
  }
  fail({"ERROR: Number of frames and/or oscillation range too large.",
        common::line("       oscillation start: ", F{start, 8, 2}, " oscillation range: ", F{width, 8, 2},
                     " number of frames: ", I{frames, 3}),
        "PROGRAMME STOPS"});
}

bool in_collection(float psi_deg, const CollectionIntervals& intervals) {
  for (const auto& [from, to] : intervals)
    if (psi_deg >= from - kAngleSlackDeg && psi_deg <= to + kAngleSlackDeg) return true;
  return false;
}

ShellEdges make_shells(float dmin, float dmax, int nbins) {
  ShellEdges shells;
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
  return shells;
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

TableCounts count_unique_reflections(const UniqueReflections& unique, const Tally& tally, const ShellEdges& shells) {
  TableCounts t;
  const int nb = shells.bins();
  for (size_t u = 0; u < unique.d.size(); ++u) {
    const float d = unique.d[u];
    // First edge above d: shell j holds edge[j-1] <= d < edge[j].
    const auto above = std::upper_bound(shells.edge.begin(), shells.edge.end(), d);
    if (above == shells.edge.begin() || above == shells.edge.end()) continue;
    const int shell = static_cast<int>(above - shells.edge.begin());  // 1 .. nb
    const int c = count_class(tally.count[u]);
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

CoverageTotals coverage_totals(const TableCounts& full_turn) {
  CoverageTotals totals;
  totals.observable = full_turn.covered_total;
  totals.missing = full_turn.missing_total;
  totals.completeness = full_turn.completeness_total / 100.0f;
  return totals;
}

RangeCoverage count_range(float start_deg, float end_deg, int frames, const Predictions& predictions,
                          const UniqueReflections& unique, const Tally& known, const ShellEdges& shells) {
  RangeCoverage range;
  range.start_deg = start_deg;
  range.width_deg = end_deg - start_deg;
  range.frames = frames;
  const auto intervals = collection_intervals(start_deg, range.width_deg, frames);
  Tally tally = known;
  for (const auto& p : predictions.list)
    if (in_collection(p.psi_deg, intervals)) ++tally.count[static_cast<size_t>(p.unique)];
  range.counts = count_unique_reflections(unique, tally, shells);
  return range;
}

LeapfrogCoverage count_leapfrog(float start_deg, float end_deg, float sweep_deg, float step_deg,
                                const Predictions& predictions, const UniqueReflections& unique,
                                const Tally& known, const ShellEdges& shells) {
  LeapfrogCoverage c{start_deg, end_deg, sweep_deg, step_deg, {}};
  Tally tally = known;
  const std::vector<float>& psi = predictions.sorted_psi_deg;
  const float period = sweep_deg + step_deg;
  // The search never calls this with sweeps that do not advance or more than a hundred of them
  // in a turn; the bounds keep the walk finite whatever a caller passes.
  if (period > 0.0f) {
    for (int b = 0; b < kMaxSweepsCounted; ++b) {
      const float from = start_deg + period * static_cast<float>(b);
      if (from > end_deg) break;
      const float to = std::min(from + sweep_deg, end_deg);
      const int last = find_index(psi, to, 2);
      for (int k = find_index(psi, from, 1); k <= last && psi[static_cast<size_t>(k - 1)] <= to; ++k)
        ++tally.count[static_cast<size_t>(predictions.sorted_unique[static_cast<size_t>(k - 1)])];
      if (from + sweep_deg >= end_deg) break;
    }
  }
  c.counts = count_unique_reflections(unique, tally, shells);
  return c;
}

}  // namespace meridant
