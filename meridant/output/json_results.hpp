// The run's results as JSON for pipelines: the full-turn tables and what every completeness and
// LEAPFROG search found, in the order the run found them.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "meridant/records/keyword_settings.hpp"
#include "meridant/simulation/align_directions.hpp"
#include "meridant/simulation/coverage.hpp"
#include "meridant/simulation/leapfrog_search.hpp"
#include "meridant/simulation/range_search.hpp"

namespace meridant {

// Every number is the value the text output prints, read back from the printed text (so
// 12.35 where the float is 12.3499...): a pipeline comparing the two sees the same values. A
// value too wide for its printed field (asterisks) is null. Units are in the field names
// (_A angstrom, _deg degrees, _percent).
class JsonResults {
 public:
  // Later results belong to the crystal orientation of this pass (1 or 2).
  void begin_pass(int pass);
  void add_full_turn(const TableCounts& counts, const CoverageTotals& totals, const ShellEdges& shells);
  void add_search(const SearchResult& result, const ShellEdges& shells);
  void add_leapfrog(const LeapfrogResult& result, const ShellEdges& shells);
  // The ALIGN overviews: per completeness target and per LEAPFROG command every direction's
  // shortest range, and with KAPPA the settings that bring it onto the spindle from datum.
  void add_align(const AlignDirections& directions, const KeywordSettings& settings, const Matrix3& datum);

  // The document, indented; finished is false for a run that a stop ended.
  std::string text(bool finished) const;

 private:
  nlohmann::ordered_json& current_pass();
  nlohmann::ordered_json passes_ = nlohmann::ordered_json::array();
  nlohmann::ordered_json align_ = nullptr;
};

// Writes the document to path, replacing what it held. A file that cannot be written is named
// in a warning; the run's other output stands.
void write_json_results(const std::string& path, const JsonResults& results, bool finished,
                        std::ostream& out);

}  // namespace meridant
