// Oscillation width and rotation speed per sector that give the target I/sigma in each candidate
// shell, with the crystal's radiation damage compensated and the background kept in range.
#pragma once

#include <array>
#include <ostream>

#include "corvan/input/damage_table.hpp"
#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// Oscillation widths a plan may use (degrees), in the order the snapping searches them.
constexpr int kAllowedWidthCount = 36;
constexpr std::array<float, kAllowedWidthCount> kAllowedWidths = {
    0.05f, 0.10f, 0.15f, 0.20f, 0.25f, 0.30f, 0.35f, 0.40f, 0.45f, 0.50f, 0.55f, 0.60f,
    0.65f, 0.70f, 0.75f, 0.80f, 0.85f, 0.85f, 0.90f, 0.95f, 1.00f, 1.05f, 1.10f, 1.15f,
    1.20f, 1.25f, 1.30f, 1.35f, 1.40f, 1.45f, 1.50f, 1.75f, 2.00f, 2.25f, 2.50f, 2.75f};

// The width search halves its step down to this size; narrower widths are not searched.
constexpr float kFinestWidthStepDeg = 0.02f;
constexpr int kSpeedSearchRounds = 200;
constexpr float kIsigmaTolerance = 0.01f;
// Sectors lose less than 1/3.375 of their intensity along the way, or damage wins.
constexpr float kDamageLimitFactor = 3.375f;

// The slow-down r >= 1 that makes up for a loss x of intensity per unit of exposure:
// the root of (1 - x r) sqrt(r) = 1, found by halving [1, 1/(3x)]. 1 for x <= 0 (no loss);
// beyond x = 4/27 no rotation can make up for the loss, and the bracket's top is returned.
float damage_compensation(float x);

// The allowed width nearest to w (the first of equals; 2.75 when none lies within 2.75).
float snap_width(float w);

// The step: a candidate plan for every shell from 1 upwards until one cannot be made,
// candidate_count the last one made, under the damage model of the table.
Candidates optimise_exposures(const ShellGrid& grid, const RotationFit& rotation,
                              const SectorLimits& sector_limits, const PredictedIntensities& intensities,
                              const ExperimentRecord& experiment, const TestData& test_data,
                              const RunParameters& parameters, const DamageTable& damage,
                              const RunOptions& options, const CollectionTargets& targets);

}  // namespace corvan
