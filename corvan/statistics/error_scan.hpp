// How well the fitted intensity model is determined for the reflections recorded at each
// spindle angle.
#pragma once

#include "common/one_based.hpp"
#include "corvan/records/run_state.hpp"
#include "corvan/statistics/standard_intensity_curve.hpp"

namespace corvan {

constexpr int kPhiSteps = 180;    // steps of 1 degree over half a turn
constexpr int kScanHeights = 20;  // heights along the spindle per step
constexpr int kScanPointsPerStep = 2 * kScanHeights;

// Mean relative model error and mean model factor (relative to step 1) per step; step i is
// the spindle angle i - 1 degrees.
struct ErrorScan {
  common::OneBased<float, kPhiSteps> rel_error{};
  common::OneBased<float, kPhiSteps> rel_intensity{};
};

// Samples, at every degree of spindle rotation, the 40 reflections of 1/d^2 = s2 that cross
// the Ewald sphere there, spread evenly in height along the spindle, and averages the model's
// relative error and factor over them.
void phi_error_scan(const WilsonModel& model, const TestData& test_data, float wavelength, float s2,
                    ErrorScan& scan);

// The largest and smallest relative error of a scan and the last step holding the largest.
struct ErrorScanExtremes {
  float largest = 0;
  float smallest = 0;
  int phi_worst = 1;
};
ErrorScanExtremes error_scan_extremes(const ErrorScan& scan);

}  // namespace corvan
