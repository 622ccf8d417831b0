// The run's results as JSON: the values of the printed tables, as the text shows them.
#include "meridant/output/json_results.hpp"

#include <charconv>
#include <fstream>
#include <string_view>

#include "common/fixed_format.hpp"
#include "meridant/output/align_report.hpp"

namespace meridant {
namespace {

using Json = nlohmann::ordered_json;

// Spaces per nesting level in the dumped document.
constexpr int kIndent = 2;
// The settings hold completeness as a fraction, and the JSON gives it as a percent, for example
// 0.95 becomes 95.00.
constexpr float kPercent = 100.0f;

// The printed widths and decimals of the tables and search reports.
constexpr int kEdgeWidth = 6;      // resolution limits, F6.2
constexpr int kPercentWidth = 8;   // completeness, F8.2
constexpr int kAngleWidth = 8;     // start, range and end angles, F8.2
constexpr int kTargetWidth = 6;    // the target of a list header, F6.2
constexpr int kLeapfrogWidth = 6;  // a LEAPFROG table's start, sweep and step, F6.2
constexpr int kDecimals = 2;
constexpr int kUnitWidth = 10;  // a direction's unit vector, F10.6
constexpr int kUnitDecimals = 6;

// The labels of the observation-count classes, in the order of the by_class and class_totals
// indices. It needs exactly kCountClasses entries.
constexpr const char* kClassNames[kCountClasses] = {"0",   "1",   "2",    "3",     "4",
                                                    "5-6", "7-8", "9-12", "13-19", ">19"};

// The value as the text output prints it in an F(w.d) field, read back; null where the field
// overflows.
Json printed(double value, int width, int decimals = kDecimals) {
  // Formatting with the text output's own F formatter and then parsing back makes the JSON number
  // carry the digits of the table. For example, 3.14159 in F8.2 prints "    3.14" and reads back
  // as 3.14.
  const std::string text = common::format_F(value, width, decimals);
  const size_t first = text.find_first_not_of(' ');
  // An all-blank field, or one filled with the formatter's overflow stars, has no number to read
  // back.
  if (first == std::string::npos || text.find('*') != std::string::npos) return nullptr;
  double read = 0;
  const auto [end, error] = std::from_chars(text.data() + first, text.data() + text.size(), read);
  // The parse has to use up every character after the leading blanks; any text left over makes the
  // value null rather than a partial number.
  if (error != std::errc() || end != text.data() + text.size()) return nullptr;
  return read;
}

// ordered_json keeps the labels in class order, from "0" to ">19", instead of sorting them as
// strings.
Json reflections_by_observations(const std::array<int, kCountClasses>& counts) {
  Json classes = Json::object();
  for (int c = 0; c < kCountClasses; ++c) classes[kClassNames[c]] = counts[static_cast<size_t>(c)];
  return classes;
}

// The rows as printed: from the low-resolution shell to the high-resolution one, then all.
Json table(const TableCounts& t, const ShellEdges& shells) {
  Json bins = Json::array();
  // The shells run from bins() down to 1, so the low-resolution shell comes first. With 3 bins,
  // shell 2 spans edge[3] to edge[2], and shell 0 spans edge[1] to edge[0].
  for (int j = shells.bins(); j >= 1; --j) {
    const auto shell = static_cast<size_t>(j - 1);
    std::array<int, kCountClasses> counts{};
    for (int c = 0; c < kCountClasses; ++c)
      counts[static_cast<size_t>(c)] = t.by_class[static_cast<size_t>(c)][shell];
    bins.push_back({{"resolution_low_A", printed(shells.edge[shell + 1], kEdgeWidth)},
                    {"resolution_high_A", printed(shells.edge[shell], kEdgeWidth)},
                    {"reflections_by_observations", reflections_by_observations(counts)},
                    {"completeness_percent", printed(t.completeness[shell], kPercentWidth)}});
  }
  // The "all" row uses the totals over every shell, not a sum of the rows above.
  return {{"bins", std::move(bins)},
          {"all",
           {{"reflections_by_observations", reflections_by_observations(t.class_totals)},
            {"completeness_percent", printed(t.completeness_total, kPercentWidth)}}}};
}

Json local_minima(const std::vector<LocalMinimum>& minima) {
  Json list = Json::array();
  for (const LocalMinimum& m : minima)
    list.push_back(
        {{"start_deg", printed(m.start_deg, kAngleWidth)}, {"range_deg", printed(m.range_deg, kAngleWidth)}});
  return list;
}

std::string_view outcome(SearchEnd end) {
  switch (end) {
    case SearchEnd::searched:
      return "searched";
    case SearchEnd::beyond_full_turn:
      return "beyond_full_turn";
    case SearchEnd::met_at_once:
      return "met_at_once";
    case SearchEnd::already_measured:
      return "already_measured";
  }
  // Reached only for a value outside the named enumerators, which is then reported as an ordinary
  // search.
  return "searched";
}

std::string_view outcome(LeapfrogEnd end) {
  switch (end) {
    case LeapfrogEnd::searched:
      return "searched";
    // This outcome is given a different name in the JSON than the enumerator's own name.
    case LeapfrogEnd::anomalous:
      return "not_with_anomalous";
    case LeapfrogEnd::segments_too_short:
      return "segments_too_short";
    case LeapfrogEnd::met_at_once:
      return "met_at_once";
    case LeapfrogEnd::not_possible:
      return "not_possible";
    case LeapfrogEnd::already_measured:
      return "already_measured";
  }
  return "searched";
}

Json range_table(const RangeCoverage& r, const ShellEdges& shells) {
  Json t = {{"start_deg", printed(r.start_deg, kAngleWidth)},
            {"frames", r.frames},
            {"frame_width_deg", printed(r.width_deg, kAngleWidth)}};
  // update merges the keys "bins" and "all" beside the start and frame keys; none of them share a
  // name.
  t.update(table(r.counts, shells));
  return t;
}

Json leapfrog_table(const LeapfrogCoverage& c, const ShellEdges& shells) {
  // The start, sweep and step use the LEAPFROG table's F6.2 field, but the end uses F8.2. The
  // command's step is written under the key "skip_deg".
  Json t = {{"start_deg", printed(c.start_deg, kLeapfrogWidth)},
            {"sweep_deg", printed(c.sweep_deg, kLeapfrogWidth)},
            {"skip_deg", printed(c.step_deg, kLeapfrogWidth)},
            {"end_deg", printed(c.end_deg, kAngleWidth)}};
  t.update(table(c.counts, shells));
  return t;
}

// The kappa and phi pairs that put the direction on the spindle, as the overview prints them;
// an empty list where no setting reaches it.
Json kappa_settings_of(const AlignDirection& d, const Matrix3& datum, float alpha_deg) {
  // This repeats kappa_line's call with the same F8.2 width. An unreachable direction gives an
  // empty array rather than null, so the key is always an array.
  const KappaSettings k = kappa_settings(direct_direction(d.u, d.v, d.w, datum), alpha_deg);
  Json pairs = Json::array();
  if (!k.reachable) return pairs;
  for (int n = 0; n < k.count; ++n)
    pairs.push_back({{"kappa_deg", printed(k.kappa_deg[static_cast<size_t>(n)], kAngleWidth)},
                     {"phi_deg", printed(k.phi_deg[static_cast<size_t>(n)], kAngleWidth)}});
  return pairs;
}

// Every direction's line of one overview; a target a full turn does not reach (printed as
// 999.00) has a null range.
Json align_overview(const AlignDirections& directions, int target, bool leapfrog,
                    const KeywordSettings& settings, const Matrix3& datum) {
  // Because "preferred" also needs reached, no line is flagged when every direction misses, even
  // though preferred_direction returns the last one.
  const int preferred = preferred_direction(directions, target, leapfrog);
  Json list = Json::array();
  for (int n = 0; n < static_cast<int>(directions.list.size()); ++n) {
    const AlignDirection& d = directions.list[static_cast<size_t>(n)];
    const float range = leapfrog ? d.leapfrog_deg[static_cast<size_t>(target)]
                                 : d.completeness_deg[static_cast<size_t>(target)];
    // The same threshold mark_directions uses, so the JSON's reached lines are exactly the
    // directions drawn on the pages.
    const bool reached = range < kNotReached;
    Json line = {
        {"uvw", {d.u, d.v, d.w}},
        {"unit_vector",
         {printed(d.unit[0], kUnitWidth, kUnitDecimals), printed(d.unit[1], kUnitWidth, kUnitDecimals),
          printed(d.unit[2], kUnitWidth, kUnitDecimals)}},
        {"reached", reached},
        {"shortest_range_deg", reached ? printed(range, kAngleWidth) : Json(nullptr)},
        {"preferred", reached && n == preferred}};
    if (settings.kappa_given) line["kappa_settings"] = kappa_settings_of(d, datum, settings.kappa_alpha_deg);
    list.push_back(std::move(line));
  }
  return list;
}

}  // namespace

// Rebuilds align_ completely on each call: one entry per completeness target, then one per
// LEAPFROG command, each holding every direction.
void JsonResults::add_align(const AlignDirections& directions, const KeywordSettings& settings,
                            const Matrix3& datum) {
  Json completeness = Json::array();
  for (int t = 0; t < static_cast<int>(settings.completeness_targets.size()); ++t)
    completeness.push_back(
        {{"target_percent",
          printed(kPercent * settings.completeness_targets[static_cast<size_t>(t)], kTargetWidth)},
         {"directions", align_overview(directions, t, false, settings, datum)}});
  Json leapfrog = Json::array();
  for (int c = 0; c < static_cast<int>(settings.leapfrog.size()); ++c) {
    const LeapfrogCommand& command = settings.leapfrog[static_cast<size_t>(c)];
    leapfrog.push_back({{"sweep_deg", printed(command.sweep_deg, kLeapfrogWidth)},
                        {"skip_deg", printed(command.step_deg, kLeapfrogWidth)},
                        {"target_percent", printed(kPercent * command.completeness, kTargetWidth)},
                        {"directions", align_overview(directions, c, true, settings, datum)}});
  }
  // The alpha angle is null when KAPPA was not given, matching the absence of kappa_settings on
  // every line.
  align_ = {{"kappa_alpha_deg",
             settings.kappa_given ? printed(settings.kappa_alpha_deg, kAngleWidth) : Json(nullptr)},
            {"completeness", std::move(completeness)},
            {"leapfrog", std::move(leapfrog)}};
}

void JsonResults::begin_pass(int pass) {
  // full_turn stays null and the search lists stay empty until the add_ calls fill them.
  passes_.push_back({{"pass", pass},
                     {"full_turn", nullptr},
                     {"completeness_searches", Json::array()},
                     {"leapfrog_searches", Json::array()}});
}

Json& JsonResults::current_pass() {
  // An add_ call made before any begin_pass opens pass 1, so its result still lands in a pass;
  // otherwise results go to the latest pass.
  if (passes_.empty()) begin_pass(1);
  return passes_.back();
}

void JsonResults::add_full_turn(const TableCounts& counts, const CoverageTotals& totals,
                                const ShellEdges& shells) {
  // A second call replaces the current pass's full-turn table instead of adding another one.
  Json full_turn = table(counts, shells);
  full_turn["unique_reflections"] = totals.total();
  full_turn["observable"] = totals.observable;
  full_turn["missing"] = totals.missing;
  current_pass()["full_turn"] = std::move(full_turn);
}

void JsonResults::add_search(const SearchResult& r, const ShellEdges& shells) {
  // shortest is null unless a shortest range was found, and table is null when the result holds no
  // table.
  Json search = {{"target_percent", printed(kPercent * r.target, kTargetWidth)},
                 {"outcome", outcome(r.end)},
                 {"local_minima", local_minima(r.minima)},
                 {"shortest", nullptr},
                 {"table", r.table ? range_table(*r.table, shells) : Json(nullptr)}};
  if (r.shortest_found)
    search["shortest"] = {{"start_deg", printed(r.shortest.start_deg, kAngleWidth)},
                          {"range_deg", printed(r.shortest.range_deg, kAngleWidth)},
                          {"end_deg", printed(r.shortest.end_deg, kAngleWidth)}};
  current_pass()["completeness_searches"].push_back(std::move(search));
}

void JsonResults::add_leapfrog(const LeapfrogResult& r, const ShellEdges& shells) {
  Json search = {{"sweep_deg", printed(r.command.sweep_deg, kLeapfrogWidth)},
                 {"skip_deg", printed(r.command.step_deg, kLeapfrogWidth)},
                 {"target_percent", printed(kPercent * r.command.completeness, kTargetWidth)},
                 {"outcome", outcome(r.end)},
                 {"local_minima", local_minima(r.minima)},
                 {"shortest", nullptr},
                 {"table", r.table ? leapfrog_table(*r.table, shells) : Json(nullptr)}};
  // A LEAPFROG result splits its range into the part collected and the part skipped; the skipped
  // part comes from skipped_deg().
  if (r.shortest_found)
    search["shortest"] = {{"start_deg", printed(r.shortest.start_deg, kAngleWidth)},
                          {"collected_range_deg", printed(r.shortest.range_deg, kAngleWidth)},
                          {"skipped_range_deg", printed(r.skipped_deg(), kAngleWidth)},
                          {"end_deg", printed(r.shortest.end_deg, kAngleWidth)}};
  current_pass()["leapfrog_searches"].push_back(std::move(search));
}

std::string JsonResults::text(bool finished) const {
  // finished lets a reader tell a document written after a stopped run from a complete one.
  const Json document = {
      {"program", "meridant"}, {"finished", finished}, {"passes", passes_}, {"align", align_}};
  return document.dump(kIndent);
}

void write_json_results(const std::string& path, const JsonResults& results, bool finished,
                        std::ostream& out) {
  // trunc replaces any earlier file, so the document never holds results of two runs.
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (file.is_open()) file << results.text(finished) << '\n';
  // Closing a stream that never opened also sets its failbit, so one test covers both a failed
  // open and a failed write.
  file.close();
  // A JSON file that cannot be written only gives a warning; the run goes on and keeps its text
  // output.
  if (!file) out << "WARNING: The JSON file " << path << " can not be written.\n";
}

}  // namespace meridant
