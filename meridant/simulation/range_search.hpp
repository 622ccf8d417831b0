// Rotation-range search: start angles and the shortest rotation that reaches a completeness.
#pragma once

#include <ostream>
#include <vector>

#include "meridant/output/postscript_pages.hpp"
#include "meridant/output/redundancy_tables.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/simulation/predictions.hpp"

namespace meridant {

constexpr int kMaxSolutions = 5000000;
constexpr int kMaxLocalMinima = 1000;
constexpr int kSolutionChunk = 1000;   // solutions per PostScript area
constexpr int kChunkOverlap = 20;      // solutions shared by consecutive areas
constexpr float kNoRangeYet = 360.1f;  // shortest range before any is found

struct RangeSolution {
  float start_deg = 0.0f;
  float end_deg = 0.0f;  // may lie above 360
  float range_deg = kNoRangeYet;
};

struct LocalMinimum {
  float start_deg = 0.0f;
  float range_deg = 0.0f;
  float smoothed_range_deg = 0.0f;
};

enum class SearchEnd {
  searched,          // the shortest range and its table were printed
  beyond_full_turn,  // the target needs more than a full turn gives
  met_at_once,       // a target of at most one unique reflection
};

struct SearchOutcome {
  SearchEnd end = SearchEnd::searched;
  RangeSolution shortest;
  float completeness = 0.0f;  // fraction, of the shortest range
};

// What one search reads from its pass.
struct SearchPass {
  const KeywordSettings* settings = nullptr;
  const Predictions* predictions = nullptr;
  const KnownReflections* known = nullptr;
  const CoverageTotals* totals = nullptr;
  const ShellEdges* shells = nullptr;
};

// The search for target number target (1..10) and completeness c (a fraction). align_scan
// leaves the PostScript page alone while the ALIGN step scans a direction.
SearchOutcome search_completeness(int target, float completeness, bool align_scan, const SearchPass& pass,
                                  UniqueReflectionTable& unique, PostScriptFile& page, std::ostream& out);

// The starting angles where the range, smoothed over naverage solutions (taken around the
// list as a circle), has a local minimum; printed and returned.
std::vector<LocalMinimum> list_localmin(const SolutionList& solutions, int naverage, std::ostream& out);

}  // namespace meridant
