// The plan as one self-contained HTML page: what to set at the beamline, the printed tables, the plots.
#include "corvan/output/html_report.hpp"

#include <string_view>

#include "common/fixed_format.hpp"
#include "common/markup_text.hpp"
#include "common/svg_plot.hpp"
#include "corvan/output/report_files.hpp"
#include "corvan/output/report_rows.hpp"
#include "corvan/statistics/wilson_model.hpp"

namespace corvan {
namespace {

using Lines = std::vector<std::string>;

constexpr int kValueField = 24;  // wide enough for any value of the report

// A value with the decimals the printed report gives it; asterisks when it is not finite.
std::string fixed(double value, int decimals) {
  // format_F pads the value on the left to 24 columns; the leading blanks are cut so a cell holds
  // only the number, e.g. 3.14159 with 2 decimals gives "3.14". A field with no non-blank
  // character is returned as it stands.
  const std::string field = common::format_F(value, kValueField, decimals);
  const std::size_t first = field.find_first_not_of(' ');
  return first == std::string::npos ? field : field.substr(first);
}

// Every text that reaches the page passes through here, so a name or value holding markup
// characters shows as text and cannot open or close elements.
std::string escaped(std::string_view text) { return common::markup_escaped(text); }

std::string cell(const std::string& text) { return "<td>" + escaped(text) + "</td>"; }

// Each cell is escaped by cell(), so callers pass plain text, never markup.
std::string row(std::initializer_list<std::string> cells) {
  std::string r = "<tr>";
  for (const std::string& c : cells) r += cell(c);
  return r + "</tr>";
}

// Same as row() but with header cells; the headings are escaped as well.
std::string head_row(std::initializer_list<std::string_view> headings) {
  std::string r = "<tr>";
  for (std::string_view h : headings) r += "<th>" + escaped(h) + "</th>";
  return r + "</tr>";
}

// When hours_minutes gives no hour count, an asterisk stands in its place, as for values the
// printed report cannot show.
std::string hours_minutes_text(float seconds) {
  const HoursMinutes t = hours_minutes(seconds);
  return (t.hours ? common::list_item(*t.hours) : std::string("*")) + " h " + fixed(t.minutes, 2) + " min";
}

// A wedge without an image count shows an asterisk rather than a number.
std::string images_text(const WedgeRow& wedge) {
  return wedge.image_count ? common::list_item(*wedge.image_count) : std::string("*");
}

// The style sheet is inline so the page needs no other file; body is left open here and closed at
// the end of html_report_lines.
void page_head(Lines& out) {
  out.insert(out.end(), {"<!DOCTYPE html>", "<html lang=\"en\">", "<head>", "<meta charset=\"utf-8\">",
                         "<title>corvan: plan of data collection</title>", "<style>",
                         "body { font-family: sans-serif; margin: 2em; color: #111; }",
                         "table { border-collapse: collapse; margin: 0.5em 0 1.5em; }",
                         "th, td { border: 1px solid #999; padding: 0.2em 0.6em; text-align: right; }",
                         "th { background: #eee; }", "td.name { text-align: left; }",
                         "figure { margin: 1em 0; }", "</style>", "</head>", "<body>"});
}

// What to type at the beamline: the rotation and the wedges with their width, exposure and distance.
void plan_summary(const CollectionTargets& targets, const ExperimentRecord& experiment,
                  const RunParameters& parameters, const PlanResult& plan, Lines& out) {
  // A shell number above 0 means a shell was chosen; otherwise the requested resolution is shown
  // and the completeness and redundancy rows are left out.
  const int k = chosen_shell_of(plan);
  const float resolution = k > 0 ? shell_d(plan, k) : targets.requested_resolution;
  const FinalPlan& f = plan.final_plan;
  const std::vector<WedgeRow> wedges = wedge_rows(plan);
  const float distance = plan_distance_mm(plan, experiment);
  const bool doses = dose_given(parameters);
  out.push_back("<section id=\"plan-summary\">");
  out.push_back("<h1>Plan of data collection</h1>");
  out.push_back("<table class=\"summary\">");
  // Both the name and the value are escaped before they are put into the row.
  auto item = [&out](std::string_view name, const std::string& value) {
    out.push_back("<tr><td class=\"name\">" + escaped(name) + "</td><td>" + escaped(value) + "</td></tr>");
  };
  // The start angle comes from the first wedge, so it is only shown when there is at least one
  // wedge.
  if (!wedges.empty()) item("Start angle", fixed(wedges.front().phi_start, 2) + " deg");
  item("Rotation range", fixed(plan.rotation.phi_start, 1) + " to " + fixed(plan.rotation.phi_end, 1) +
                             " deg (" + fixed(plan.rotation.phi_end - plan.rotation.phi_start, 1) + " deg)");
  item("Wedges", common::list_item(static_cast<long long>(wedges.size())));
  item("Detector distance", fixed(distance, 1) + " mm");
  // Attenuation is the reciprocal of the slowdown: a slowdown of 4 gives 0.2500. A slowdown of 0
  // gives infinity, which fixed() shows as asterisks.
  item("Attenuation", fixed(1.0f / f.plan_slowdown, 4));
  item("Resolution", fixed(resolution, 2) + " A");
  item("I/sigma", fixed(targets.target_isigma, 1));
  if (k > 0) {
    item("Completeness", fixed(plan.prediction.plan_completeness * kPercent, 1) + " %");
    item("Redundancy", fixed(plan.prediction.plan_redundancy, 2));
  }
  // The exposure is scaled by the slowdown: a slowdown of 2 and 30 s of exposure gives 60.0 s.
  item("Total exposure time", fixed(f.plan_slowdown * f.plan_total_exposure, 1) + " s");
  item("Total data collection time", fixed(f.plan_total_time, 1) + " s");
  // This row is only added when time_limited holds the character 'y'.
  if (f.time_limited == 'y') item("Overdose", "the allowed time limits the resolution");
  out.push_back("</table>");
  out.push_back("<table class=\"wedges\">");
  out.push_back(
      doses ? head_row({"N", "Phi start (deg)", "Images", "Width (deg)", "Dose", "Distance (mm)", "Overlap"})
            : head_row({"N", "Phi start (deg)", "Images", "Width (deg)", "Exposure (s)", "Distance (mm)",
                        "Overlap"}));
  for (const WedgeRow& wedge : wedges) {
    // Dose is computed from the experiment and parameters; exposure is computed from the plan.
    const float amount = doses ? wedge_dose(wedge, experiment, parameters) : wedge_exposure(wedge, plan);
    out.push_back(row({common::list_item(wedge.number), fixed(wedge.phi_start, 2), images_text(wedge),
                       fixed(wedge.width, 2), fixed(amount, 2), fixed(distance, 1),
                       std::string(wedge.overlap.view())}));
  }
  out.push_back("</table>");
  out.push_back("</section>");
}

void crystal_and_limit(const CollectionTargets& targets, const TestData& test_data,
                       const CollectionLimits& limits, const RunOptions& options, const PlanResult& plan,
                       Lines& out) {
  // The eigenvalues and mean B come from the model's crystal class and parameters; params[0] is
  // printed as the scale.
  const BTensorSummary b = b_tensor_summary(test_data.model.crystal_class, test_data.model.params);
  out.push_back("<h2>Crystal</h2>");
  out.push_back("<table class=\"crystal\">");
  out.push_back(head_row({"Achievable unique reflections (%)", "Scale", "B-factor", "Eigenvalues"}));
  std::string eigen;
  // All eigenvalues share one cell, each scaled by kPrintedBFactorScale and separated by two
  // blanks; the empty-string check keeps a separator off the front.
  for (double e : b.eigen) eigen += (eigen.empty() ? "" : "  ") + fixed(kPrintedBFactorScale * e, 2);
  out.push_back(row({fixed(plan.coverage.achievable_fraction * kPercent, 2),
                     fixed(test_data.model.params[0], 2), fixed(kPrintedBFactorScale * b.b_mean, 2), eigen}));
  out.push_back("</table>");
  out.push_back("<h2>Resolution limit</h2>");
  out.push_back("<table class=\"resolution-limit\">");
  out.push_back(head_row({"Limit of resolution (A)", "Max. allowed total time (s)", "I/sigma"}));
  out.push_back(row({fixed(plan.resolution.resolution_limit, 2) + " \xB1 " +
                         fixed(plan.resolution.resolution_limit_error, 2),
                     fixed(limits.max_total_time, 1), fixed(targets.target_isigma, 1)}));
  out.push_back("</table>");
  // The heading names the plan option; any option other than minimal_time is reported as minimal
  // dose.
  out.push_back(std::string("<h2>") +
                (options.plan_option == PlanOption::minimal_time ? "Option: total time is minimal"
                                                                 : "Option: dose is minimal") +
                "</h2>");
  out.push_back("<table class=\"rotation\">");
  out.push_back(
      head_row({"Phi start (deg)", "Phi finish (deg)", "Overall completeness (%)", "Redundancy", "I/sigma"}));
  out.push_back(row({fixed(plan.rotation.phi_start, 1), fixed(plan.rotation.phi_end, 1),
                     fixed(plan.rotation.completeness, 1), fixed(plan.rotation.redundancy, 2),
                     fixed(targets.target_isigma, 1)}));
  out.push_back("</table>");
}

void time_per_resolution(const PlanResult& plan, Lines& out) {
  out.push_back("<h2>Completeness and time per resolution</h2>");
  out.push_back("<table class=\"candidates\">");
  out.push_back(head_row(
      {"Resolution (A)", "Completeness (%)", "Redundancy", "Data collection time", "Exposure time"}));
  // Each candidate carries its shell index j, which selects the completeness, redundancy, times
  // and slowdown of that shell from the plan.
  for (const CandidateRow& candidate : candidate_rows(plan)) {
    const int j = candidate.shell;
    // As in the summary, the exposure shown is the slowdown times the shell's total exposure.
    const float exposure = plan.wedges.slowdown(j) * plan.wedges.total_exposure(j);
    out.push_back(row({fixed(candidate.low_d, 2) + " - " + fixed(candidate.high_d, 2),
                       fixed(plan.rotation.shell_completeness(j) * kPercent, 1),
                       fixed(plan.rotation.shell_redundancy(j), 2),
                       hours_minutes_text(plan.wedges.total_time(j)), hours_minutes_text(exposure)}));
  }
  out.push_back("</table>");
}

void statistical_prediction(const PlanResult& plan, Lines& out) {
  out.push_back("<h2>Statistical prediction</h2>");
  out.push_back("<table class=\"prediction\">");
  out.push_back(head_row({"Lower (A)", "Upper (A)", "Intensity", "Error", "I/sigma", "R-factor (%)",
                          "I/sigma < 1 (%)", "< 2", "< 3", "< 5", "< 10", "< 20", "Overload (%)"}));
  for (const PredictionBin& bin : prediction_bins(plan)) {
    std::string r = "<tr>";
    // The all-data bin has no resolution bounds, so one cell spanning two columns takes the place
    // of Lower and Upper and keeps the row aligned with the header.
    if (bin.kind == BinKind::all_data) {
      r += "<td class=\"name\" colspan=\"2\">All data</td>";
    } else {
      r += cell(fixed(bin.low_d, 2)) + cell(fixed(bin.high_d, 2));
    }
    r += cell(fixed(bin.intensity, 1)) + cell(fixed(bin.error, 1)) + cell(fixed(bin.i_over_sigma, 1)) +
         cell(fixed(bin.r_factor_percent, 1));
    // One cell is added for each entry of below_percent, after the R-factor.
    for (float below : bin.below_percent) r += cell(fixed(below, 1));
    r += cell(fixed(bin.overload_percent, 2)) + "</tr>";
    out.push_back(r);
  }
  out.push_back("</table>");
}

// Each plot's plotmtv lines are turned into SVG elements inline in the page, inside a figure whose
// id is the plot name followed by "-plot".
void plot_figures(const ReportPlots& plots, Lines& out) {
  out.push_back("<section id=\"plots\">");
  out.push_back("<h2>Plots</h2>");
  const std::pair<const char*, const std::vector<std::string>*> figures[] = {{"phimax", &plots.phimax},
                                                                             {"complit", &plots.complit},
                                                                             {"error", &plots.error},
                                                                             {"wilson", &plots.wilson}};
  for (const auto& [name, lines] : figures) {
    out.push_back(std::string("<figure id=\"") + name + "-plot\">");
    // The converted lines are moved into the output rather than copied.
    for (std::string& l : common::svg_element_lines(common::read_plotmtv_lines(*lines), name))
      out.push_back(std::move(l));
    out.push_back("</figure>");
  }
  out.push_back("</section>");
}

}  // namespace

// The page is built in a fixed order: head, summary section, tables section (crystal and limit,
// time per resolution, prediction), plots section, then the closing tags for body and html.
std::vector<std::string> html_report_lines(const CollectionTargets& targets,
                                           const ExperimentRecord& experiment, const TestData& test_data,
                                           const RunParameters& parameters, const CollectionLimits& limits,
                                           const RunOptions& options, const PlanResult& plan,
                                           const ReportPlots& plots) {
  Lines out;
  page_head(out);
  plan_summary(targets, experiment, parameters, plan, out);
  out.push_back("<section id=\"tables\">");
  crystal_and_limit(targets, test_data, limits, options, plan, out);
  time_per_resolution(plan, out);
  statistical_prediction(plan, out);
  out.push_back("</section>");
  plot_figures(plots, out);
  out.insert(out.end(), {"</body>", "</html>"});
  return out;
}

// The page lines and the label "HTML report" are handed to write_report_lines, which writes them
// to path.
void write_html_report(const std::string& path, const CollectionTargets& targets,
                       const ExperimentRecord& experiment, const TestData& test_data,
                       const RunParameters& parameters, const CollectionLimits& limits,
                       const RunOptions& options, const PlanResult& plan, const ReportPlots& plots) {
  write_report_lines(
      path, html_report_lines(targets, experiment, test_data, parameters, limits, options, plan, plots),
      "HTML report");
}

}  // namespace corvan
