// A plan filled by hand for the report tests, with values whose printed forms are easy to work out.
#pragma once

#include <memory>
#include <string>

#include "corvan/records/run_state.hpp"
#include "corvan/records/plan_result.hpp"

namespace report_test {

// Everything the two reports read. The plan lives on the heap: it is several megabytes.
struct ReportRecords {
  corvan::CollectionTargets targets;
  corvan::ExperimentRecord experiment;
  corvan::TestData test_data;
  corvan::RunParameters parameters;
  corvan::CollectionLimits limits;
  corvan::RunOptions options;
  corvan::FileNames file_names;
  std::unique_ptr<corvan::PlanResult> plan_storage = std::make_unique<corvan::PlanResult>();
  corvan::PlanResult& plan = *plan_storage;
};

inline void set_sector(corvan::PlanResult& plan, int i, float start, float end, float width, float exposure,
                       const char* overlap) {
  plan.final_plan.plan_start(i) = start;
  plan.final_plan.plan_end(i) = end;
  plan.final_plan.plan_width(i) = width;
  plan.final_plan.plan_exposure(i) = exposure;
  plan.final_plan.plan_overlap(i).assign(overlap);
}

// An orthorhombic crystal (B coefficients 5, 10, 20: printed B values 10, 20, 40 and twice their
// harmonic mean, 2 * 3/0.35 = 17.14), five candidate shells, shell 3 chosen, four sectors.
inline std::unique_ptr<ReportRecords> hand_filled_records() {
  auto r = std::make_unique<ReportRecords>();
  corvan::PlanResult& plan = r->plan;

  r->test_data.model.crystal_class = 3;
  r->test_data.model.params = {1.25, 5.0, 10.0, 20.0, 0.0, 0.0, 0.0};
  r->targets.target_isigma = 3.0f;
  r->limits.max_total_time = 7200.0f;
  r->options.plan_option = corvan::PlanOption::minimal_time;
  r->experiment.pixel_size = 0.1f;
  r->experiment.rate_mode = 0.0f;
  r->parameters.dose_rate = 0.0f;
  r->file_names.xml_report.assign("none");

  plan.coverage.achievable_fraction = 0.875f;
  plan.resolution.resolution_limit = 1.85f;
  plan.resolution.resolution_limit_error = 0.07f;
  plan.rotation.phi_start = 12.0f;
  plan.rotation.phi_end = 102.0f;
  plan.rotation.completeness = 98.5f;
  plan.rotation.redundancy = 3.25f;

  // Shell 1 starts at 1/sqrt(1/16) = 4 A.
  plan.grid.s2_min = 0.0625f;
  const float d[5] = {3.5f, 3.0f, 2.5f, 2.25f, 2.0f};
  for (int j = 1; j <= 5; ++j) plan.grid.shell_d(j) = d[j - 1];

  plan.wedges.candidates.candidate_count = 5;
  plan.rotation.shell_completeness(2) = 0.99f;
  plan.rotation.shell_redundancy(2) = 3.5f;
  plan.wedges.total_time(2) = 5400.0f;  // 1 h 30 min
  plan.wedges.total_exposure(2) = 1800.0f;
  plan.wedges.slowdown(2) = 2.0f;  // exposure 3600 s: 1 h 0 min
  plan.rotation.shell_completeness(4) = 0.75f;
  plan.rotation.shell_redundancy(4) = 3.4f;
  plan.wedges.total_time(4) = 900.0f;  // 0 h 15 min
  plan.wedges.total_exposure(4) = 450.0f;
  plan.wedges.slowdown(4) = 1.0f;  // 0 h 7.5 min
  plan.rotation.shell_completeness(5) = 0.5f;
  plan.rotation.shell_redundancy(5) = 2.0f;
  plan.wedges.total_time(5) = 37230.0f;  // 10 h 20.5 min
  plan.wedges.total_exposure(5) = 4800.0f;
  plan.wedges.slowdown(5) = 1.5f;  // 7200 s: 2 h 0 min

  plan.final_plan.chosen_shell = 3;
  plan.final_plan.time_limited = 'n';
  plan.prediction.plan_completeness = 0.9f;
  plan.prediction.plan_redundancy = 3.5f;
  plan.final_plan.plan_slowdown = 2.0f;
  plan.final_plan.plan_total_exposure = 1800.0f;
  plan.final_plan.plan_total_time = 5400.0f;
  plan.prediction.distance_px = 1000.0f;  // 100 mm with 0.1 mm pixels

  // Sectors 1 and 2 make one wedge; sector 3 differs only in its overlap flag; sector 4 in width.
  plan.sectors.sector_count = 4;
  set_sector(plan, 1, 12.0f, 17.0f, 0.5f, 2.0f, "No ");
  set_sector(plan, 2, 17.0f, 22.0f, 0.5f, 2.0f, "No ");
  set_sector(plan, 3, 22.0f, 27.0f, 0.5f, 2.0f, "Yes");
  set_sector(plan, 4, 27.0f, 32.0f, 1.0f, 4.0f, "Yes");

  corvan::ShellPrediction& p = plan.prediction.shells;
  // Shells 1, 2 and 3, then all data.
  auto rows = [](corvan::PerPredictionRow<float>& column, float shell_1, float shell_2, float shell_3,
                 float all_data) {
    column(1) = shell_1;
    column(2) = shell_2;
    column(3) = shell_3;
    column(corvan::kAllDataRow) = all_data;
  };
  rows(p.mean_intensity, 1000.0f, 600.0f, 300.0f, 700.0f);
  rows(p.i_over_sigma, 20.0f, 12.0f, 6.0f, 14.0f);
  rows(p.r_factor, 0.03f, 0.05f, 0.125f, 0.06f);
  rows(p.below_1, 0.01f, 0.03f, 0.1f, 5.0f);
  rows(p.below_2, 0.02f, 0.04f, 0.2f, 8.0f);
  rows(p.below_3, 0.03f, 0.05f, 0.3f, 11.0f);
  rows(p.below_5, 0.05f, 0.07f, 0.4f, 17.0f);
  rows(p.below_10, 0.1f, 0.2f, 0.5f, 25.0f);
  rows(p.below_20, 0.3f, 0.5f, 0.6f, 45.0f);
  rows(p.overload_fraction, 0.001f, 0.002f, 0.0f, 0.0012f);
  return r;
}

}  // namespace report_test
