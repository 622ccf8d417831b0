// Rotation-range search: start angles and the shortest rotation that reaches a completeness.
#pragma once

#include <optional>
#include <vector>

#include "common/run_stop.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/simulation/coverage.hpp"
#include "meridant/simulation/predictions.hpp"

namespace meridant {

constexpr int kMaxSolutions = 5000000;
constexpr int kMaxLocalMinima = 1000;
constexpr float kNoRangeYet = 360.1f;  // shortest range before any is found

struct RangeSolution {
  float start_deg = 0.0f;
  float end_deg = 0.0f;  // may lie above 360
  float range_deg = kNoRangeYet;
};

// The solutions of a completeness search: start angle and total range, degrees.
struct SolutionList {
  std::vector<float> start_deg;
  std::vector<float> range_deg;
  int size() const { return static_cast<int>(start_deg.size()); }
};

struct LocalMinimum {
  float start_deg = 0.0f;
  float range_deg = 0.0f;
  float smoothed_range_deg = 0.0f;
};

enum class SearchEnd {
  searched,          // the start angles were scanned (unless a stop ended the search first)
  beyond_full_turn,  // the target needs more than a full turn gives
  met_at_once,       // a target of at most one unique reflection
  already_measured,  // the ALREADY MEASURED data reach the target: the run stops
};

// Everything one search found, in the order it found it. A stop that ends the run ends the
// search where it arises; what was found before it is kept, so that the report can show it
// before the stop's message.
struct SearchResult {
  SearchEnd end = SearchEnd::searched;
  float target = 0.0f;      // the completeness asked for, a fraction
  float fraction = 0.0f;    // K / T: the target as a whole number K of the T unique reflections
  KnownCoverage known;      // what the known observations cover, shown before the list and the table
  SolutionList solutions;
  bool scan_finished = false;
  std::vector<LocalMinimum> minima;
  bool shortest_found = false;  // minima complete and the shortest range known
  RangeSolution shortest;
  std::optional<RangeCoverage> table;          // of the shortest range
  float relative_completeness_percent = 0.0f;  // K over R
  std::optional<common::RunStop> stop;

  float completeness() const { return table ? table->completeness() : 0.0f; }  // of the shortest range
};

// What one search reads from its pass; a search changes none of it.
struct SearchPass {
  const KeywordSettings* settings = nullptr;
  const Predictions* predictions = nullptr;
  const UniqueReflections* unique = nullptr;
  const KnownTally* known = nullptr;
  const CoverageTotals* totals = nullptr;
  const ShellEdges* shells = nullptr;
};

// The search for completeness c (a fraction): the start angles and their ranges, the local
// minima of the smoothed ranges, the shortest range and the coverage it gives. The search
// counts in a tally of its own, started from the known observations.
SearchResult search_completeness(float completeness, const SearchPass& pass);

// The starting angles where the range, smoothed over naverage solutions (taken around the
// list as a circle), has a local minimum, appended to minima. Stops the run beyond
// kMaxLocalMinima of them, with those found kept.
void find_local_minima(const SolutionList& solutions, int naverage, std::vector<LocalMinimum>& minima);

}  // namespace meridant
