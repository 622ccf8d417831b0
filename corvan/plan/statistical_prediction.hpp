// The detector distance of the final plan, the check of the background against the detector's
// range, and the statistics the data will have, shell by shell and overall.
#pragma once

#include <array>
#include <ostream>

#include "corvan/input/damage_table.hpp"
#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// I/sigma thresholds of the fractions F1 .. F20.
constexpr std::array<float, 6> kIsigmaThresholds = {1.0f, 2.0f, 3.0f, 5.0f, 10.0f, 20.0f};
constexpr int kOverloadPositions = 101;  // positions of a reflection's centre across one image

// Share of a reflection of rotation width `reflection_width` recorded in an image of width
// `width` when its centre lies `u` degrees into the image (0 <= u <= width). A reflection of
// no width lies wholly in the image holding its centre, half in each neighbour when the
// centre sits on the boundary.
float recorded_share(float u, float width, float reflection_width);

// The step: the detector distance of the chosen shell, the prediction table for shells
// 1..chosen_shell and all data, and the completeness and redundancy of the plan. Ends the run
// when the background of one image reaches the detector's overload level.
StatisticalPrediction predict_statistics(const ShellGrid& grid, const RotationFit& rotation,
                                         const SectorLimits& sector_limits,
                                         const PredictedIntensities& intensities, const FinalPlan& final_plan,
                                         const TestData& test_data, const RunParameters& parameters,
                                         const ExperimentRecord& experiment, const DamageTable& damage);

}  // namespace corvan
