// The rows both reports print: candidate resolutions, merged wedges, predicted statistics per shell pair.
#include "corvan/output/report_rows.hpp"

#include <algorithm>
#include <cmath>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

// The beam intensity of rate_mode 1 is per degree of oscillation.
constexpr float kPerDegreeRateMode = 1.0f;
// The six threshold fractions of one row of the prediction table (a shell, or the all-data row),
// in print order.
std::array<float, kIsigmaThresholds> thresholds(const ShellPrediction& p, int row) {
  return {p.below_1(row), p.below_2(row), p.below_3(row), p.below_5(row), p.below_10(row), p.below_20(row)};
}

// Two neighbouring shells (j - 1, j) printed as one row: their mean values.
PredictionBin pair_bin(const ShellPrediction& p, int j, float low_d, float high_d) {
  const int a = j - 1, b = j;
  PredictionBin bin;
  bin.kind = BinKind::shell_pair;
  bin.low_d = low_d;
  bin.high_d = high_d;
  bin.intensity = (p.mean_intensity(b) + p.mean_intensity(a)) / 2.0f;
  // The error of the mean intensity over the mean I/sigma.
  bin.error = (p.mean_intensity(b) + p.mean_intensity(a)) / (p.i_over_sigma(b) + p.i_over_sigma(a));
  bin.i_over_sigma = (p.i_over_sigma(b) + p.i_over_sigma(a)) / 2.0f;
  // Mean of two fractions, in percent.
  constexpr float kHalfPercent = kPercent / 2.0f;
  bin.r_factor_percent = (p.r_factor(b) + p.r_factor(a)) * kHalfPercent;
  const auto lower = thresholds(p, a), upper = thresholds(p, b);
  for (std::size_t x = 0; x < lower.size(); ++x) bin.below_percent[x] = (upper[x] + lower[x]) * kHalfPercent;
  // The pair shows the overload fraction of its outer shell.
  bin.overload_percent = p.overload_fraction(b) * kPercent;
  return bin;
}

// The values of one row of the prediction table, thresholds left to the caller.
PredictionBin bin_of_row(const ShellPrediction& p, int row, BinKind kind, float low_d, float high_d) {
  PredictionBin bin;
  bin.kind = kind;
  bin.low_d = low_d;
  bin.high_d = high_d;
  bin.intensity = p.mean_intensity(row);
  bin.error = p.mean_intensity(row) / p.i_over_sigma(row);
  bin.i_over_sigma = p.i_over_sigma(row);
  bin.r_factor_percent = p.r_factor(row) * kPercent;
  bin.overload_percent = p.overload_fraction(row) * kPercent;
  return bin;
}

PredictionBin single_bin(const ShellPrediction& p, int k, float low_d, float high_d) {
  PredictionBin bin = bin_of_row(p, k, BinKind::single_shell, low_d, high_d);
  const auto below = thresholds(p, k);
  for (std::size_t x = 0; x < below.size(); ++x) bin.below_percent[x] = below[x] * kPercent;
  return bin;
}

// The all-data threshold fractions are stored in percent already.
PredictionBin all_data_bin(const ShellPrediction& p, float low_d, float high_d) {
  PredictionBin bin = bin_of_row(p, kAllDataRow, BinKind::all_data, low_d, high_d);
  bin.below_percent = thresholds(p, kAllDataRow);
  return bin;
}

// The printed row of a wedge.
WedgeRow wedge_of(const PlanResult& plan, int number, const PlanWedge& wedge) {
  const FinalPlan& f = plan.final_plan;
  const int last = wedge.last_sector;
  WedgeRow row;
  row.number = number;
  row.last_sector = last;
  row.phi_start = f.plan_start(wedge.first_sector);
  row.width = f.plan_width(last);
  row.exposure = f.plan_exposure(last);
  row.overlap = f.plan_overlap(last);
  row.image_count = wedge_image_count(f, wedge);
  return row;
}

}  // namespace

int candidate_count_of(const PlanResult& plan) {
  return std::clamp(plan.wedges.candidates.candidate_count, 0, kShells);
}
int chosen_shell_of(const PlanResult& plan) { return std::clamp(plan.final_plan.chosen_shell, 0, kShells); }
int sector_count_of(const PlanResult& plan) { return std::clamp(plan.sectors.sector_count, 0, kSectors); }

float shell_d(const PlanResult& plan, int j) { return plan.grid.shell_d(j); }

float inner_resolution(const PlanResult& plan) { return 1.0f / std::sqrt(plan.grid.s2_min); }

HoursMinutes hours_minutes(float seconds) {
  const float hours = seconds / kSecondsPerHour;
  HoursMinutes split;
  split.hours = truncated_count(hours);
  split.minutes = (hours - std::trunc(hours)) * kMinutesPerHour;
  return split;
}

std::vector<CandidateRow> candidate_rows(const PlanResult& plan) {
  const int n = candidate_count_of(plan);
  std::vector<CandidateRow> rows;
  float low_d = inner_resolution(plan);
  auto add = [&](int j) {
    rows.push_back({j, low_d, shell_d(plan, j)});
    low_d = shell_d(plan, j);
  };
  for (int j = 2; j <= n; j += 2) add(j);
  if (n % 2 == 1) add(n);
  return rows;
}

std::vector<WedgeRow> wedge_rows(const PlanResult& plan) {
  std::vector<WedgeRow> rows;
  for (const PlanWedge& wedge : plan_wedges(plan.final_plan, sector_count_of(plan)))
    rows.push_back(wedge_of(plan, static_cast<int>(rows.size()) + 1, wedge));
  return rows;
}

float wedge_exposure(const WedgeRow& row, const PlanResult& plan) {
  return row.exposure * plan.final_plan.plan_slowdown;
}

float wedge_dose(const WedgeRow& row, const ExperimentRecord& experiment, const RunParameters& parameters) {
  // Any rate_mode other than 1 leaves the beam intensity per second, as the input stage does.
  if (experiment.rate_mode == kPerDegreeRateMode) return parameters.dose_rate * row.exposure / row.width;
  return parameters.dose_rate * row.exposure;
}

bool dose_given(const RunParameters& parameters) { return parameters.dose_rate != 0.0f; }

void refuse_unprintable_doses(const PlanResult& plan, const ExperimentRecord& experiment,
                              const RunParameters& parameters) {
  if (!dose_given(parameters)) return;
  for (const WedgeRow& row : wedge_rows(plan)) {
    const float dose = wedge_dose(row, experiment, parameters);
    if (common::fits_F(dose, kWedgeAmountWidth, kWedgeAmountDecimals)) continue;
    const std::string most = common::largest_F(kWedgeAmountWidth, kWedgeAmountDecimals);
    fail({common::free_line("***wedge", row.number, "of the plan gives a dose of", dose, "more than the",
                            most, "its report can print")});
  }
}

float plan_distance_mm(const PlanResult& plan, const ExperimentRecord& experiment) {
  return plan.prediction.distance_px * experiment.pixel_size;
}

std::vector<PredictionBin> prediction_bins(const PlanResult& plan) {
  const int k = chosen_shell_of(plan);
  std::vector<PredictionBin> bins;
  if (k == 0) return bins;  // no shell was chosen, so nothing was predicted
  const ShellPrediction& p = plan.prediction.shells;
  const float low0 = inner_resolution(plan);
  float low_d = low0;
  for (int j = 2; j <= k; j += 2) {
    bins.push_back(pair_bin(p, j, low_d, shell_d(plan, j)));
    low_d = shell_d(plan, j);
  }
  if (k % 2 == 1) bins.push_back(single_bin(p, k, low_d, shell_d(plan, k)));
  bins.push_back(all_data_bin(p, low0, shell_d(plan, k)));
  return bins;
}

}  // namespace corvan
