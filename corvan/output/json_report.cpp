// The plan as JSON for pipelines: the values of the printed and the XML report, as numbers.
#include "corvan/output/json_report.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "corvan/output/report_files.hpp"
#include "corvan/output/report_rows.hpp"
#include "corvan/statistics/wilson_model.hpp"

namespace corvan {
namespace {

using Json = nlohmann::ordered_json;

// Indent width for dump, so nested fields sit two spaces deeper per level.
constexpr int kIndent = 2;

// A single-precision value as the decimal a reader expects (0.95, not 0.949999988079071):
// the shortest text that reads back as the same float, taken as a double.
Json number(float value) {
  // JSON has no NaN or infinity, so such values become null here rather than being left to the
  // library.
  if (!std::isfinite(value)) return nullptr;
  char text[32];
  // to_chars with no format gives the shortest text that reads back as the same float, so 0.95f
  // becomes "0.95" and not the 0.949999988079071 that widening the float would show; 32 characters
  // hold any float.
  const auto written = std::to_chars(text, text + sizeof text, value);
  double wide = 0;
  // Parsing that text as a double gives the double nearest 0.95, which the library dumps as 0.95
  // again.
  std::from_chars(text, written.ptr, wide);
  return wide;
}
// Values of the double-precision fit go out unchanged; only non-finite ones become null.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json crystal(const TestData& test_data, const PlanResult& plan) {
  // The printed B is twice the fitted coefficient, so both the mean and each eigenvalue are
  // scaled: a coefficient of 10 appears as 20 A^2.
  const BTensorSummary b = b_tensor_summary(test_data.model.crystal_class, test_data.model.params);
  Json eigenvalues = Json::array();
  for (double e : b.eigen) eigenvalues.push_back(number(kPrintedBFactorScale * e));
  // ordered_json keeps keys in insertion order, so fields appear in the output exactly as listed
  // here; the achievable fraction is written in percent.
  return {{"achievable_unique_reflections_percent", number(plan.coverage.achievable_fraction * kPercent)},
          {"scale", number(test_data.model.params[0])},
          {"b_factor_A2", number(kPrintedBFactorScale * b.b_mean)},
          {"b_eigenvalues_A2", eigenvalues}};
}

Json resolution_limit(const CollectionTargets& targets, const CollectionLimits& limits,
                      const PlanResult& plan) {
  // The resolution limit and its error come from the plan, while the time limit and target I/sigma
  // repeat the inputs.
  return {{"resolution_A", number(plan.resolution.resolution_limit)},
          {"error_A", number(plan.resolution.resolution_limit_error)},
          {"max_total_time_s", number(limits.max_total_time)},
          {"target_i_over_sigma", number(targets.target_isigma)}};
}

Json rotation(const CollectionTargets& targets, const RunOptions& options, const PlanResult& plan) {
  // Any option other than minimal_time is written as minimal_dose.
  return {{"option", options.plan_option == PlanOption::minimal_time ? "minimal_time" : "minimal_dose"},
          {"phi_start_deg", number(plan.rotation.phi_start)},
          {"phi_end_deg", number(plan.rotation.phi_end)},
          {"completeness_percent", number(plan.rotation.completeness)},
          {"redundancy", number(plan.rotation.redundancy)},
          {"target_i_over_sigma", number(targets.target_isigma)}};
}

Json candidates(const PlanResult& plan) {
  Json rows = Json::array();
  // One object per candidate row (shells 2, 4, ... and then an odd last one); each row's values
  // are those of its outer shell j.
  for (const CandidateRow& row : candidate_rows(plan)) {
    const int j = row.shell;
    rows.push_back({{"resolution_low_A", number(row.low_d)},
                    {"resolution_high_A", number(row.high_d)},
                    {"completeness_percent", number(plan.rotation.shell_completeness(j) * kPercent)},
                    {"redundancy", number(plan.rotation.shell_redundancy(j))},
                    {"data_collection_time_s", number(plan.wedges.total_time(j))},
                    // The printed table gives the exposure with the beam attenuated, the XML at full beam.
                    {"exposure_time_s", number(plan.wedges.slowdown(j) * plan.wedges.total_exposure(j))},
                    {"full_beam_exposure_time_s", number(plan.wedges.total_exposure(j))}});
  }
  return rows;
}

Json plan_of_collection(const CollectionTargets& targets, const ExperimentRecord& experiment,
                        const RunParameters& parameters, const PlanResult& plan) {
  // The shell is clamped to 0..kShells, so 0 means no shell was chosen.
  const int k = chosen_shell_of(plan);
  // Without a chosen shell the plan is the user's, made for the resolution the user gave.
  const float resolution = k > 0 ? shell_d(plan, k) : targets.requested_resolution;
  // With a beam intensity given (dose_rate not zero) each wedge carries a dose instead of an
  // exposure time; "wedge_amount" below names the key used.
  const bool doses = dose_given(parameters);
  const float distance = plan_distance_mm(plan, experiment);
  Json wedges = Json::array();
  for (const WedgeRow& row : wedge_rows(plan)) {
    Json wedge = {{"number", row.number},
                  {"phi_start_deg", number(row.phi_start)},
                  {"images", row.image_count ? Json(*row.image_count) : Json(nullptr)},
                  {"width_deg", number(row.width)}};
    if (doses) {
      wedge["dose"] = number(wedge_dose(row, experiment, parameters));
    } else {
      // This exposure has the plan's slow-down applied, as in the printed table.
      wedge["exposure_time_s"] = number(wedge_exposure(row, plan));
    }
    // Every wedge repeats the plan's single distance.
    wedge["distance_mm"] = number(distance);
    // Only a flag equal to "Yes" gives true; any other value gives false.
    wedge["overlap"] = row.overlap == "Yes";
    wedges.push_back(std::move(wedge));
  }
  const FinalPlan& f = plan.final_plan;
  // Attenuation is the inverse of the slow-down factor, and total exposure is scaled up by it: a
  // slow-down of 4 gives attenuation 0.25 and four times the full-beam exposure. Overdose is true
  // only when time_limited holds 'y'.
  return {
      {"resolution_A", number(resolution)},
      {"target_i_over_sigma", number(targets.target_isigma)},
      // Completeness and redundancy are predicted shell by shell up to the chosen one.
      {"completeness_percent", k > 0 ? number(plan.prediction.plan_completeness * kPercent) : Json(nullptr)},
      {"redundancy", k > 0 ? number(plan.prediction.plan_redundancy) : Json(nullptr)},
      {"attenuation", number(1.0f / f.plan_slowdown)},
      {"total_exposure_time_s", number(f.plan_slowdown * f.plan_total_exposure)},
      {"total_data_collection_time_s", number(f.plan_total_time)},
      {"overdose", f.time_limited == 'y'},
      {"distance_mm", number(distance)},
      {"wedge_amount", doses ? "dose" : "exposure_time_s"},
      {"wedges", wedges}};
}

Json prediction(const PlanResult& plan) {
  // Names follow the order of below_percent (thresholds 1, 2, 3, 5, 10, 20) and must stay in step
  // with it.
  static constexpr const char* kThresholdNames[kIsigmaThresholds] = {
      "i_over_sigma_below_1_percent", "i_over_sigma_below_2_percent",  "i_over_sigma_below_3_percent",
      "i_over_sigma_below_5_percent", "i_over_sigma_below_10_percent", "i_over_sigma_below_20_percent"};
  Json bins = Json::array();
  // Shell pairs come first, then the last shell alone when the chosen shell is odd, then all data;
  // with no chosen shell the array stays empty.
  for (const PredictionBin& bin : prediction_bins(plan)) {
    const char* kind = bin.kind == BinKind::shell_pair     ? "shell_pair"
                       : bin.kind == BinKind::single_shell ? "single_shell"
                                                           : "all_data";
    Json row = {{"bin", kind},
                {"resolution_low_A", number(bin.low_d)},
                {"resolution_high_A", number(bin.high_d)},
                {"intensity", number(bin.intensity)},
                {"error", number(bin.error)},
                {"i_over_sigma", number(bin.i_over_sigma)},
                {"r_factor_percent", number(bin.r_factor_percent)}};
    // below_percent is already in percent for every bin kind, so it is written as is.
    for (int x = 0; x < kIsigmaThresholds; ++x)
      row[kThresholdNames[x]] = number(bin.below_percent[static_cast<std::size_t>(x)]);
    row["overload_percent"] = number(bin.overload_percent);
    bins.push_back(std::move(row));
  }
  return bins;
}

}  // namespace

std::string json_report_text(const CollectionTargets& targets, const ExperimentRecord& experiment,
                             const TestData& test_data, const RunParameters& parameters,
                             const CollectionLimits& limits, const RunOptions& options,
                             const PlanResult& plan) {
  // The top-level keys come out in this order, with the version given as fixed text.
  const Json document = {{"program", "corvan"},
                         {"version", "3.0.0"},
                         {"crystal", crystal(test_data, plan)},
                         {"resolution_limit", resolution_limit(targets, limits, plan)},
                         {"rotation", rotation(targets, options, plan)},
                         {"candidates", candidates(plan)},
                         {"plan", plan_of_collection(targets, experiment, parameters, plan)},
                         {"prediction", prediction(plan)}};
  return document.dump(kIndent);
}

void write_json_report(const std::string& path, const CollectionTargets& targets,
                       const ExperimentRecord& experiment, const TestData& test_data,
                       const RunParameters& parameters, const CollectionLimits& limits,
                       const RunOptions& options, const PlanResult& plan) {
  // The whole document goes in as one line, so the file gets the text plus a single line end.
  write_report_lines(path,
                     {json_report_text(targets, experiment, test_data, parameters, limits, options, plan)},
                     "JSON report");
}

}  // namespace corvan
