// A plan record filled by hand up to the intensity model, for the tests of the later plan steps:
// the same predicted intensity at every sample and sector of a shell, falling with resolution.
#pragma once

#include <cmath>
#include <memory>

#include "corvan/plan/sectors.hpp"
#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan::testing {

struct SyntheticRun {
  ExperimentRecord experiment;
  RunParameters parameters;
  TestData test_data;
  RunOptions options;
  CollectionTargets targets;
  CollectionLimits limits;
  std::unique_ptr<PlanResult> plan = std::make_unique<PlanResult>();

  // Shells from 12 A to 2 A over phi_start .. phi_end; intensity of shell i at the test
  // conditions: low_res_intensity * exp(-fall * s2).
  SyntheticRun(float phi_start = 0.0f, float phi_end = 60.0f, float low_res_intensity = 2000.0f,
               float fall = 20.0f) {
    experiment.pixel_size = 0.1f;
    experiment.detector_diameter = 300.0f;
    experiment.noise_factor = 1.0f;
    experiment.relative_error_squared = 0.0f;
    experiment.overload_level = 65000.0f;
    parameters.wavelength = 1.0f;
    parameters.distance = 1500.0f;
    parameters.polarisation = 0.0f;
    parameters.air_length = 3000.0f;
    parameters.background_pixels = 30.0f;
    parameters.peak_ratio = 0.05f;
    parameters.read_count = 1;
    parameters.gain = 1.0f;
    parameters.s2_min = 1.0f / 144.0f;
    parameters.s2_max = 0.25f;
    parameters.s2_step = (parameters.s2_max - parameters.s2_min) / kShells;
    test_data.mosaicity = 0.3f;
    options.plan_option = corvan::PlanOption::minimal_dose;
    options.min_width = 0.1f;
    options.sector_mode = corvan::SectorMode::mean;
    targets.target_isigma = 3.0f;
    limits.max_total_time = 1.0e6f;

    PlanResult& p = *plan;
    p.rotation.phi_start = phi_start;
    p.rotation.phi_end = phi_end;
    p.grid.s2_min = parameters.s2_min;
    p.grid.s2_max = parameters.s2_max;
    p.grid.s2_step = parameters.s2_step;
    p.sectors.sector_count = count_sectors(phi_start, phi_end);
    for (int j = 1; j <= kShells; ++j) {
      const float s2 = p.grid.s2_min + (static_cast<float>(j) - 0.5f) * p.grid.s2_step;
      intensity(j) = low_res_intensity * std::exp(-fall * s2);
      p.rotation.gain_acentric(j) = 0.8f;
      p.rotation.gain_centric(j) = 0.9f;
      p.rotation.fraction_acentric(j) = 0.9f;
      p.rotation.fraction_centric(j) = 0.1f;
      p.rotation.shell_completeness(j) = 0.9f;
      p.rotation.shell_redundancy(j) = 3.0f;
      p.sectors.width_limit(j).fill(1.0f);
    }
    set_intensities();
  }

  // Writes the intensity model from `intensity` and the background rates of the records.
  void set_intensities() {
    PlanResult& p = *plan;
    for (ShellSampleSectorTable* table :
         {&p.intensities.pred_intensity, &p.intensities.pred_intensity_high, &p.intensities.ratio_bkg,
          &p.intensities.ratio_dark, &p.intensities.ratio_read})
      *table = ShellSampleSectorTable(kSectors);
    for (int j = 1; j <= kShells; ++j)
      for (int s = 1; s <= kSamples; ++s)
        for (int m = 1; m <= kSectors; ++m) {
          const float i = intensity(j);
          p.intensities.pred_intensity(j)(s)(m) = i;
          p.intensities.pred_intensity_high(j)(s)(m) = i;
          p.intensities.ratio_bkg(j)(s)(m) = parameters.background(j) / i;
          p.intensities.ratio_dark(j)(s)(m) = experiment.dark_rate / i;
          p.intensities.ratio_read(j)(s)(m) = experiment.read_offset_per_image / i;
        }
  }

  void set_backgrounds(float background, float dark_rate, float read_offset) {
    parameters.background.fill(background);
    experiment.dark_rate = dark_rate;
    experiment.read_offset_per_image = read_offset;
    set_intensities();
  }

  PerShell<float> intensity{};
};

}  // namespace corvan::testing
