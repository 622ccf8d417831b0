// The collection plan of one run: shell grid, coverage, sectors, candidates, final plan, prediction.
// Shell j (1..50), sector i (1..72) and sample p (1..40) are counted from 1: field(j) is shell j,
// field[j - 1] the same element through the array underneath. The intensity model's tables, the
// bulk of it, live on the heap, sized to the sectors the rotation reaches.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/fixed_text.hpp"
#include "common/one_based.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

constexpr int kSectors = 72;  // rotation sectors of 5 degrees
constexpr float kSectorWidthDeg = 5.0f;
constexpr int kSamples = 40;       // sample points per shell and sector (20 pairs)
constexpr int kVolumeBins = 2000;  // equal-volume bins of reciprocal space
constexpr int kSlotsPerBin = 100;
constexpr int kReflectionSlots = kVolumeBins * kSlotsPerBin;
constexpr float kMaxPlanWidthDeg = 3.0f;  // the widest oscillation the plan ever uses

// The maximal-width table: spindle angles 0..180 degrees, resolution limits of 10, 20, ..., 50 shells.
constexpr int kWidthTableAngles = 181;
constexpr int kWidthTableShellStep = 10;
constexpr int kWidthTableLimits = kShells / kWidthTableShellStep;

// The prediction table: rows 1..50 for the shells, row 51 for all data.
constexpr int kAllDataRow = kShells + 1;
constexpr int kPredictionRows = kAllDataRow;

// Per sector (1..72) and per sample (1..40), counted from 1 like PerShell: a(i) is sector i.
template <typename T>
using PerSector = common::OneBased<T, kSectors>;
template <typename T>
using PerShellSector = common::OneBased<PerSector<T>, kShells>;

// Per row of the prediction table: a(j) is shell j, a(kAllDataRow) all data.
template <typename T>
using PerPredictionRow = common::OneBased<T, kPredictionRows>;

using OverlapFlag = common::FixedText<3>;  // "No " or "Yes"

// Expected statistics of the final plan per shell (rows 1..50) and for all data (row 51).
struct ShellPrediction {
  PerPredictionRow<float> mean_intensity{};
  PerPredictionRow<float> i_over_sigma{};  // mean I/sigma
  PerPredictionRow<float> r_factor{};      // fraction
  // Fractions with I/sigma below 1, 2, 3, 5, 10 and 20 (percent for all data).
  PerPredictionRow<float> below_1{};
  PerPredictionRow<float> below_2{};
  PerPredictionRow<float> below_3{};
  PerPredictionRow<float> below_5{};
  PerPredictionRow<float> below_10{};
  PerPredictionRow<float> below_20{};
  PerPredictionRow<float> overload_fraction{};
};

// table[phi](limit): whole-degree spindle angle phi counted from 0 (0..180), resolution limit
// counted from 1 (limit 1 is 10 shells, ..., limit 5 is 50 shells).
using WidthTable = std::array<common::OneBased<float, kWidthTableLimits>, kWidthTableAngles>;

// The plan's resolution shells: equal steps of 1/d^2 from the test image's grid.
struct ShellGrid {
  float s2_max = 0;  // 1/A^2
  float s2_min = 0;
  float s2_step = 0;
  PerShell<float> shell_d{};        // outer resolution of each shell (A)
  PerShell<float> edge_distance{};  // detector distance (pixels) putting the shell edge 10 px inside
};

// A rotation range in degrees; phi_end > phi_start and may exceed 360.
struct RotationRange {
  float phi_start = 0;
  float phi_end = 0;
};

// The completeness levels of the completeness plot and the start angles it draws them at.
constexpr int kCompletenessLevels = 11;
constexpr int kPlottedStarts = 180;  // the odd start degrees 1, 3, ..., 359

// minimal_ranges[i][k - 1]: the shortest rotation (whole degrees) from start degree 2i + 1 that
// reaches completeness level k, or 0 when none does.
using MinimalRanges = std::array<std::array<int, kCompletenessLevels>, kPlottedStarts>;

// What a full turn can record, and the shortest rotation that reaches the wanted completeness.
struct RotationCoverage {
  float achievable_fraction = 0;  // fraction of unique reflections a full turn can record
  float phi_start = 0;            // degrees
  float phi_end = 0;
  MinimalRanges minimal_ranges{};  // what the completeness plot draws, kept for the reports
};

// The rotation range after the redundancy target and the I/sigma ceiling, and its coverage.
struct RotationFit {
  float phi_start = 0;  // degrees; phi_end > phi_start and may exceed 360
  float phi_end = 0;
  float target_redundancy = 0;  // the user's, or the higher one the I/sigma ceiling needs
  float completeness = 0;       // percent
  float redundancy = 0;
  PerShell<float> shell_completeness{};  // fraction
  PerShell<float> shell_redundancy{};
  // Multiplicity model.
  PerShell<float> gain_acentric{};
  PerShell<float> gain_centric{};
  PerShell<float> fraction_acentric{};
  PerShell<float> fraction_centric{};
};

// Rotation sectors and the widest oscillation without overlapping spots.
struct SectorLimits {
  std::int32_t sector_count = 0;  // 1..72
  PerShellSector<float> width_limit{};
};

// The sectors of one shell and sample in a ShellSampleSectorTable: row(i) is sector i.
template <typename T>
struct SectorRow {
  T* first = nullptr;
  int sectors = 0;
  T& operator()(int i) const {
    assert(i >= 1 && i <= sectors);
    return first[i - 1];
  }
};

// The samples of one shell: rows(p) is sample p (1..40).
template <typename T>
struct SampleRows {
  T* first = nullptr;
  int sectors = 0;
  SectorRow<T> operator()(int p) const {
    assert(p >= 1 && p <= kSamples);
    return {first + static_cast<std::ptrdiff_t>(p - 1) * sectors, sectors};
  }
};

// A value per shell, sample and sector, counted from 1: t(j)(p)(i). The intensity model fills
// it for the sectors the rotation reaches, so it is made for those sectors alone, on the heap,
// when the model is made: an empty plan record holds none of it. The model writes every value
// before anything reads one, so the table is not zeroed first (eight of them, megabytes each
// for a full turn).
class ShellSampleSectorTable {
 public:
  ShellSampleSectorTable() = default;
  explicit ShellSampleSectorTable(int sectors)
      : sectors_(sectors), values_(std::make_unique_for_overwrite<float[]>(value_count(sectors))) {
    assert(sectors >= 0 && sectors <= kSectors);
  }
  ShellSampleSectorTable(const ShellSampleSectorTable& other) : ShellSampleSectorTable(other.sectors_) {
    if (other.values_) std::copy_n(other.values_.get(), value_count(sectors_), values_.get());
  }
  ShellSampleSectorTable& operator=(const ShellSampleSectorTable& other) {
    if (this != &other) *this = ShellSampleSectorTable(other);
    return *this;
  }
  ShellSampleSectorTable(ShellSampleSectorTable&&) noexcept = default;
  ShellSampleSectorTable& operator=(ShellSampleSectorTable&&) noexcept = default;

  int sectors() const { return sectors_; }
  SampleRows<float> operator()(int j) { return {values_.get() + shell_offset(j), sectors_}; }
  SampleRows<const float> operator()(int j) const { return {values_.get() + shell_offset(j), sectors_}; }

 private:
  static std::size_t value_count(int sectors) {
    return static_cast<std::size_t>(kShells) * kSamples * static_cast<std::size_t>(sectors);
  }
  std::ptrdiff_t shell_offset(int j) const {
    assert(j >= 1 && j <= kShells);
    return static_cast<std::ptrdiff_t>(j - 1) * kSamples * sectors_;
  }
  int sectors_ = 0;
  std::unique_ptr<float[]> values_;
};

// Intensity model per shell, sample and sector.
struct PredictedIntensities {
  ShellSampleSectorTable pred_intensity;
  ShellSampleSectorTable pred_intensity_high;
  ShellSampleSectorTable ratio_bkg;
  ShellSampleSectorTable ratio_dark;
  ShellSampleSectorTable ratio_read;
  ShellSampleSectorTable ratio_bkg_high;
  ShellSampleSectorTable ratio_dark_high;
  ShellSampleSectorTable ratio_read_high;
  PerShellSector<float> model_error{};
  PerShell<float> mean_model_error{};
};

// Candidate plans, one per resolution shell: per sector the image width, rotation speed,
// exposure, time and, once wedges are merged, the wedge boundaries and overlap flags.
struct Candidates {
  std::int32_t candidate_count = 0;
  PerShellSector<float> cand_time{};
  PerShellSector<float> cand_width{};
  PerShellSector<float> cand_speed{};
  PerShellSector<float> cand_exposure{};
  PerShellSector<OverlapFlag> cand_overlap{};
  PerShellSector<float> cand_start{};
  PerShellSector<float> cand_end{};
};

// The candidates with neighbouring sectors merged into wedges, and their totals.
struct WedgePlan {
  Candidates candidates;
  PerShell<float> total_time{};
  PerShell<float> total_exposure{};
  PerShell<float> slowdown{};
};

// Resolution bought by the allowed time (A).
struct ResolutionForTime {
  float resolution_limit = 0;
  float resolution_limit_error = 0;
};

struct FinalPlan {
  std::int32_t chosen_shell = 0;  // 0..50
  char time_limited = ' ';        // 'y' or 'n'
  float plan_slowdown = 0;        // >= 1; the beam attenuation is its inverse
  float plan_total_time = 0;
  float plan_total_exposure = 0;
  PerSector<float> plan_start{};
  PerSector<float> plan_end{};
  PerSector<float> plan_width{};
  PerSector<float> plan_speed{};
  PerSector<float> plan_exposure{};
  PerSector<float> plan_time{};
  PerSector<OverlapFlag> plan_overlap{};
};

// The detector distance of the final plan and the statistics it will give.
struct StatisticalPrediction {
  float distance_px = 0;
  float plan_completeness = 0;
  float plan_redundancy = 0;
  ShellPrediction shells;
};

// The whole plan, one part per step in the order the steps make them. Each step returns its
// part; the plan driver gathers them and the reports read the whole.
struct PlanResult {
  ShellGrid grid;
  WidthTable width_table{};
  RotationCoverage coverage;
  RotationFit rotation;
  SectorLimits sectors;
  PredictedIntensities intensities;
  Candidates optimised;
  WedgePlan wedges;
  ResolutionForTime resolution;
  FinalPlan final_plan;
  StatisticalPrediction prediction;
};

}  // namespace corvan
