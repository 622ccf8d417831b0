// Speed of the simulation, the range search and the LEAPFROG search per reflection and prediction,
// at several sizes.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <utility>

#include "meridant/input/crystal_setting.hpp"
#include "meridant/input/xfile.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/simulation/coverage.hpp"
#include "meridant/simulation/detector_model.hpp"
#include "meridant/simulation/leapfrog_search.hpp"
#include "meridant/simulation/predictions.hpp"
#include "meridant/simulation/range_search.hpp"
#include "meridant/simulation/reflection_simulation.hpp"
#include "meridant/symmetry/space_groups.hpp"

namespace {

// Printed tables go nowhere: the benchmarks time the work, not the terminal.
struct DiscardBuffer : std::streambuf {
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::ostream& discard() {
  static DiscardBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

struct Crystal {
  int space_group;
  meridant::UnitCell cell;
};

// The two crystals of the report: (a) 60 x 70 x 80 A P212121 to 1.8 A, (b) a 150 A cubic
// cell (P23) to 2.0 A; smaller resolution limits give the other sizes of the same crystal.
constexpr Crystal kOrthorhombic{19, {60.0f, 70.0f, 80.0f, 90.0f, 90.0f, 90.0f}};
constexpr Crystal kCubic{195, {150.0f, 150.0f, 150.0f, 90.0f, 90.0f, 90.0f}};

// A crystal in general orientation on a DIP2000 150 mm from it, 1 A wavelength, 1 degree image.
struct Setup {
  meridant::KeywordSettings settings{};
  meridant::XFileData xfile{};
  meridant::DetectorModel detector{};

  Setup(const Crystal& crystal, float dmin) {
    static const auto table = meridant::build_space_group_table();
    meridant::find_space_group_by_number(table, crystal.space_group, settings);
    settings.resolution_low = 50.0f;
    settings.resolution_high = dmin;
    xfile.cell = crystal.cell;
    xfile.reciprocal = meridant::reciprocal_cell(crystal.cell);
    xfile.spindle_axis = {0, 0, 1};
    xfile.vertical_axis = {1, 0, 0};
    xfile.missetting_deg = {17.0f, -23.0f, 41.0f};
    const auto b0 = meridant::zero_setting_matrix(xfile.reciprocal, xfile.spindle_axis, xfile.vertical_axis,
                                                  settings.crystal_system.view());
    const auto& a = xfile.missetting_deg;
    xfile.orientation = meridant::multiply(
        meridant::rot_spindle(a[2]),
        meridant::multiply(meridant::rot_axis1(a[1]), meridant::multiply(meridant::rot_axis3(a[0]), b0)));
    xfile.oscillation_end_deg = 1.0f;
    xfile.wavelength = 1.0f;
    xfile.distance_mm = 150.0f;
    xfile.x_beam_mm = 100.0f;
    xfile.y_beam_mm = 100.0f;
    xfile.y_scale = 1.0f;
    detector = meridant::setup_detector(1, xfile);
  }
};

// Everything a search needs, built once per benchmark.
struct Simulated : Setup {
  meridant::Simulation sim{};
  meridant::ShellEdges shells{};
  meridant::CoverageTotals totals{};
  meridant::KnownTally known{};
  meridant::Predictions predictions{};

  Simulated(const Crystal& crystal, float dmin) : Setup(crystal, dmin) {
    sim = meridant::simulate_reflections(xfile, settings, detector, discard());
    shells = meridant::make_shells(settings.resolution_high, settings.resolution_low, settings.nbins);
    totals = meridant::coverage_totals(meridant::count_unique_reflections(sim.unique, sim.full_turn, shells));
    known = meridant::count_known(meridant::KnownReflections{}, sim.unique);
    predictions = meridant::select_predictions(sim.reflections);
  }
  meridant::SearchPass pass() const { return {&settings, &predictions, &sim.unique, &known, &totals, &shells}; }
};

void simulate(benchmark::State& state, const Crystal& crystal, float dmin) {
  Setup setup(crystal, dmin);
  // Each simulation reuses the storage of the one before, as the ALIGN step does.
  meridant::Simulation sim;
  for (auto _ : state) {
    sim = meridant::simulate_reflections(setup.xfile, setup.settings, setup.detector, discard(), std::move(sim));
    benchmark::DoNotOptimize(sim.full_turn.count.data());
  }
  const double n = static_cast<double>(sim.reflections.list.size());
  state.counters["reflections"] = n;
  state.counters["ns_per_reflection"] = benchmark::Counter(
      n * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void search(benchmark::State& state, const Crystal& crystal, float dmin) {
  const Simulated s(crystal, dmin);
  const meridant::SearchPass pass = s.pass();
  for (auto _ : state) {
    const auto outcome = meridant::search_completeness(0.95f, pass);
    benchmark::DoNotOptimize(outcome.shortest.range_deg);
  }
  const double n = static_cast<double>(s.predictions.size());
  state.counters["predictions"] = n;
  state.counters["unique_box"] = static_cast<double>(s.sim.unique.box.size);
  state.counters["ns_per_prediction"] = benchmark::Counter(
      n * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A LEAPFROG search of 10 degree sweeps and 20 degree steps (13 sweeps a turn) to 85 %: every
// start touches only the observations that enter or leave its sweeps, so the time per prediction
// stays a small multiple of the sweep count whatever the crystal's size.
void leapfrog(benchmark::State& state, const Crystal& crystal, float dmin) {
  const Simulated s(crystal, dmin);
  const meridant::SearchPass pass = s.pass();
  const meridant::LeapfrogCommand command{10.0f, 20.0f, 0.85f};
  for (auto _ : state) {
    const auto outcome = meridant::leapfrog_search(command, pass);
    if (outcome.end != meridant::LeapfrogEnd::searched) state.SkipWithError("the target is out of reach");
    benchmark::DoNotOptimize(outcome.shortest.range_deg);
  }
  const double n = static_cast<double>(s.predictions.size());
  const double segments = meridant::leapfrog_segments(command.sweep_deg, command.step_deg);
  state.counters["predictions"] = n;
  state.counters["ns_per_prediction"] = benchmark::Counter(
      n * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["ns_per_prediction_and_sweep"] = benchmark::Counter(
      n * segments * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(simulate, orthorhombic_1_8A, kOrthorhombic, 1.8f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(simulate, cubic150_2_0A, kCubic, 2.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search, orthorhombic_3_6A, kOrthorhombic, 3.6f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search, orthorhombic_1_8A, kOrthorhombic, 1.8f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search, cubic150_4_0A, kCubic, 4.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search, cubic150_2_0A, kCubic, 2.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(leapfrog, orthorhombic_3_6A, kOrthorhombic, 3.6f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(leapfrog, orthorhombic_1_8A, kOrthorhombic, 1.8f)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
