// The printed plan: crystal, resolution limit, rotation range, time per resolution, wedges, prediction.
#include "corvan/output/text_report.hpp"

#include <string_view>

#include "common/fixed_format.hpp"
#include "corvan/output/report_rows.hpp"
#include "corvan/statistics/wilson_model.hpp"

namespace corvan {
namespace {

using common::A;
using common::F;
using common::I;
using common::X;

using Lines = std::vector<std::string>;

constexpr std::string_view kPlusMinus = "\xB1";  // ISO-8859-1 plus-minus sign

// Builds a rule of n hyphens. The constants below give each table's rule length: the summary uses
// its rule twice, the time table once to close, and the wedge and prediction tables three times
// each.
std::string hyphens(int n) { return std::string(static_cast<std::size_t>(n), '-'); }

constexpr int kSummaryRuleLength = 72;
constexpr int kTimeTableRuleLength = 58;
constexpr int kWedgeRuleLength = 53;
constexpr int kPredictionRuleLength = 90;

// An integer field from a truncated real; asterisks when there is no integer to print.
std::string count_field(const std::optional<long long>& count, int w) {
  // An empty optional fills the field with w asterisks, so the column keeps its width. For
  // example, w = 4 gives "****" where a four-digit count would stand.
  return count ? common::format_I(*count, w) : std::string(static_cast<std::size_t>(w), '*');
}

// A field that has no value (nothing was predicted), in the width of the number it stands for.
std::string no_value(int w) { return common::format_A("n/a", w); }

// hours_minutes splits the seconds into an optional hours count and minutes. The hours go in a
// 4-wide integer field, then a colon, then the minutes with 5 width and 2 decimals. Missing hours
// print as four asterisks, so the h:min columns of the time table stay aligned.
std::string hours_minutes_field(float seconds) {
  const HoursMinutes t = hours_minutes(seconds);
  return common::line(count_field(t.hours, 4), ":", F{t.minutes, 5, 2});
}

// First block of the report, opened by a rule and not a blank line. The B-factor mean and every
// eigenvalue from b_tensor_summary are multiplied by kPrintedBFactorScale before printing.
// params[0] is printed unscaled as the scale factor.
void crystal_summary(const TestData& test_data, const PlanResult& plan, Lines& out) {
  const BTensorSummary b = b_tensor_summary(test_data.model.crystal_class, test_data.model.params);
  out.push_back(hyphens(kSummaryRuleLength));
  out.push_back(common::line(
      "Relative n.of achievable unique reflections =", F{plan.coverage.achievable_fraction * kPercent, 6, 2}, "%"));
  std::string scale = common::line("scal=", F{test_data.model.params[0], 6, 2},
                                   "  B-factor= ", F{kPrintedBFactorScale * b.b_mean, 6, 2}, " eigenvalues");
  // Each eigenvalue is appended to the same line as a 6-wide field plus one blank, so the line
  // grows by 7 characters per eigenvalue.
  for (double eigen : b.eigen) scale += common::line(F{kPrintedBFactorScale * eigen, 6, 2}, " ");
  out.push_back(scale);
}

// Prints the resolution limit with its error after the plus-minus byte. Then it prints the
// total-time limit and the target I/sigma the limit was found under. The summary block ends with
// the second rule.
void resolution_limit(const CollectionTargets& targets, const CollectionLimits& limits,
                      const PlanResult& plan, Lines& out) {
  out.emplace_back();
  out.push_back(common::line("Limit of resolution = ", F{plan.resolution.resolution_limit, 6, 2}, kPlusMinus,
                             F{plan.resolution.resolution_limit_error, 4, 2}));
  out.push_back(common::line("with max.allowed total time = ", F{limits.max_total_time, 8, 1},
                             " and I/Sigma = ", F{targets.target_isigma, 6, 1}));
  out.push_back(hyphens(kSummaryRuleLength));
}

// Any plan option other than minimal_time gets the "dose is minimal" heading.
void option_and_range(const CollectionTargets& targets, const RunOptions& options, const PlanResult& plan,
                      Lines& out) {
  out.emplace_back();
  out.push_back(options.plan_option == PlanOption::minimal_time
                    ? "          Table (Option: total time is minimal)"
                    : "          Table (Option: dose is minimal)");
  out.push_back("          =====================================");
  out.push_back(
      common::line("Phi_start = ", F{plan.rotation.phi_start, 5, 1}, "  Phi_finish = ", F{plan.rotation.phi_end, 5, 1}));
  // The overall completeness is printed as stored and followed directly by "%". Shell completeness
  // in the time table is multiplied by kPercent instead.
  out.push_back(common::line("Overall Completeness = ", F{plan.rotation.completeness, 5, 1},
                             "% and  Redundancy = ", F{plan.rotation.redundancy, 5, 2}));
  out.push_back(common::line("Ratio I/Sigma = ", F{targets.target_isigma, 6, 1}));
}

// One row per candidate row, giving the shell's d bounds, completeness, redundancy, data
// collection time and exposure time, the last two as h:min.
void time_per_resolution(const PlanResult& plan, Lines& out) {
  out.emplace_back();
  out.push_back(" ---------------------------------------------------------");
  out.push_back(" Resolution |Compl.|Redundancy|DataCol_Time |Exposure_Time|");
  out.push_back("  [Angst.]  |  %   |          |   h:  min   |   h:   min  |");
  out.push_back("------------|------|----------|-------------|-------------|");
  for (const CandidateRow& row : candidate_rows(plan)) {
    // row.shell is the index into the shell-indexed accessors of plan.rotation and plan.wedges.
    const int j = row.shell;
    // The exposure a candidate needs once the beam is attenuated by its slow-down factor.
    const float exposure = plan.wedges.slowdown(j) * plan.wedges.total_exposure(j);
    out.push_back(common::line(F{row.low_d, 5, 2}, X{1}, F{row.high_d, 5, 2}, X{1}, "|",
                               F{plan.rotation.shell_completeness(j) * kPercent, 6, 1}, "|", X{2},
                               F{plan.rotation.shell_redundancy(j), 5, 2}, X{3}, "|",
                               hours_minutes_field(plan.wedges.total_time(j)), X{3}, "|",
                               hours_minutes_field(exposure), "   |"));
  }
  out.push_back(hyphens(kTimeTableRuleLength));
}

// chosen_shell_of returns k; a value of 0 or below means no shell was chosen. That choice decides
// both the resolution shown and whether completeness and redundancy can be printed.
void plan_summary(const CollectionTargets& targets, const PlanResult& plan, Lines& out) {
  const int k = chosen_shell_of(plan);
  out.emplace_back();
  out.push_back("               Plan of data collection  ");
  out.push_back("               ======================== ");
  // Without a chosen shell the plan is the user's, made for the resolution the user gave.
  const float resolution = k > 0 ? shell_d(plan, k) : targets.requested_resolution;
  out.push_back(common::line("Resol. =", F{resolution, 5, 2}, " I/Sigma =", F{targets.target_isigma, 6, 1}));
  // Without a chosen shell, "n/a" fills the same widths, 5 and 6, so the labels keep their
  // columns.
  if (k > 0) {
    out.push_back(common::line(" Overal Complet. = ", F{plan.prediction.plan_completeness * kPercent, 5, 1},
                               "%  Redund. = ", F{plan.prediction.plan_redundancy, 6, 2}));
  } else {
    out.push_back(common::line(" Overal Complet. = ", no_value(5), "%  Redund. = ", no_value(6)));
  }
  // Attenuation is the reciprocal of the slow-down factor. For example, plan_slowdown = 4 prints
  // 0.2500.
  out.push_back(common::line("Attenuation = ", F{1.0f / plan.final_plan.plan_slowdown, 6, 4}));
  // The total exposure is scaled by the slow-down factor, as in the time table. It is shown in
  // seconds and again divided by kSecondsPerHour with 3 decimals.
  const float exposure = plan.final_plan.plan_slowdown * plan.final_plan.plan_total_exposure;
  out.push_back(
      common::line("Total Exposure time        = ", F{exposure, kTotalTimeWidth, kTotalTimeDecimals}, " s (",
                   F{exposure / kSecondsPerHour, 7, 3}, " hour)"));
  out.push_back(common::line("Total Data Collection time = ",
                             F{plan.final_plan.plan_total_time, kTotalTimeWidth, kTotalTimeDecimals}, " s (",
                             F{plan.final_plan.plan_total_time / kSecondsPerHour, 7, 3}, " hour)"));
}

// dose_given picks both the column heading and the amount per row: wedge_dose when doses were
// given, wedge_exposure otherwise. The table follows the plan summary directly, with no blank
// line.
void wedges(const ExperimentRecord& experiment, const RunParameters& parameters, const PlanResult& plan,
            Lines& out) {
  const bool doses = dose_given(parameters);
  out.push_back(hyphens(kWedgeRuleLength));
  out.push_back(doses ? " N|phi_strt|n.of.img|width|   dose  |distans|overlap|"
                      : " N|phi_strt|n.of.img|width| exposure|distans|overlap|");
  out.push_back(hyphens(kWedgeRuleLength));
  // The distance depends only on plan and experiment, so it is computed once and every wedge row
  // shows the same value.
  const float distance = plan_distance_mm(plan, experiment);
  for (const WedgeRow& row : wedge_rows(plan)) {
    const float amount = doses ? wedge_dose(row, experiment, parameters) : wedge_exposure(row, plan);
    out.push_back(common::line(I{row.number, 2}, X{2}, F{row.phi_start, 6, 2}, X{3},
                               count_field(row.image_count, kImageCountWidth), X{4},
                               F{row.width, kWedgeWidthWidth, kWedgeWidthDecimals}, X{2},
                               F{amount, kWedgeAmountWidth, kWedgeAmountDecimals}, X{1}, F{distance, 6, 1}, X{5},
                               A{row.overlap.padded_view(), 3}));
  }
  out.push_back(hyphens(kWedgeRuleLength));
}

// The columns after the resolution bounds, common to the shell rows and the all-data row.
std::string prediction_values(const PredictionBin& bin) {
  std::string values = common::line(F{bin.intensity, 9, 1}, X{1}, F{bin.error, 7, 1}, X{2},
                                    F{bin.i_over_sigma, 5, 1}, X{2}, F{bin.r_factor_percent, 5, 1}, X{3});
  // The heading names six thresholds, 1 to 20, and each entry adds one 6-character column.
  for (float below : bin.below_percent) values += common::line(F{below, 5, 1}, X{1});
  values += common::line(F{bin.overload_percent, 6, 2});
  return values;
}

// The table rows come from prediction_bins. The all-data bin is labelled by text, and every other
// bin by its two d bounds.
void statistical_prediction(const PlanResult& plan, Lines& out) {
  out.emplace_back();
  out.push_back("                   Statistical prediction  ");
  out.push_back("                   ======================");
  out.push_back(hyphens(kPredictionRuleLength));
  out.push_back(" Resolution      Average                          %  with I / Sigma less than     Overload");
  out.push_back("Lower Upper  Intensity  Error  I/Sigma  R-fact    1     2     3      5    10    20     %");
  out.push_back(hyphens(kPredictionRuleLength));
  const std::vector<PredictionBin> bins = prediction_bins(plan);
  if (bins.empty()) {
    // No resolution shell was chosen, so no shell has predicted statistics.
    out.push_back("  All data   not predicted: no resolution shell has a candidate plan");
  }
  // When bins is empty this loop adds nothing, so the placeholder line is the table's only row.
  for (const PredictionBin& bin : bins) {
    if (bin.kind == BinKind::all_data) {
      out.push_back(common::line("  All data ", X{2}, prediction_values(bin)));
    } else {
      // Both row kinds put the values in the same column. "  All data " is 11 characters plus 2
      // blanks, and two 5-wide bounds plus three blanks also make 13.
      out.push_back(
          common::line(F{bin.low_d, 5, 2}, X{1}, F{bin.high_d, 5, 2}, X{1}, X{1}, prediction_values(bin)));
    }
  }
  out.push_back(hyphens(kPredictionRuleLength));
}

}  // namespace

// The blocks append to one vector in a fixed order, so the order of these calls is the order of
// the report. Every block except crystal_summary and wedges starts with a blank line.
std::vector<std::string> text_report_lines(const CollectionTargets& targets,
                                           const ExperimentRecord& experiment, const TestData& test_data,
                                           const RunParameters& parameters, const CollectionLimits& limits,
                                           const RunOptions& options, const PlanResult& plan) {
  Lines out;
  crystal_summary(test_data, plan, out);
  resolution_limit(targets, limits, plan, out);
  option_and_range(targets, options, plan, out);
  time_per_resolution(plan, out);
  plan_summary(targets, plan, out);
  wedges(experiment, parameters, plan, out);
  statistical_prediction(plan, out);
  return out;
}

// file_names is not used. Each line gets one '\n', and the flush pushes the whole report out
// before returning.
void write_text_report(const CollectionTargets& targets, const ExperimentRecord& experiment,
                       const TestData& test_data, const RunParameters& parameters,
                       const CollectionLimits& limits, const RunOptions& options,
                       const FileNames& /*file_names*/, const PlanResult& plan, std::ostream& out) {
  for (const std::string& line :
       text_report_lines(targets, experiment, test_data, parameters, limits, options, plan))
    out << line << '\n';
  out.flush();
}

}  // namespace corvan
