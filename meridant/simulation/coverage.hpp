// Coverage of the unique reflections: equal-volume resolution shells and the redundancy counts of a
// collection.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "meridant/records/keyword_settings.hpp"
#include "meridant/simulation/predictions.hpp"
#include "meridant/simulation/reflection_simulation.hpp"

namespace meridant {

constexpr int kCountClasses = 10;              // "0" "1" "2" "3" "4" "5-6" "7-8" "9-12" "13-19" ">19"
constexpr float kLastEdgeWidening = 0.00001f;  // so that a reflection at dmax falls in the last shell

// edge[0] = dmin < edge[1] < ... < edge[NB]; shell j holds edge[j-1] <= d < edge[j].
struct ShellEdges {
  std::vector<float> edge;
  int bins() const { return static_cast<int>(edge.size()) - 1; }
};

struct TableCounts {
  // [class][shell - 1]
  std::array<std::array<int, kMaxResolutionBins>, kCountClasses> by_class{};
  std::array<int, kCountClasses> class_totals{};
  std::array<int, kMaxResolutionBins> missing{}, covered{};
  std::array<float, kMaxResolutionBins> completeness{};  // percent
  int missing_total = 0, covered_total = 0;
  float completeness_total = 0.0f;  // percent
};

// What the full turn leaves for the searches: R and Z.
struct CoverageTotals {
  int observable = 0;         // R: unique reflections with at least one recordable observation
  int missing = 0;            // Z: with none
  float completeness = 0.0f;  // fraction
  int total() const { return observable + missing; }
};

// The counts of a collection from start_deg over frames times width_deg degrees.
struct RangeCoverage {
  float start_deg = 0.0f;
  float width_deg = 0.0f;  // of one frame; negative for a collection that turns backwards
  int frames = 1;
  TableCounts counts;
  float completeness() const { return counts.completeness_total / 100.0f; }  // fraction
};

// The spindle intervals [from, to] of a collection from start over frames times width degrees:
// one, or two when it passes 360 or 0. Stops the run for a collection of two turns or more.
using CollectionIntervals = std::vector<std::pair<float, float>>;
CollectionIntervals collection_intervals(float start_deg, float width_deg, int frames);
// Whether an observation at psi counts in the collection, its ends included.
bool in_collection(float psi_deg, const CollectionIntervals& intervals);

ShellEdges make_shells(float dmin, float dmax, int nbins);
// The class of a count n, or -1 when it belongs to none.
int count_class(int n);
// The table of a tally: its unique reflections by shell and count class.
TableCounts count_unique_reflections(const UniqueReflections& unique, const Tally& tally, const ShellEdges& shells);

// R, Z and the completeness of a full turn from its counts.
CoverageTotals coverage_totals(const TableCounts& full_turn);

// The counts of a collection from start over frames times (end - start) degrees, the
// observations in it added to the known ones. Stops the run for a collection of two turns or
// more.
RangeCoverage count_range(float start_deg, float end_deg, int frames, const Predictions& predictions,
                          const UniqueReflections& unique, const Tally& known, const ShellEdges& shells);

// The counts of a LEAPFROG collection from start_deg to end_deg: sweeps of sweep_deg, each
// followed by step_deg skipped, the last sweep ending at end_deg; the observations in them added
// to the known ones.
struct LeapfrogCoverage {
  float start_deg = 0.0f, end_deg = 0.0f;
  float sweep_deg = 0.0f, step_deg = 0.0f;
  TableCounts counts;
};
LeapfrogCoverage count_leapfrog(float start_deg, float end_deg, float sweep_deg, float step_deg,
                                const Predictions& predictions, const UniqueReflections& unique,
                                const Tally& known, const ShellEdges& shells);

}  // namespace meridant
