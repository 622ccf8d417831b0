// A whole corvan run, in-process, on a generated 3072 x 3072 exposure: detector table, command
// line, x-file, image analysis, statistics, the full plan and its reports.
//
// Side by side with another build, the same exposure comes from the generator's keys
//   make_test_exposure DIR crystal pixels=3072,3072 beam=153.6,153.6 distance=250
//       cell=60,70,80,90,90,90 space_group=P212121 exposure=30 reads=2 scale=0.003333333333
// (one command line)
// and the two programs run on it in turn with the arguments of whole_run_arguments(); the
// least CPU time of several interleaved runs of each compares them on a shared machine.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvan/run/run_driver.hpp"
#include "tests/fixtures/generated_exposure.hpp"

namespace {

// A P212121 crystal of 60 x 70 x 80 A on a 3072 x 3072 detector of 0.1 mm pixels, beam in
// the middle, 250 mm away: some thousands of test reflections and 9.4 million pixels.
exposure::ExposureRecipe large_recipe() {
  exposure::ExposureRecipe recipe;
  recipe.cell = {60.0, 70.0, 80.0, 90.0, 90.0, 90.0};
  recipe.space_group = "P212121";
  recipe.pixels_x = recipe.pixels_y = 3072;
  recipe.pixel_size_mm = 0.1;
  recipe.beam_x_mm = recipe.beam_y_mm = 153.6;
  recipe.distance_mm = 250.0;
  // The test exposure of the examples: 30 s in two reads, the crystal's scale per second.
  recipe.exposure_time = 30.0;
  recipe.read_count = 2;
  recipe.scale = 0.05 / 15.0;
  return recipe;
}

// The examples' arguments: the full plan (resolution, width and exposure left to the plan),
// the plot files and the XML, JSON and HTML reports in the exposure's folder.
std::vector<std::string> whole_run_arguments(const fixtures::GeneratedExposure& generated) {
  const exposure::ExposureFiles& files = generated.files();
  const auto in_folder = [&](const char* name) { return generated.folder().path(name); };
  return {"corvan",
          files.detector_table,
          files.raw_detector,
          "30",
          "2",
          "0",
          "0.1",
          "5",
          "3600",
          "0",
          "0",
          "t",
          "x",
          "0.1",
          "none",
          "n",
          "3",
          "0",
          "0",
          "0",
          "0",
          "0",
          "4",
          "0",
          "0",
          "0.95",
          "none",
          "spare",
          in_folder("phimax.mtv"),
          in_folder("complit.mtv"),
          in_folder("error.mtv"),
          in_folder("wilson.mtv"),
          in_folder("plan.xml") + "," + in_folder("plan.json") + "," + in_folder("plan.html"),
          files.raw_image,
          files.xfile};
}

const fixtures::GeneratedExposure& large() {
  static const auto generated = std::make_unique<fixtures::GeneratedExposure>(large_recipe(), "large");
  return *generated;
}

void BM_WholeRun(benchmark::State& state) {
  const std::vector<std::string> arguments = whole_run_arguments(large());
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  for (auto _ : state) {
    std::ostringstream out, err;
    const int status = corvan::run_corvan(static_cast<int>(argv.size()), argv.data(), out, err);
    if (status != 0) state.SkipWithError(err.str().c_str());
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
