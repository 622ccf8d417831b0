// Test images of photon-counting detectors: real Pilatus CBFs, and one generated exposure in every format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/detector_frames.hpp"
#include "corvan/input/background_analysis.hpp"
#include "corvan/input/image_reader.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/fixtures/generated_exposure.hpp"
#include "tests/fixtures/hostile_inputs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvan;

DetectorConstants detector(int pixels_x, int pixels_y, const char* image_format, float pixel_size = 0.172f) {
  DetectorConstants e{};
  e.pixels_x = pixels_x;
  e.pixels_y = pixels_y;
  e.reading_order = 1;
  e.pixel_size = pixel_size;
  e.image_format.assign(image_format);
  return e;
}

std::string real_file(const char* name) { return (fs::path(REAL_DATA_DIR) / "pilatus-cbf" / name).string(); }

// The PILATUS3 6M still of thaumatin: 2463 values per row (the fast axis), 2527 rows; its
// gaps (-1) and bad pixels (-2) keep their marks, its counts their full range, and the
// header's count cut-off becomes the overload level.
TEST(DetectorFrameImage, RealPilatusImageReadsWithItsMarksCountsAndCutoff) {
  const std::string path = real_file("thau_3_2_0003.cbf");
  if (!fs::exists(path)) GTEST_SKIP() << "real Pilatus CBF not found: " << path;
  DetectorConstants e = detector(2463, 2527, "cbf");
  PixelArray pixels;
  const ImageReadStatus status = read_image(e, path, pixels);
  ASSERT_EQ(status.code, 0) << status.message << status.detail;
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), -1), 526101);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), -2), 625);
  EXPECT_EQ(*std::max_element(pixels.begin(), pixels.end()), 1046527);  // beyond any 16-bit image
  EXPECT_FLOAT_EQ(status.overload_level, 115897.0f);
  // The same file as a 2527-wide detector, or with its rows the other way, is not its frame.
  for (DetectorConstants wrong : {detector(2527, 2463, "cbf"), detector(2463, 2527, "cbf")}) {
    if (wrong.pixels_x == 2463) wrong.reading_order = 4;  // transposed: file rows of 2527
    const ImageReadStatus s = read_image(wrong, path, pixels);
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(s.message, " ERROR: failed to read CBF image");
    EXPECT_NE(s.detail.find("its frame has 2463 x 2527 pixels"), std::string::npos) << s.detail;
  }
}

// The background of the real still: inside the detector (out to 10 pixels from its nearest
// edge) every shell has measured cells, and their means are positive counts below the
// cut-off although a fifth of the pixels are gaps or bad.
TEST(DetectorFrameImage, RealPilatusImageGivesAPositiveBackgroundInEveryShell) {
  const std::string path = real_file("thau_3_2_0003.cbf");
  if (!fs::exists(path)) GTEST_SKIP() << "real Pilatus CBF not found: " << path;
  DetectorConstants e = detector(2463, 2527, "cbf");
  PixelArray pixels;
  ASSERT_EQ(read_image(e, path, pixels).code, 0);
  // Header geometry: Beam_xy (1261.61, 1306.96) pixels along (fast, slow), 351 mm, 0.96859 A.
  // u counts the rows (slow), v runs along them (fast).
  XFileHeader header;
  header.beam_x_mm = 1306.96f * 0.172f;
  header.beam_y_mm = 1261.61f * 0.172f;
  header.beam.distance = 351.0f / 0.172f;
  header.beam.wavelength = 0.96859f;
  const ImageRings g = image_rings(header, e);
  // Beam pixel (1307, 1262); the nearest edge is the end of the rows, 2463 - 1262 away.
  EXPECT_EQ(g.r_max, 2463 - 1262 - 10);
  const PixelImage image{&pixels, e.pixels_x, e.pixels_y, path};
  const BackgroundTable table = background_by_shell_and_sector(g, image);
  for (int j = 0; j < kShells; ++j) {
    double sum = 0;
    int cells = 0;
    for (const BackgroundCell& cell : table.cells[static_cast<size_t>(j)])
      if (cell.measured) {
        sum += cell.mean;
        ++cells;
        EXPECT_GT(cell.mean, 0.0);
        EXPECT_LT(cell.mean, 115897.0);
      }
    EXPECT_GT(cells, 0) << "shell " << j + 1;
    EXPECT_GT(sum / std::max(cells, 1), 0.0) << "shell " << j + 1;
  }
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One generated exposure written as raw, packed, CBF and HDF5 image: the same counts in
// every file, so the analysis finds the same backgrounds, spot figures and shell grid.
TEST(DetectorFrameImage, TheSameExposureInEveryFormatGivesTheSameAnalysis) {
  const exposure::ExposureRecipe recipe{};
  const fixtures::GeneratedExposure generated(recipe, "lyso");
  const auto& files = generated.files();
  struct Format {
    std::string detector, image;
  };
  const Format formats[] = {{files.raw_detector, files.raw_image},
                            {files.packed_detector, files.packed_image},
                            {files.cbf_detector, files.cbf_image},
                            {files.hdf5_detector, files.hdf5_master}};
  std::vector<BackgroundMeasurement> results;
  for (const Format& f : formats) {
    const fixtures::ExposureRun run = fixtures::exposure_run(recipe, files, f.detector);
    std::ostringstream warnings;
    const TestExposureAnalysis analysis =
        analyse_test_image(f.image, files.xfile, run.detector, run.exposure, warnings);
    EXPECT_EQ(warnings.str(), "") << f.detector;
    EXPECT_FLOAT_EQ(analysis.overload_level, 65000.0f) << f.detector;  // the recipe's cut-off
    results.push_back(analysis.measurement);
  }
  for (size_t i = 1; i < results.size(); ++i) {
    for (int j = 1; j <= kShells; ++j)
      EXPECT_EQ(results[i].background(j), results[0].background(j)) << formats[i].detector << " shell " << j;
    EXPECT_EQ(results[i].peak_ratio, results[0].peak_ratio) << formats[i].detector;
    EXPECT_EQ(results[i].s2_max, results[0].s2_max) << formats[i].detector;
    EXPECT_EQ(results[i].test_speed, results[0].test_speed) << formats[i].detector;
  }
}

// A damaged image ends the run with one message that names the file, and status 1; a
// data set that needs the bitshuffle plugin, where there is none, says which package to install.
TEST(DetectorFrameImage, DamagedFilesAndAMissingPluginEndTheRunWithStatusOne) {
  exposure::ExposureRecipe recipe;
  recipe.pixels_x = recipe.pixels_y = 512;
  recipe.beam_x_mm = recipe.beam_y_mm = 25.6;
  const fixtures::GeneratedExposure generated(recipe, "small");
  const auto& files = generated.files();
  const run_test::ScratchFolder folder;
  const std::string cbf = bytes_of(files.cbf_image);
  const std::string cut = folder.path("cut.cbf");
  std::ofstream(cut, std::ios::binary) << cbf.substr(0, cbf.size() / 2);
  const std::string data = bytes_of(files.hdf5_data);
  std::ofstream(files.hdf5_data, std::ios::binary | std::ios::trunc) << data.substr(0, data.size() / 3);
  struct Case {
    std::string detector, image, first_line, named;
  } cases[] = {
      {files.cbf_detector, cut, " ERROR: failed to read CBF image", " image file " + cut + ": "},
      {files.cbf_detector, files.raw_image, " ERROR: failed to read CBF image",
       " image file " + files.raw_image + ": it does not read as CBF"},
      {files.hdf5_detector, files.hdf5_master, " ERROR: failed to read HDF5 image",
       " image file " + files.hdf5_master + ": "},
      {files.hdf5_detector, files.cbf_image, " ERROR: failed to read HDF5 image",
       " image file " + files.cbf_image + ": it is not an HDF5 file"},
  };
  for (const Case& c : cases) {
    const auto args = run_test::plots_into(
        folder, run_test::arguments(files.detector_table, c.detector, 'x', {c.image, files.xfile}));
    const auto r = run_test::run_program(args, "", folder);
    EXPECT_EQ(r.status, 1) << c.image;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
  if (!common::bitshuffle_available())
    GTEST_SKIP() << "no bitshuffle plugin here: the generated data are plain";
  // A fresh exposure whose compressed data are intact, read where the plugin cannot be found.
  const fixtures::GeneratedExposure intact(recipe, "small");
  const auto args = run_test::plots_into(
      folder, run_test::arguments(intact.files().detector_table, intact.files().hdf5_detector, 'x',
                                  {intact.files().hdf5_master, intact.files().xfile}));
  const auto r = run_test::run_program(args, "HDF5_PLUGIN_PATH=" + folder.path("no-plugins"), folder);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("install the Debian package bitshuffle"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(intact.files().hdf5_master), std::string::npos) << r.err;
}

// `text` with each of `changes` made once.
std::string with_changes(std::string text, const std::vector<std::pair<std::string, std::string>>& changes) {
  for (const auto& [from, to] : changes) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// Image files that are no frame of the detector, given to the built program under a memory
// ceiling: each ends the run at once with status 1 and one line naming the file, having
// allocated nothing for the frame it declares. Before, a stream of more values than declared
// was decoded past the image array, a declared 16384 x 16384 frame cost 1 GB (2 GB and
// seconds in HDF5), and /dev/zero as a CBF image never ended.
TEST(DetectorFrameImage, FilesThatAreNoFrameOfTheDetectorEndTheRunAtOnce) {
  exposure::ExposureRecipe recipe;
  recipe.pixels_x = recipe.pixels_y = 512;
  recipe.beam_x_mm = recipe.beam_y_mm = 25.6;
  const fixtures::GeneratedExposure generated(recipe, "small");
  const auto& files = generated.files();
  const run_test::ScratchFolder folder;
  // The same counts and twenty rows more in one stream, declared as the detector's frame.
  common::DetectorFrame longer;
  longer.fast = 512;
  longer.slow = 532;
  longer.values.assign(512 * 532, 30);
  ASSERT_TRUE(common::write_cbf_frame(folder.path("longer.cbf"), longer, 1.0, 100.0, 0.1));
  const std::string overlong = folder.write(
      "overlong.cbf",
      with_changes(bytes_of(folder.path("longer.cbf")),
                   {{"X-Binary-Number-of-Elements: 272384", "X-Binary-Number-of-Elements: 262144"},
                    {"X-Binary-Size-Second-Dimension: 532", "X-Binary-Size-Second-Dimension: 512"}}));
  const std::string huge = folder.write(
      "huge.cbf",
      with_changes(bytes_of(files.cbf_image),
                   {{"X-Binary-Number-of-Elements: 262144", "X-Binary-Number-of-Elements: 268435456"},
                    {"X-Binary-Size-Fastest-Dimension: 512", "X-Binary-Size-Fastest-Dimension: 16384"},
                    {"X-Binary-Size-Second-Dimension: 512", "X-Binary-Size-Second-Dimension: 16384"}}));
  // The HDF5 data set's sizes (frames, rows, values per row; 64 bits each) as 16384 x 16384.
  const auto sizes = [](std::uint64_t slow, std::uint64_t fast) {
    std::string bytes(24, '\0');
    const std::uint64_t values[3] = {1, slow, fast};
    std::memcpy(bytes.data(), values, sizeof values);
    return bytes;
  };
  std::string data = bytes_of(files.hdf5_data);
  for (auto at = data.find(sizes(512, 512)); at != std::string::npos; at = data.find(sizes(512, 512), at))
    data.replace(at, 24, sizes(16384, 16384));
  std::ofstream(files.hdf5_data, std::ios::binary | std::ios::trunc) << data;
  const std::string wrong_size =
      "its frame has 16384 x 16384 pixels, the detector's images are X: 512, Y: 512";
  struct Case {
    std::string detector, image, err;
  } cases[] = {
      {files.cbf_detector, overlong,
       " ERROR: failed to read CBF image\n image file " + overlong +
           ": its image array holds 272384 values, its header declares 262144\n"},
      {files.cbf_detector, huge,
       " ERROR: failed to read CBF image\n image file " + huge + ": " + wrong_size + "\n"},
      {files.cbf_detector, "/dev/zero",
       " ERROR: failed to read CBF image\n image file /dev/zero: it does not read as CBF (it does not begin "
       "with "
       "###CBF:)\n"},
      {files.hdf5_detector, files.hdf5_master,
       " ERROR: failed to read HDF5 image\n image file " + files.hdf5_master + ": " + wrong_size + "\n"},
  };
  for (const Case& c : cases) {
    auto a = run_test::plots_into(
        folder, run_test::arguments(files.detector_table, c.detector, 'x', {c.image, files.xfile}));
    a.erase(a.begin());  // the program's own name
    const auto r = fixtures::run_bounded(CORVAN_BIN, a, folder.path(""));
    EXPECT_EQ(r.status, 1) << c.image;
    EXPECT_EQ(r.err, c.err) << c.image;
    EXPECT_LT(r.max_resident_kb, fixtures::kRunMemoryCeilingMb / 8 * 1024) << c.image;
  }
}

}  // namespace
