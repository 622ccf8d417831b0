// The test-image analysis on a real exposure: the SNase CCD image with its DENZO x-file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "corvan/input/background_analysis.hpp"
#include "corvan/input/detector_table.hpp"
#include "corvan/input/image_reader.hpp"
#include "corvan/run/run_driver.hpp"
#include "tests/corvan/run_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvan;

std::string real_file(const std::string& relative) { return std::string(REAL_DATA_DIR) + "/" + relative; }

// A 1024 x 1024 CCD of 0.08 mm pixels whose face is 81.92 mm across; little-endian 16-bit
// pixels in rows (file rows are the x-file's u), no bias or dark signal assumed.
std::string snase_detector_table(const std::string& header_bytes) {
  return "detector table for the SNase test\n"
         "name kind diameter pixel nx ny read time noise dark offset error format corners swap rate\n"
         "\n"
         "\n"
         "snase-ccd ccd 81.92 0.08 1024 1024 2.0 1.0 1.0 0.0 0.0 0.03 " +
         header_bytes + " DC DA 0 0.0\nend\n";
}

struct SnaseRun {
  RunParameters parameters{};  // as the run makes them of the analysis
  std::string warnings;
};

SnaseRun analyse_snase(const std::string& image, const std::string& header_bytes) {
  const run_test::ScratchFolder folder;
  const std::string table = folder.write("detector-inf.dat", snase_detector_table(header_bytes));
  SnaseRun run;
  const DetectorConstants detector = read_detector_table(table, "snase-ccd");
  TestExposure exposure;
  exposure.exposure_time = 30.0f;
  exposure.read_count = 1;
  std::ostringstream warnings;
  const TestExposureAnalysis analysis =
      analyse_test_image(image, real_file("snase-denzo/osc/snc001.x"), detector, exposure, warnings);
  run.parameters = run_parameters(exposure, analysis.beam, analysis.measurement);
  run.warnings = warnings.str();
  return run;
}

// Median, over the strong spots of the x-file, of the image's net counts (a 7 x 7 square
// around the centre pixel less the median of the ring 5 to 6 pixels out) times the x-file's
// intensity scale, divided by the x-file's intensity J. Independent of the analysis.
double median_image_to_xfile_ratio(const std::string& image, const std::string& xfile) {
  DetectorConstants e{};
  e.pixels_x = e.pixels_y = 1024;
  e.reading_order = 1;
  e.pixel_size = 0.08f;
  e.image_format.assign("4096");
  corvan::PixelArray pixels;
  if (read_image(e, image, pixels).code != 0) return -1;
  std::ostringstream ignored;
  const XFileHeader header = read_xfile_header(xfile, e, ignored);
  const auto at = [&](int u, int v) { return pixels[static_cast<size_t>((u - 1) * 1024 + (v - 1))]; };
  std::vector<double> ratios;
  for (const XFileSpot& s : header.spots) {
    if (!(s.sigma > 0 && s.second_intensity > 10 * s.sigma && s.scale > 0)) continue;
    const int cu = static_cast<int>(s.u + 0.5f), cv = static_cast<int>(s.v + 0.5f);
    if (cu < 8 || cv < 8 || cu > 1016 || cv > 1016) continue;
    std::vector<int> ring;
    for (int du = -6; du <= 6; ++du)
      for (int dv = -6; dv <= 6; ++dv)
        if (std::max(std::abs(du), std::abs(dv)) >= 5) ring.push_back(at(cu + du, cv + dv));
    std::nth_element(ring.begin(), ring.begin() + ring.size() / 2, ring.end());
    const double background = ring[ring.size() / 2];
    double net = 0;
    for (int du = -3; du <= 3; ++du)
      for (int dv = -3; dv <= 3; ++dv) net += at(cu + du, cv + dv) - background;
    ratios.push_back(net * s.scale / s.second_intensity);
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  return ratios.empty() ? -1 : ratios[ratios.size() / 2];
}

TEST(RealSnaseImage, EveryShellHasBackgroundAndTheSpotsArePlausible) {
  const std::string tif = real_file("snase-images/snc002.tif");
  if (!fs::exists(tif) || !fs::exists(real_file("snase-denzo/osc/snc001.x")))
    GTEST_SKIP() << "real data folder absent: " << REAL_DATA_DIR;
  const SnaseRun run = analyse_snase(tif, "4096");
  const RunParameters& p = run.parameters;
  for (int j = 0; j < kShells; ++j) EXPECT_GT(p.background[j], 0.0f) << "shell " << j + 1;
  // The mask has 12 spot cells: a spot spread evenly over them would give 1/12, a spot in
  // one pixel 1. A real spot of a few pixels lies well inside.
  EXPECT_GT(p.peak_ratio, 1.5f / 12.0f);
  EXPECT_LT(p.peak_ratio, 0.6f);
  EXPECT_FLOAT_EQ(p.background_pixels, 12.0f * (40.0f + 12.0f) / 40.0f);  // 40 background cells
  // Beam (40.021, 42.640) mm = pixel (500, 533); the nearest edge is 491 pixels away, less
  // the margin of 10: 481 pixels at 717.84 pixels distance, 2 sin(atan(481 / 717.84) / 2) / 0.908.
  EXPECT_NEAR(p.s2_max, 0.41058, 2e-4);
  EXPECT_FLOAT_EQ(p.test_speed, 2.0f / 30.0f);  // 2 degrees in 30 s, one read
  EXPECT_FLOAT_EQ(p.polarisation, 0.9f);
  // Room-temperature crystal: the solvent ring near 3.3 A stands out above its neighbours.
  const float ring_s2 = 1.0f / (3.3f * 3.3f);
  const int ring_shell = static_cast<int>((ring_s2 - p.s2_min) / p.s2_step);
  EXPECT_GT(p.background[ring_shell], 1.5f * p.background[0]);
  EXPECT_GT(p.background[ring_shell], 2.0f * p.background[kShells - 1]);
}

// The x-file predicts the spots of this image to a pixel, but its intensities are those of
// another exposure (its own image, frame 1, is a 2 degree oscillation; this one is frame 2):
// the image's spots hold a fraction of the x-file's counts, and the check says so.
TEST(RealSnaseImage, IntensitiesOfAnotherExposureDrawTheCorrespondenceWarning) {
  const std::string tif = real_file("snase-images/snc002.tif");
  const std::string xfile = real_file("snase-denzo/osc/snc001.x");
  if (!fs::exists(tif) || !fs::exists(xfile)) GTEST_SKIP() << "real data folder absent: " << REAL_DATA_DIR;
  EXPECT_LT(median_image_to_xfile_ratio(tif, xfile), 0.5);
  const SnaseRun run = analyse_snase(tif, "4096");
  EXPECT_NE(run.warnings.find("Please check a correspondence between .x-file and image-file"),
            std::string::npos)
      << run.warnings;
}

TEST(RealSnaseImage, TheSamePixelsBehindTheSmallerHeaderGiveTheSameAnswer) {
  const std::string tif = real_file("snase-images/snc002.tif");
  const std::string img = real_file("snase-images/snc_newhead_00001.img");
  if (!fs::exists(tif) || !fs::exists(img)) GTEST_SKIP() << "real data folder absent: " << REAL_DATA_DIR;
  const SnaseRun a = analyse_snase(tif, "4096");
  const SnaseRun b = analyse_snase(img, "512");
  EXPECT_EQ(a.parameters.peak_ratio, b.parameters.peak_ratio);
  for (int j = 0; j < kShells; ++j) EXPECT_EQ(a.parameters.background[j], b.parameters.background[j]);
}

}  // namespace
