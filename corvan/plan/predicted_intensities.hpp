// Predicted single-image intensities per shell and 5 degree sector, from the fitted intensity model.
#pragma once

#include "corvan/plan/noise_model.hpp"
#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// Number of 5 degree sectors from phi_start whose middles the prediction visits: sector m is
// taken while the middle of sector m - 1 lies below the working end minus 2.5 degrees (the
// sectors the exposure optimisation walks), at most 72.
int predicted_sector_count(float phi_start, float phi_end);

// The step: pred_intensity, pred_intensity_high, the six ratio arrays, model_error and
// mean_model_error for every shell and sector of the fitted rotation range.
PredictedIntensities predict_intensities(const TestData& test_data, const RunParameters& parameters,
                                         const ExperimentRecord& experiment, const ShellGrid& grid,
                                         const RotationFit& rotation, const SectorLimits& sector_limits);

// Mean relative model error over the Ewald-circle samples at 1/d^2 = s2 and the sector
// middles of the rotation range, walked until the first middle beyond the end minus 2.5.
float mean_model_error_at(const TestData& test_data, const RunParameters& parameters,
                          const RotationFit& rotation, float s2);

}  // namespace corvan
