// The rows both reports print: candidate resolutions, merged wedges, predicted statistics per shell pair.
// Shell j (1..50) and sector i (1..72) are counted from 1 here, as in the printed tables and the plan.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "corvan/plan/final_plan.hpp"
#include "corvan/records/run_state.hpp"
#include "corvan/records/plan_result.hpp"

namespace corvan {

constexpr float kSecondsPerHour = 3600.0f;
constexpr float kMinutesPerHour = 60.0f;
constexpr float kPercent = 100.0f;
// The fitted coefficients multiply s2 = 1/d^2, while the Wilson B multiplies 2 (sin theta / lambda)^2
// = s2 / 2: the B values both reports print are twice the coefficients.
constexpr double kPrintedBFactorScale = 2.0;
// The I/sigma thresholds of the prediction table, in print order.
constexpr int kIsigmaThresholds = 6;

// The counts of the plan, kept inside the capacities of its arrays whatever a step left in them.
int candidate_count_of(const PlanResult& plan);
int chosen_shell_of(const PlanResult& plan);
int sector_count_of(const PlanResult& plan);

// Outer resolution of shell j (A), 1 <= j <= 50.
float shell_d(const PlanResult& plan, int j);
// Low-resolution bound of shell 1 (A), 1/sqrt(s2_min).
float inner_resolution(const PlanResult& plan);

// A time split into whole hours and the remaining minutes, as the time columns print it.
struct HoursMinutes {
  std::optional<long long> hours;
  float minutes = 0;
};
HoursMinutes hours_minutes(float seconds);

// One row of the time table per candidate resolution: shells 2, 4, ... up to the candidate count,
// then the last candidate when the count is odd; each row starts where the one before ended.
struct CandidateRow {
  int shell = 0;
  float low_d = 0;   // A
  float high_d = 0;  // A, shell_d of the row's shell
};
std::vector<CandidateRow> candidate_rows(const PlanResult& plan);

// A wedge of the final plan (plan_wedges): neighbouring sectors with the same width, exposure and
// overlap flag.
struct WedgeRow {
  int number = 0;       // 1, 2, ... in print order
  int last_sector = 0;  // 1..S; the wedge's width, exposure and overlap flag are this sector's
  float phi_start = 0;  // degrees, start of the wedge's first sector
  std::optional<long long> image_count;
  float width = 0;     // degrees per image
  float exposure = 0;  // seconds per image at full beam
  OverlapFlag overlap;
};
std::vector<WedgeRow> wedge_rows(const PlanResult& plan);

// The exposure or dose per image of a wedge as the text report prints it, F9.2 (the XML's
// F11.3 holds more).
constexpr int kWedgeAmountWidth = 9;
constexpr int kWedgeAmountDecimals = 2;

// Ends the run before any report is written when a wedge's dose would print as asterisks: a
// beam intensity beyond sense gives a plan no beamline can read.
void refuse_unprintable_doses(const PlanResult& plan, const ExperimentRecord& experiment,
                              const RunParameters& parameters);

// Exposure per image with the beam attenuated by the plan's slow-down factor (s).
float wedge_exposure(const WedgeRow& row, const PlanResult& plan);
// Dose per image at full beam. The beam intensity is per second, or per second and degree when the
// detector table normalises it by the oscillation (rate_mode 1).
float wedge_dose(const WedgeRow& row, const ExperimentRecord& experiment, const RunParameters& parameters);
// The wedges are given as doses when a beam intensity was given, otherwise as exposure times.
bool dose_given(const RunParameters& parameters);
// Crystal-to-detector distance of the plan (mm).
float plan_distance_mm(const PlanResult& plan, const ExperimentRecord& experiment);

// Predicted statistics of a pair of shells, of the last shell alone, or of all data.
enum class BinKind { shell_pair, single_shell, all_data };
struct PredictionBin {
  BinKind kind = BinKind::shell_pair;
  float low_d = 0;  // A; the all-data bin starts at the inner bound of shell 1
  float high_d = 0;
  float intensity = 0;
  float error = 0;
  float i_over_sigma = 0;
  float r_factor_percent = 0;
  std::array<float, kIsigmaThresholds> below_percent{};  // I/sigma below 1, 2, 3, 5, 10, 20
  float overload_percent = 0;
};
// Bins for shells up to the chosen one, the all-data bin last; none when no shell was chosen.
std::vector<PredictionBin> prediction_bins(const PlanResult& plan);

}  // namespace corvan
