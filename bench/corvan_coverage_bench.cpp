// Timings of the coverage stage, the maximal-width table and the sector width limits on large cells.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "corvan/coverage/completeness.hpp"
#include "corvan/coverage/oscillation_width.hpp"
#include "corvan/plan/sectors.hpp"
#include "corvan/symmetry/space_group.hpp"
#include "tests/fixtures/test_crystal.hpp"

namespace {

using namespace corvan;

using corvan::testing::beamline;
using corvan::testing::detector;

// A crystal turned away from the axes so that no zone lines up with the spindle.
TestData crystal(const char* space_group, float a, float b, float c, float alpha, float beta, float gamma) {
  return corvan::testing::crystal(space_group, {a, b, c, alpha, beta, gamma}, 0.3f,
                                  corvan::testing::tilt(21.0f, 37.0f, 0.0f));
}

// Copies the shell range and step from the run parameters into a fresh grid, then times
// coverage_vs_rotation alone, refilling the same tables on every iteration.
void run_coverage(benchmark::State& state, const TestData& t, const RunParameters& p) {
  auto plan = std::make_unique<PlanResult>();
  plan->grid.s2_min = p.s2_min;
  plan->grid.s2_max = p.s2_max;
  plan->grid.s2_step = p.s2_step;
  auto tables = std::make_unique<CoverageTables>();
  const RunOptions options;
  const FileNames files;
  // The symmetry is built once, outside the timed loop, so its setup does not count in the timing.
  const SpaceGroupSymmetry symmetry(t.space_group.view());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        coverage_vs_rotation(t, symmetry, p, options, plan->grid, files, 'n', 0.95f, *tables));
  }
  // Read after the loop, so these counters come from the tables left by the last iteration.
  state.counters["unique"] = coverage_totals(*tables).total;
  state.counters["scale"] = tables->coverage_scale;
}

void BM_CoverageCubic250To1_5(benchmark::State& state) {
  run_coverage(state, crystal("P213", 250.0f, 250.0f, 250.0f, 90.0f, 90.0f, 90.0f), beamline(1.5f));
}
BENCHMARK(BM_CoverageCubic250To1_5)->Unit(benchmark::kMillisecond);

void BM_CoverageOrthorhombic40To1_0(benchmark::State& state) {
  run_coverage(state, crystal("P212121", 40.0f, 40.0f, 40.0f, 90.0f, 90.0f, 90.0f), beamline(1.0f));
}
BENCHMARK(BM_CoverageOrthorhombic40To1_0)->Unit(benchmark::kMillisecond);

// Times only max_width_table on a monoclinic cell with a 105 degree beta, on the same kind of grid
// as the coverage runs.
void BM_WidthTableMonoclinic150(benchmark::State& state) {
  const TestData t = crystal("P21", 150.0f, 75.0f, 110.0f, 90.0f, 105.0f, 90.0f);
  const RunParameters p = beamline(2.0f);
  const ExperimentRecord e = detector();
  auto plan = std::make_unique<PlanResult>();
  plan->grid.s2_min = p.s2_min;
  plan->grid.s2_max = p.s2_max;
  plan->grid.s2_step = p.s2_step;
  for (auto _ : state) {
    // The table is returned and dropped; wrapping the call in DoNotOptimize keeps the compiler
    // from removing it.
    benchmark::DoNotOptimize(max_width_table(plan->grid, e, t, p));
    benchmark::DoNotOptimize(plan->width_table[90][4]);
  }
}
BENCHMARK(BM_WidthTableMonoclinic150)->Unit(benchmark::kMillisecond);

// Times the sector limits over a whole turn of the same monoclinic crystal as the width-table
// benchmark.
void BM_SectorWidthLimitsMonoclinic150FullTurn(benchmark::State& state) {
  const TestData t = crystal("P21", 150.0f, 75.0f, 110.0f, 90.0f, 105.0f, 90.0f);
  const RunParameters p = beamline(2.0f);
  const ExperimentRecord e = detector();
  auto plan = std::make_unique<PlanResult>();
  plan->grid.s2_min = p.s2_min;
  plan->grid.s2_max = p.s2_max;
  plan->grid.s2_step = p.s2_step;
  // A start of 0 and an end of 360 degrees make the sectors span the full rotation.
  plan->rotation.phi_start = 0.0f;
  plan->rotation.phi_end = 360.0f;
  for (auto _ : state) {
    // Storing the result in the plan and then reading one entry keeps the call's work from being
    // optimised away.
    plan->sectors = sector_width_limits(plan->grid, plan->rotation, e, t, p);
    benchmark::DoNotOptimize(plan->sectors.width_limit[49][0]);
  }
}
BENCHMARK(BM_SectorWidthLimitsMonoclinic150FullTurn)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
