// Reading a Pilatus 6M-sized CBF and an Eiger 16M-sized HDF5 frame, against the raw read of the same pixels.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/detector_frames.hpp"
#include "corvan/input/image_reader.hpp"
#include "tests/fixtures/generated_exposure.hpp"

namespace {

// The two detectors: a PILATUS3 6M (2463 x 2527 pixels of 0.172 mm) and an EIGER X 16M
// (4150 x 4371 pixels of 0.075 mm), beam near the centre, counted without offset.
exposure::ExposureRecipe pilatus_recipe() {
  exposure::ExposureRecipe r;
  r.detector_name = "pilatus6m";
  r.pixels_x = 2463;
  r.pixels_y = 2527;
  r.pixel_size_mm = 0.172;
  r.beam_x_mm = 217.3;
  r.beam_y_mm = 211.8;
  r.distance_mm = 250.0;
  r.read_offset = 0.0;
  r.count_cutoff = 1048500.0;
  return r;
}

exposure::ExposureRecipe eiger_recipe() {
  exposure::ExposureRecipe r = pilatus_recipe();
  r.detector_name = "eiger16m";
  r.pixels_x = 4150;
  r.pixels_y = 4371;
  r.pixel_size_mm = 0.075;
  r.beam_x_mm = 163.9;
  r.beam_y_mm = 155.6;
  r.distance_mm = 150.0;
  return r;
}

struct Detector {
  fixtures::GeneratedExposure generated;
  explicit Detector(const exposure::ExposureRecipe& r) : generated(r, r.detector_name) {}
};

const Detector& detector(int which) {
  static const auto pilatus = std::make_unique<Detector>(pilatus_recipe());
  static const auto eiger = std::make_unique<Detector>(eiger_recipe());
  return which == 0 ? *pilatus : *eiger;
}

enum Format { raw = 0, cbf = 1, hdf5 = 2 };

// One frame as the input stage reads it, through the detector table's row of the format.
void BM_ReadFrame(benchmark::State& state) {
  const Detector& d = detector(static_cast<int>(state.range(0)));
  const auto& files = d.generated.files();
  const auto format = static_cast<Format>(state.range(1));
  const std::string& row = format == raw ? files.raw_detector : format == cbf ? files.cbf_detector : files.hdf5_detector;
  const std::string& image = format == raw ? files.raw_image : format == cbf ? files.cbf_image : files.hdf5_master;
  const fixtures::ExposureRun run = fixtures::exposure_run(d.generated.recipe(), files, row);
  corvan::PixelArray pixels;
  for (auto _ : state) {
    const corvan::ImageReadStatus status = corvan::read_image(run.detector, image, pixels);
    if (status.code != 0) state.SkipWithError(status.detail.c_str());
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetLabel(std::string(state.range(0) == 0 ? "pilatus6m " : "eiger16m ") +
                 (format == raw ? "raw 16-bit" : format == cbf ? "CBF byte-offset" : "HDF5 bitshuffle/LZ4") +
                 (format == hdf5 && !common::bitshuffle_available() ? " (plain: no plugin)" : ""));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_ReadFrame)
    ->ArgsProduct({{0, 1}, {raw, cbf, hdf5}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
