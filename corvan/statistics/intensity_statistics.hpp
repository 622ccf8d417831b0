// The statistics stage of a corvan run: Wilson statistics of the test reflections, the fit of
// scale and B-factor (anisotropic first, isotropic when that cannot be trusted), the check of
// the fit over the spindle angle and the two plot files.
#pragma once

#include <ostream>

#include "corvan/records/run_state.hpp"
#include "corvan/statistics/error_scan.hpp"
#include "corvan/statistics/scale_b_fit.hpp"
#include "corvan/statistics/shell_table.hpp"

namespace corvan {

// Largest mean relative model error over the spindle scan that a fit may have to be trusted.
constexpr float kMaxTrustedModelError = 0.3f;
// A spread of the scan's errors below this says nothing about where data are missing.
constexpr float kMinErrorSpread = 0.01f;

// What the stage keeps for the rest of the run besides the model in TestData.
struct IntensityStatistics {
  ShellTable shells;
  ErrorScan scan;
  FitObservations rows;
  bool isotropic = false;  // the accepted model is the isotropic fall-back
  FitOutcome fit;          // outcome of the accepted fit
};

// The stage on test reflections already read: bins them, fits the model into
// test_data.model (crystal_class becomes 1 on the fall-back), writes the error-prediction and
// Wilson plots, and returns when a model has been accepted. Warnings go to err; a run that
// cannot go on ends with a common::RunStop.
void analyse_intensity_statistics(const RunParameters& parameters, const FileNames& file_names,
                                  TestReflectionList& reflections, TestData& test_data,
                                  IntensityStatistics& statistics, std::ostream& err);

// Whether a fit can be trusted: well determined, and no spindle angle with a mean relative
// error above 0.3 (0.3 itself passes).
bool fit_trusted(bool badly_determined, float largest_error);

// The warning after a rejected fit: where more data would help, or that there are too few.
void warn_rejected_fit(const ErrorScanExtremes& extremes, std::ostream& err);

// The model curve of the Wilson plot: mean model intensity and error per shell over the kept
// reflections with positive sigma, with the terms of the model's own pass.
void fill_model_curve(const TestReflectionList& reflections, const WilsonModel& model, bool isotropic,
                      ShellTable& table);

}  // namespace corvan
