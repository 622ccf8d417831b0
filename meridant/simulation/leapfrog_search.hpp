// LEAPFROG search: the start angle from which sweeps of w degrees, each followed by t degrees
// skipped, reach a completeness with the least measured rotation.
#pragma once

#include <optional>
#include <vector>

#include "common/run_stop.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/simulation/coverage.hpp"
#include "meridant/simulation/predictions.hpp"
#include "meridant/simulation/range_search.hpp"

namespace meridant {

constexpr int kMaxLeapfrogSegments = 100;

enum class LeapfrogEnd {
  searched,           // the start angles were scanned (unless a stop ended the search first)
  anomalous,          // not offered with ANOMALOUS
  segments_too_short, // a negative sweep or step, or more than kMaxLeapfrogSegments sweeps in a turn
  met_at_once,        // a target of at most one unique reflection
  not_possible,       // no start reaches the target before the last prediction
  already_measured,   // the ALREADY MEASURED data reach the target: the run stops
};

struct LeapfrogResult {
  LeapfrogEnd end = LeapfrogEnd::searched;
  LeapfrogCommand command;
  int segments = 0;         // N
  float fraction = 0.0f;    // K / T
  KnownCoverage known;      // what the known observations cover, shown before the list and the table
  SolutionList solutions;   // start angle and collected range
  bool scan_finished = false;
  // The scan stopped at a start from which the target is no longer reached before the last
  // prediction; the starts before it were scanned and the shortest of them is reported.
  bool scan_cut_short = false;
  std::vector<LocalMinimum> minima;
  bool shortest_found = false;
  RangeSolution shortest;  // range_deg: the collected range, without the skipped steps
  std::optional<LeapfrogCoverage> table;
  float relative_completeness_percent = 0.0f;  // K over R
  std::optional<common::RunStop> stop;

  float skipped_deg() const { return (shortest.end_deg - shortest.start_deg) - shortest.range_deg; }
};

// The number of sweeps that cover a turn, nint(360 / (w + t)) + 1; 0 when w or t is negative or
// w + t is not positive, and more than kMaxLeapfrogSegments when w + t is too small.
int leapfrog_segments(float sweep_deg, float step_deg);

// The search of one LEAPFROG command; like search_completeness, it counts in a tally of its own.
LeapfrogResult leapfrog_search(const LeapfrogCommand& command, const SearchPass& pass);

}  // namespace meridant
