// A whole collection to plan for the plan tests: an orthorhombic crystal with a fitted isotropic
// B-factor on a synthetic beamline, with detector and background values of a CCD at a synchrotron.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "corvan/records/coverage_tables.hpp"
#include "corvan/records/run_state.hpp"
#include "corvan/records/plan_result.hpp"
#include "tests/corvan/coverage/coverage_test_crystal.hpp"

namespace corvan::testing {

struct PlanScenario {
  ExperimentRecord experiment;
  RunParameters parameters;
  TestData test_data;
  RunOptions options;
  CollectionTargets targets;
  CollectionLimits limits;
  FileNames file_names;
};

// Half-B of the model (A^2): the mean intensity falls as exp(-b s2), B = 2 b = 30 A^2.
constexpr double kHalfB = 15.0;
constexpr double kScale = 20.0;  // divides the standard curve

// The intensity model, the detector's noise and time constants, the test image's beam and
// background and the machine limits that the plan steps after the coverage need.
inline void add_plan_physics(ExperimentRecord& experiment, RunParameters& parameters, TestData& test_data,
                             CollectionLimits& limits) {
  test_data.lattice_factor = 1.0f;
  test_data.model.crystal_class = 1;
  test_data.model.params = {kScale, kHalfB, 0, 0, 0, 0, 0};

  experiment.noise_factor = 1.5f;               // ADU per photon, noise of the phosphor
  experiment.dark_rate = 0.02f;                 // ADU per pixel per second
  experiment.read_offset = 12.0f;               // ADU per pixel per image
  experiment.read_time = 2.0f;                  // s per image
  experiment.time_parameter = 0.0f;             // reads out after each exposure
  experiment.relative_error_squared = 0.0009f;  // 3 % error floor
  experiment.overload_level = 65000.0f;

  // The test image at 150 mm, 1 degree in 10 s with one read.
  parameters.distance = 1500.0f;
  parameters.polarisation = 0.9f;
  parameters.air_length = 860.0f * 1.5418f * 1.5418f * 1.5418f;
  parameters.exposure_time = 10.0f;
  parameters.read_count = 1;
  parameters.test_speed = 0.1f;
  parameters.gain = 1.0f;
  parameters.background_pixels = 40.0f;
  parameters.peak_ratio = 0.08f;
  for (int j = 0; j < kShells; ++j) parameters.background[static_cast<std::size_t>(j)] = 2.0f - 0.02f * j;

  limits.min_exposure = 0.5f;
  limits.max_speed = 2.0f;
  limits.max_total_time = 7200.0f;
}

inline PlanScenario plan_scenario(const std::filesystem::path& folder) {
  PlanScenario s;
  s.test_data = crystal("P212121", {60.0f, 70.0f, 80.0f, 90.0f, 90.0f, 90.0f}, 0.3f);
  s.experiment = detector();
  s.parameters = beamline(1.8f);  // shells to 1.8 A
  add_plan_physics(s.experiment, s.parameters, s.test_data, s.limits);

  s.options.plan_option = 't';
  s.options.input_type = 'x';
  s.options.min_width = 0.1f;
  s.options.coverage_flag = 'n';
  s.options.sector_mode.assign("mean");

  s.targets.target_isigma = 3.0f;
  s.targets.target_completeness = 0.95f;
  s.targets.target_redundancy = 0.0f;

  s.file_names.damage_file.assign("none");
  s.file_names.xml_report.assign("none");
  s.file_names.complit_plot.assign((folder / "complit.plt").string());
  s.file_names.phimax_plot.assign((folder / "phimax.plt").string());
  s.file_names.wilson_plot.assign((folder / "wilson.plt").string());
  s.file_names.error_plot.assign((folder / "error.plt").string());
  return s;
}

}  // namespace corvan::testing
