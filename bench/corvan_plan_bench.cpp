// Speed of the plan stage on a generated exposure: a 60 x 70 x 80 A orthorhombic crystal turned
// through a full 360 degrees (72 sectors), records filled from the physics of the test image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>

#include "corvan/coverage/completeness.hpp"
#include "corvan/coverage/oscillation_width.hpp"
#include "corvan/plan/exposure_optimisation.hpp"
#include "corvan/plan/final_plan.hpp"
#include "corvan/plan/plan_driver.hpp"
#include "corvan/plan/predicted_intensities.hpp"
#include "corvan/plan/resolution_for_time.hpp"
#include "corvan/plan/rotation_range.hpp"
#include "corvan/plan/sectors.hpp"
#include "corvan/plan/statistical_prediction.hpp"
#include "corvan/plan/wedges.hpp"
#include "corvan/symmetry/space_group.hpp"
#include "tests/fixtures/plan_scenario.hpp"
#include "tests/fixtures/test_crystal.hpp"

namespace {

using namespace corvan;

// The seven records of a run, as the plan tests keep them.
using Collection = corvan::testing::PlanScenario;
using corvan::testing::rad;
constexpr float kPi = common::kPi<float>;

// The test exposure: 1 degree in 10 s at 1.0 A on a 300 mm CCD of 0.1 mm pixels 150 mm from
// the crystal, one read per image.
Collection generated_exposure(const std::filesystem::path& folder) {
  Collection c;
  const float lambda = 1.0f;
  const float distance_mm = 150.0f;

  ExperimentRecord& e = c.experiment;
  e.pixels_x = e.pixels_y = 3000;
  e.pixel_size = 0.1f;
  e.detector_diameter = 300.0f;
  e.noise_factor = 1.5f;               // ADU per X-ray photon
  e.dark_rate = 0.02f;                 // ADU per pixel per second
  e.read_offset_per_image = 12.0f;     // ADU per pixel per image (one read)
  e.read_time_per_image = 2.0f;        // s per image
  e.time_parameter = 0.0f;             // reads out after each exposure
  e.relative_error_squared = 0.0009f;  // 3 % systematic error floor
  e.overload_level = 65000.0f;

  RunParameters& p = c.parameters;
  p.wavelength = lambda;
  p.distance = distance_mm / e.pixel_size;
  p.polarisation = 0.9f;
  p.air_length = 860.0f * std::pow(1.5418f / lambda, 3.0f);
  p.exposure_time = 10.0f;
  p.read_count = 1;
  p.test_speed = static_cast<float>(p.read_count) * 1.0f / p.exposure_time;
  // The detector edge at this distance: 2 theta = atan(150 / 150).
  const float two_theta = std::atan(e.detector_diameter / 2.0f / distance_mm);
  const float d_edge = lambda / (2.0f * std::sin(two_theta / 2.0f));
  p.s2_min = 1.0f / 144.0f;
  p.s2_max = 1.0f / (d_edge * d_edge);
  p.s2_step = (p.s2_max - p.s2_min) / kShells;
  // Spots of about 1.5 pixels sigma: the peak pixel holds 1/(2 pi 1.5^2) of the spot.
  const float spot_sigma_px = 1.5f;
  p.peak_ratio = 1.0f / (2.0f * kPi * spot_sigma_px * spot_sigma_px);
  p.background_pixels = 2.0f * kPi * (3.0f * spot_sigma_px) * (3.0f * spot_sigma_px);
  p.spot_axis_1 = 0.3f;
  p.spot_axis_2 = 0.25f;
  p.spot_angle = 20.0f;
  p.gain = 1.0f;
  // Solvent scatter peaks near 3.5 A and falls off towards the edge.
  for (int j = 1; j <= kShells; ++j) {
    const float s2 = p.s2_min + (static_cast<float>(j) - 0.5f) * p.s2_step;
    const float ring = std::exp(-std::pow((s2 - 0.08f) / 0.05f, 2.0f));
    p.background(j) = 0.8f + 1.5f * ring;
  }

  TestData& t = c.test_data;
  t.space_group.assign("P212121");
  t.lattice_factor = 1.0f;
  t.cell = {60.0f, 70.0f, 80.0f, rad(90.0f), rad(90.0f), rad(90.0f)};
  t.reciprocal_basis = reciprocal_basis_from_cell(60.0f, 70.0f, 80.0f, rad(90.0f), rad(90.0f), rad(90.0f));
  t.orientation = common::multiply(corvan::testing::tilt(23.0f, 41.0f, 17.0f), t.reciprocal_basis);
  t.mosaicity = 0.25f;
  // Orthorhombic B tensor of 26, 30 and 34 A^2, scale for some 10^3 counts at low resolution.
  t.model.crystal_class = 3;
  t.model.params = {20.0, 13.0, 15.0, 17.0, 0.0, 0.0, 0.0};
  t.model.covariance[0] = 1e-6;

  c.options.plan_option = corvan::PlanOption::minimal_time;
  c.options.input_type = corvan::InputType::xfiles;
  c.options.min_width = 0.1f;
  c.options.friedel_mates = corvan::FriedelMates::merged;
  c.options.sector_mode = corvan::SectorMode::mean;

  c.targets.target_isigma = 3.0f;
  c.targets.target_completeness = 0.99f;
  c.targets.rotation_start = 0.0f;
  c.targets.rotation_range = 360.0f;
  c.limits.min_exposure = 0.5f;
  c.limits.max_speed = 2.0f;
  c.limits.max_total_time = 7200.0f;

  // Damage measured at 4 and 2 A: 1 % and 4 % per 1000 s of full beam.
  const std::filesystem::path damage = folder / "damage.dat";
  std::ofstream(damage) << "2 2\n4.0 1.0e-5 0.0\n2.0 4.0e-5 0.0\n";
  c.file_names.damage_file.assign(damage.string());
  c.file_names.xml_report.assign("none");
  c.file_names.complit_plot.assign((folder / "complit.plt").string());
  c.file_names.phimax_plot.assign((folder / "phimax.plt").string());
  return c;
}

std::filesystem::path bench_folder() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "corvan_plan_bench";
  std::filesystem::create_directories(folder);
  return folder;
}

// What the plan stage does before the exposures, once: coverage, sectors and the intensity model.
struct PreparedPlan {
  Collection collection = generated_exposure(bench_folder());
  std::unique_ptr<PlanResult> plan = std::make_unique<PlanResult>();
  std::unique_ptr<CoverageTables> tables = std::make_unique<CoverageTables>();

  PreparedPlan() {
    Collection& c = collection;
    plan->grid = shell_grid(c.parameters, c.experiment);
    plan->width_table = max_width_table(plan->grid, c.experiment, c.test_data, c.parameters);
    plan->coverage = coverage_vs_rotation(c.test_data, SpaceGroupSymmetry(c.test_data.space_group.view()),
                                          c.parameters, c.options, plan->grid, c.file_names, 'y',
                                          c.targets.target_completeness, *tables);
    plan->rotation.phi_start = c.targets.rotation_start;
    plan->rotation.phi_end = c.targets.rotation_start + c.targets.rotation_range;
    plan->rotation = fit_rotation_range(plan->grid, {plan->rotation.phi_start, plan->rotation.phi_end},
                                        c.targets, c.experiment, *tables);
    plan->sectors = sector_width_limits(plan->grid, plan->rotation, c.experiment, c.test_data, c.parameters);
    plan->intensities = predict_intensities(c.test_data, c.parameters, c.experiment, plan->grid,
                                            plan->rotation, plan->sectors);
  }
};

PreparedPlan& prepared() {
  static PreparedPlan p;
  return p;
}

// From the exposure optimisation to the prediction: wedges, resolution for the time, final plan.
// Argument 1: with the damage file, which ends the candidates part way; 0: no damage, so every
// shell is planned and predicted (the most work).
void BM_OptimisationToPrediction(benchmark::State& state) {
  PreparedPlan& p = prepared();
  const Collection& c = p.collection;
  FileNames file_names = c.file_names;
  if (state.range(0) == 0) file_names.damage_file.assign("none");
  std::ostringstream err;
  const DamageTable damage =
      read_damage_table(file_names.damage_file, c.parameters.s2_min, c.parameters.s2_step, err);
  for (auto _ : state) {
    p.plan->optimised =
        optimise_exposures(p.plan->grid, p.plan->rotation, p.plan->sectors, p.plan->intensities, c.experiment,
                           c.test_data, c.parameters, damage, c.options, c.targets);
    p.plan->wedges =
        merge_wedges(p.plan->optimised, p.plan->rotation, p.plan->sectors, c.experiment, c.options, c.limits);
    p.plan->resolution = resolution_for_time(p.plan->grid, p.plan->rotation, p.plan->intensities,
                                             p.plan->wedges, c.limits, c.options, c.test_data, c.parameters);
    p.plan->final_plan = select_final_plan(p.plan->grid, p.plan->rotation, p.plan->sectors, p.plan->wedges,
                                           c.targets, c.experiment, c.limits, c.options, err);
    p.plan->prediction =
        predict_statistics(p.plan->grid, p.plan->rotation, p.plan->sectors, p.plan->intensities,
                           p.plan->final_plan, c.test_data, c.parameters, c.experiment, damage);
    benchmark::DoNotOptimize(p.plan->prediction.shells.i_over_sigma[kShells]);
  }
  state.counters["sectors"] = static_cast<double>(p.plan->sectors.sector_count);
  state.counters["candidates"] = static_cast<double>(p.plan->wedges.candidates.candidate_count);
  state.counters["chosen_shell"] = static_cast<double>(p.plan->final_plan.chosen_shell);
}
BENCHMARK(BM_OptimisationToPrediction)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ExposureOptimisation(benchmark::State& state) {
  PreparedPlan& p = prepared();
  Collection& c = p.collection;
  std::ostringstream err;
  const DamageTable damage =
      read_damage_table(c.file_names.damage_file, c.parameters.s2_min, c.parameters.s2_step, err);
  for (auto _ : state) {
    p.plan->optimised =
        optimise_exposures(p.plan->grid, p.plan->rotation, p.plan->sectors, p.plan->intensities, c.experiment,
                           c.test_data, c.parameters, damage, c.options, c.targets);
    benchmark::DoNotOptimize(p.plan->wedges.candidates.candidate_count);
  }
}
BENCHMARK(BM_ExposureOptimisation)->Unit(benchmark::kMillisecond);

void BM_StatisticalPrediction(benchmark::State& state) {
  PreparedPlan& p = prepared();
  Collection& c = p.collection;
  std::ostringstream err;
  const DamageTable damage =
      read_damage_table(c.file_names.damage_file, c.parameters.s2_min, c.parameters.s2_step, err);
  p.plan->optimised =
      optimise_exposures(p.plan->grid, p.plan->rotation, p.plan->sectors, p.plan->intensities, c.experiment,
                         c.test_data, c.parameters, damage, c.options, c.targets);
  p.plan->wedges =
      merge_wedges(p.plan->optimised, p.plan->rotation, p.plan->sectors, c.experiment, c.options, c.limits);
  p.plan->resolution = resolution_for_time(p.plan->grid, p.plan->rotation, p.plan->intensities,
                                           p.plan->wedges, c.limits, c.options, c.test_data, c.parameters);
  p.plan->final_plan = select_final_plan(p.plan->grid, p.plan->rotation, p.plan->sectors, p.plan->wedges,
                                         c.targets, c.experiment, c.limits, c.options, err);
  for (auto _ : state) {
    p.plan->prediction =
        predict_statistics(p.plan->grid, p.plan->rotation, p.plan->sectors, p.plan->intensities,
                           p.plan->final_plan, c.test_data, c.parameters, c.experiment, damage);
    benchmark::DoNotOptimize(p.plan->prediction.shells.i_over_sigma[kShells]);
  }
}
BENCHMARK(BM_StatisticalPrediction)->Unit(benchmark::kMillisecond);

// The whole plan stage, coverage and summary included.
void BM_WholePlanDriver(benchmark::State& state) {
  Collection c = generated_exposure(bench_folder());
  auto plan = std::make_unique<PlanResult>();
  std::ostringstream out, err;
  const SpaceGroupSymmetry symmetry(c.test_data.space_group.view());
  for (auto _ : state) {
    CollectionTargets targets = c.targets;
    *plan = PlanResult{};
    const DamageTable damage =
        read_damage_table(c.file_names.damage_file, c.parameters.s2_min, c.parameters.s2_step, err);
    plan_collection(targets, c.experiment, c.test_data, symmetry, c.parameters, c.limits, c.options,
                    c.file_names, damage, *plan, err);
    out.str("");
  }
}
BENCHMARK(BM_WholePlanDriver)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
