// Reading a DIALS reflection table of a million rows, as dials.integrate writes for a large sweep.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "corvan/input/dials_reflections.hpp"
#include "tests/fixtures/scratch_folder.hpp"
#include "tools/exposure/dials_files.hpp"

namespace {

constexpr std::uint64_t kRows = 1000000;

// The table is written once, by the same writer that makes the tests' and the driver's tables.
struct GeneratedTable {
  fixtures::ScratchFolder folder;
  std::string path = folder.write("integrated.refl", exposure::dials_reflection_table({}, kRows));
};

const GeneratedTable& generated_table() {
  static const auto table = std::make_unique<GeneratedTable>();
  return *table;
}

void BM_ReadReflectionTable(benchmark::State& state) {
  const std::string& path = generated_table().path;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    const corvan::DialsReflectionTable table = corvan::read_dials_reflections(path);
    rows = table.rows;
    benchmark::DoNotOptimize(table.intensity_sum.data());
  }
  state.SetLabel(std::to_string(rows) + " rows");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows));
}
BENCHMARK(BM_ReadReflectionTable)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
