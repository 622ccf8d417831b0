// The plan as a dna_tables XML document for the beamline automation that drives the collection.
#include "corvan/output/xml_report.hpp"

#include <cmath>
#include <fstream>

#include "common/fixed_format.hpp"
#include "common/markup_text.hpp"
#include "common/run_stop.hpp"
#include "corvan/output/report_rows.hpp"
#include "corvan/records/run_stop.hpp"
#include "corvan/statistics/wilson_model.hpp"

namespace corvan {
namespace {

using Lines = std::vector<std::string>;

// A width of zero or less still gives one asterisk, so an item never ends up empty.
std::string asterisks(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 1), '*'); }

// Strips leading and trailing blanks only, for example "  12.50" to "12.50". An empty or all-blank
// input gives an empty view. The result points into the argument, so callers copy it into a
// std::string at once.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// A field is taken as overflowed when it starts with an asterisk, the fill a fixed-width format
// uses when the number does not fit. An empty field is not overflowed.
bool overflowed(std::string_view field) { return !field.empty() && field.front() == '*'; }

// A name as its 30-character field holds it, up to the first blank.
std::string name_text(std::string_view name) {
  std::string_view field = name.substr(0, static_cast<std::size_t>(kXmlNameLength));
  return xml_escaped(field.substr(0, field.find(' ')));
}

// The table, list and item lines of the document, each padded to the line length. A line that
// escaping has made longer than that is written whole rather than cut, so the markup stays intact.
class DnaTables {
 public:
  // The XML declaration and the root element open the document and are not padded; the closing
  // root line added by finish is not padded either.
  DnaTables() {
    lines_.emplace_back("<?xml version='1.0'?><!DOCTYPE dna_tables>");
    lines_.emplace_back("<dna_tables program='CORVAN' version='3.0.0'>");
  }

  // Every table is written with index 1.
  void open_table(std::string_view name) { padded("  <table name=\"" + name_text(name) + "\" index=\"1\">"); }
  void close_table() { padded("  </table>"); }

  // index_width 1 or 2: I1 or I2.
  void open_list(std::string_view name, int index = 1, int index_width = 1) {
    padded("    <list name=\"" + name_text(name) + "\" index=\"" + common::format_I(index, index_width) +
           "\">");
  }
  void close_list() { padded("    </list>"); }

  // The value is formatted by xml_real and escaped only later, in item.
  void real(std::string_view name, double value, int w, int d) { item(name, xml_real(value, w, d)); }
  // A missing value becomes w asterisks, which trimming leaves whole. A present value is written
  // in a w-wide integer field and trimmed.
  void integer(std::string_view name, const std::optional<long long>& value, int w) {
    const std::string field = value ? common::format_I(*value, w) : asterisks(w);
    item(name, std::string(trimmed(field)));
  }
  // The text is cut to kXmlTextField characters, laid into a w-wide field and trimmed, so the item
  // holds at most w characters and no outer blanks.
  void text(std::string_view name, std::string_view value, int w) {
    const std::string field = common::format_A(value.substr(0, static_cast<std::size_t>(kXmlTextField)), w);
    item(name, std::string(trimmed(field)));
  }

  // Hands the lines over by moving them out, so call this once, after the last table.
  Lines finish() {
    lines_.emplace_back("</dna_tables>");
    return std::move(lines_);
  }

 private:
  void item(std::string_view name, const std::string& value) {
    padded("      <item name=\"" + name_text(name) + "\">" + xml_escaped(value) + "</item>");
  }
  // Only short lines are padded. For example, a 40-character item line gets 60 blanks to reach
  // kXmlLineLength.
  void padded(std::string line) {
    if (line.size() < static_cast<std::size_t>(kXmlLineLength))
      line.resize(static_cast<std::size_t>(kXmlLineLength), ' ');
    lines_.push_back(std::move(line));
  }

  Lines lines_;
};

// Writes the same values as the printed summary. It reads b.eigen[0] to [2], so the summary must
// hold three eigenvalues.
void general_inform(const CollectionTargets& targets, const TestData& test_data, const PlanResult& plan,
                    DnaTables& doc) {
  const BTensorSummary b = b_tensor_summary(test_data.model.crystal_class, test_data.model.params);
  doc.open_table("general_inform");
  doc.open_list("rel_achievable_refl");
  doc.real("fraction_achievable_%", plan.coverage.achievable_fraction * kPercent, 6, 2);
  doc.close_list();
  doc.open_list("crystal_scale");
  doc.real("scal", test_data.model.params[0], 6, 2);
  doc.real("B_factor", kPrintedBFactorScale * b.b_mean, 6, 2);
  doc.real("eigenvalue_1", kPrintedBFactorScale * b.eigen[0], 6, 2);
  doc.real("eigenvalue_2", kPrintedBFactorScale * b.eigen[1], 6, 2);
  doc.real("eigenvalue_3", kPrintedBFactorScale * b.eigen[2], 6, 2);
  doc.close_list();
  doc.open_list("ranking_resolution");
  doc.real("isigi", targets.target_isigma, 6, 2);
  doc.real("dmin", plan.resolution.resolution_limit, 6, 2);
  doc.real("sigma_dmin", plan.resolution.resolution_limit_error, 6, 2);
  doc.close_list();
  doc.close_table();
}

// One compl_time_vs_resolution list per candidate row, numbered from 1. ex_time is the shell's
// total exposure as stored, without the slow-down factor the printed time table multiplies in.
void optimal_time(const CollectionTargets& targets, const RunOptions& options, const PlanResult& plan,
                  DnaTables& doc) {
  doc.open_table("dc_optimal_time");
  doc.open_list("conditions");
  doc.text("option", options.plan_option == PlanOption::minimal_time ? "minimal_time" : "minimal_dose", 20);
  doc.real("i_sigma", targets.target_isigma, 5, 1);
  doc.real("completeness", plan.rotation.completeness, 5, 1);
  doc.real("redundancy", plan.rotation.redundancy, 5, 2);
  doc.real("phi_start", plan.rotation.phi_start, 5, 1);
  doc.real("phi_end", plan.rotation.phi_end, 5, 1);
  doc.close_list();
  int index = 0;
  for (const CandidateRow& row : candidate_rows(plan)) {
    const int j = row.shell;
    doc.open_list("compl_time_vs_resolution", ++index, 2);
    doc.real("resolution_min", row.low_d, 5, 2);
    doc.real("resolution_max", row.high_d, 5, 2);
    doc.real("completeness", plan.rotation.shell_completeness(j) * kPercent, 6, 1);
    doc.real("redundancy", plan.rotation.shell_redundancy(j), 6, 1);
    doc.real("dc_time", plan.wedges.total_time(j), 11, 3);
    doc.real("ex_time", plan.wedges.total_exposure(j), 11, 3);
    doc.close_list();
  }
  doc.close_table();
}

void collection_strategy(const CollectionTargets& targets, const ExperimentRecord& experiment,
                         const RunParameters& parameters, const PlanResult& plan, DnaTables& doc) {
  const int k = chosen_shell_of(plan);
  // Without a chosen shell the plan is the user's, made for the resolution the user gave.
  const float resolution = k > 0 ? shell_d(plan, k) : targets.requested_resolution;
  doc.open_table("data_collection_strategy");
  // The overdose list is written only when the final plan is flagged time-limited with 'y'. Its
  // limit is the same resolution the summary gives.
  if (plan.final_plan.time_limited == 'y') {
    doc.open_list("overdose");
    doc.text("status", "yes", 3);
    doc.real("limit", resolution, 5, 2);
    doc.close_list();
  }
  doc.open_list("summary");
  doc.real("resolution", resolution, 5, 2);
  doc.real("i_sigma", targets.target_isigma, 5, 1);
  // Completeness and redundancy of the plan are predicted shell by shell up to the chosen one.
  if (k > 0) {
    doc.real("completeness", plan.prediction.plan_completeness * kPercent, 5, 1);
    doc.real("redundancy", plan.prediction.plan_redundancy, 5, 2);
  }
  doc.real("attenuation", 1.0f / plan.final_plan.plan_slowdown, 6, 4);
  doc.real("total_exposure_time", plan.final_plan.plan_slowdown * plan.final_plan.plan_total_exposure, 12, 3);
  doc.real("total_data_collection_time", plan.final_plan.plan_total_time, 12, 3);
  doc.close_list();
  // As in the printed wedge table, each run gets either a dose item or an exposure_time item,
  // never both. The distance is the same for all runs.
  const bool doses = dose_given(parameters);
  const float distance = plan_distance_mm(plan, experiment);
  for (const WedgeRow& row : wedge_rows(plan)) {
    // Runs are numbered by the wedge row's own number, not by a counter.
    doc.open_list("collection_run", row.number, 2);
    doc.real("phi_start", row.phi_start, 6, 2);
    doc.integer("number_of_images", row.image_count, 5);
    doc.real("phi_width", row.width, kWedgeWidthWidth, kWedgeWidthDecimals);
    if (doses) {
      doc.real("dose", wedge_dose(row, experiment, parameters), 11, 3);
    } else {
      doc.real("exposure_time", wedge_exposure(row, plan), 9, 3);
    }
    doc.real("distance", distance, 7, 2);
    doc.text("overlaps", row.overlap.padded_view(), 3);
    doc.close_list();
  }
  doc.close_table();
}

// The names line up with below_percent by position, one per threshold. An empty bin list leaves
// the table open and closed with no lists, with no placeholder item.
void statistical_prediction(const PlanResult& plan, DnaTables& doc) {
  static constexpr std::string_view kThresholdNames[kIsigmaThresholds] = {
      "fract_i_sigma_lt_1", "fract_i_sigma_lt_2",  "fract_i_sigma_lt_3",
      "fract_i_sigma_lt_5", "fract_i_sigma_lt_10", "fract_i_sigma_lt_20"};
  doc.open_table("statistical_prediction");
  int index = 0;
  // The all-data bin runs from the inner bound of shell 1 to the chosen resolution, the range it sums.
  for (const PredictionBin& bin : prediction_bins(plan)) {
    doc.open_list("resolution_bin", ++index, 2);
    doc.real("min_resolution", bin.low_d, 5, 2);
    doc.real("max_resolution", bin.high_d, 5, 2);
    doc.real("average_intensity", bin.intensity, 11, 3);
    doc.real("average_error", bin.error, 10, 3);
    doc.real("average_i_over_sigma", bin.i_over_sigma, 5, 1);
    doc.real("R_factor", bin.r_factor_percent, 5, 1);
    for (int x = 0; x < kIsigmaThresholds; ++x)
      doc.real(kThresholdNames[x], bin.below_percent[static_cast<std::size_t>(x)], 5, 1);
    doc.real("fract_overload", bin.overload_percent, 5, 1);
    doc.close_list();
  }
  doc.close_table();
}

// Ends the run through fail with a single message line naming the path.
[[noreturn]] void stop_on_file(const char* what, const std::string& path) {
  fail({common::free_line(what, path)});
}

}  // namespace

// A non-finite value gives w asterisks. For example, 1234.5 with w = 6 and d = 2 needs 7
// characters and overflows, so it is reformatted 20 wide, giving "1234.50" after trimming. Only a
// value that overflows even at kXmlNumberField falls back to asterisks.
std::string xml_real(double value, int w, int d) {
  if (!std::isfinite(value)) return asterisks(w);
  const std::string field = common::format_F(value, w, d);
  if (!overflowed(field)) return std::string(trimmed(field));
  // The integer part needs more room: widen the field as far as the number field goes.
  const std::string wide = common::format_F(value, kXmlNumberField, d);
  if (overflowed(wide)) return asterisks(w);
  return std::string(trimmed(wide));
}

std::string xml_escaped(std::string_view text) { return common::markup_escaped(text); }

bool xml_report_wanted(const FileNames& file_names) { return !(file_names.xml_report == "none"); }

// The document is built table by table in this order, and finish adds the closing root element.
std::vector<std::string> xml_report_lines(const CollectionTargets& targets,
                                          const ExperimentRecord& experiment, const TestData& test_data,
                                          const RunParameters& parameters, const RunOptions& options,
                                          const PlanResult& plan) {
  DnaTables doc;
  general_inform(targets, test_data, plan, doc);
  optimal_time(targets, options, plan, doc);
  collection_strategy(targets, experiment, parameters, plan, doc);
  statistical_prediction(plan, doc);
  return doc.finish();
}

// limits is not used. The path is the stored xml_report name.
void write_xml_report(const CollectionTargets& targets, const ExperimentRecord& experiment,
                      const TestData& test_data, const RunParameters& parameters,
                      const CollectionLimits& /*limits*/, const RunOptions& options,
                      const FileNames& file_names, const PlanResult& plan) {
  if (!xml_report_wanted(file_names)) return;
  write_xml_report(file_names.xml_report.str(), targets, experiment, test_data, parameters, options, plan);
}

void write_xml_report(const std::string& path, const CollectionTargets& targets,
                      const ExperimentRecord& experiment, const TestData& test_data,
                      const RunParameters& parameters, const RunOptions& options, const PlanResult& plan) {
  // All lines are built before the file is opened, so a failure while building leaves any existing
  // file untouched.
  const Lines lines = xml_report_lines(targets, experiment, test_data, parameters, options, plan);
  std::ofstream file;
  // Binary mode writes each '\n' unchanged. An empty path is never opened and ends the run with
  // the "cannot create" message.
  if (!path.empty()) file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file.is_open()) stop_on_file("*** cannot create the XML report file", path);
  for (const std::string& line : lines) file << line << '\n';
  // Closing flushes what is buffered, so write errors are checked only after the close.
  file.close();
  if (file.fail()) stop_on_file("*** cannot write the XML report file", path);
}

}  // namespace corvan
