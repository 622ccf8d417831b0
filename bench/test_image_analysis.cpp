// Test-image analysis on a 3072 x 3072 generated exposure, against reading the image file itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "corvan/input/background_analysis.hpp"
#include "corvan/input/image_reader.hpp"
#include "tests/fixtures/generated_exposure.hpp"

namespace {

namespace fs = std::filesystem;

// The 3072 x 3072 exposure of every benchmark, written once into a scratch folder.
exposure::ExposureRecipe large_recipe() {
  exposure::ExposureRecipe recipe;
  recipe.pixels_x = recipe.pixels_y = 3072;
  recipe.pixel_size_mm = 0.1;
  recipe.beam_x_mm = recipe.beam_y_mm = 153.6;
  recipe.distance_mm = 250.0;
  return recipe;
}

// The exposure as the input stage leaves it: records, x-file header and the raw image's pixels.
struct LargeExposure {
  fixtures::GeneratedExposure generated{large_recipe(), "large"};
  const exposure::ExposureRecipe& recipe = generated.recipe();
  const exposure::ExposureFiles& files = generated.files();
  fixtures::ExposureRun run = fixtures::exposure_run(recipe, files, files.raw_detector);
  const corvan::DetectorConstants& experiment = run.detector;
  corvan::XFileHeader header;
  corvan::PixelArray pixels;

  LargeExposure() {
    std::ostringstream warnings;
    header = corvan::read_xfile_header(files.xfile, experiment, warnings);
    corvan::read_image(experiment, files.raw_image, pixels);
  }
};

const LargeExposure& large() {
  static const auto exposure = std::make_unique<LargeExposure>();
  return *exposure;
}

// The floor: the file's bytes from the page cache into memory.
void BM_ReadImageFileBytes(benchmark::State& state) {
  const auto& e = large();
  std::vector<char> bytes(fs::file_size(e.files.raw_image));
  for (auto _ : state) {
    std::FILE* f = std::fopen(e.files.raw_image.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadImageFileBytes)->Unit(benchmark::kMillisecond);

// The image reader: the same file into the 4-byte pixel array in reading order.
void BM_ReadImage(benchmark::State& state) {
  const auto& e = large();
  corvan::PixelArray pixels;
  for (auto _ : state)
    benchmark::DoNotOptimize(corvan::read_image(e.experiment, e.files.raw_image, pixels).code);
}
BENCHMARK(BM_ReadImage)->Unit(benchmark::kMillisecond);

// The analysis of pixels already read (spots, removal, three background passes, fit).
void BM_AnalysePixels(benchmark::State& state) {
  const auto& e = large();
  corvan::PixelArray pixels;
  for (auto _ : state) {
    state.PauseTiming();
    pixels = e.pixels;  // the analysis zeroes spots and outliers
    state.ResumeTiming();
    std::ostringstream warnings;
    const corvan::PixelImage image{&pixels, e.recipe.pixels_x, e.recipe.pixels_y};
    const corvan::BackgroundMeasurement measurement =
        corvan::analyse_test_image_pixels(e.header, image, e.experiment, e.run.exposure, warnings);
    benchmark::DoNotOptimize(measurement.background[0]);
  }
}
BENCHMARK(BM_AnalysePixels)->Unit(benchmark::kMillisecond);

// The x-file header pass alone (reflections, mask, trailer, space-group setup).
void BM_ReadXFileHeader(benchmark::State& state) {
  const auto& e = large();
  for (auto _ : state) {
    std::ostringstream warnings;
    benchmark::DoNotOptimize(corvan::read_xfile_header(e.files.xfile, e.experiment, warnings).spots.size());
  }
}
BENCHMARK(BM_ReadXFileHeader)->Unit(benchmark::kMillisecond);

// The image read into a fresh array, as a run reads it once: the pages are touched first here.
void BM_ReadImageIntoFreshArray(benchmark::State& state) {
  const auto& e = large();
  for (auto _ : state) {
    corvan::PixelArray pixels;
    benchmark::DoNotOptimize(corvan::read_image(e.experiment, e.files.raw_image, pixels).code);
  }
}
BENCHMARK(BM_ReadImageIntoFreshArray)->Unit(benchmark::kMillisecond);

// The whole input stage: x-file header, image, analysis.
void BM_AnalyseTestImage(benchmark::State& state) {
  const auto& e = large();
  for (auto _ : state) {
    std::ostringstream warnings;
    const corvan::TestExposureAnalysis analysis =
        corvan::analyse_test_image(e.files.raw_image, e.files.xfile, e.experiment, e.run.exposure, warnings);
    benchmark::DoNotOptimize(analysis.measurement.background[0]);
  }
}
BENCHMARK(BM_AnalyseTestImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
