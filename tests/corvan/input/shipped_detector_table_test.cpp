// The detector table shipped with the programs: today's detectors with their public figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "corvan/input/detector_table.hpp"

namespace {

struct Shipped {
  const char* name;
  int pixels_x, pixels_y;  // fast axis (row length), rows
  float pixel_size;        // mm
  const char* format;
  bool photon_counting;
};
// The data-sheet figures of each detector, written out here once more by hand.
const Shipped kShipped[] = {
    {"pilatus6m", 2463, 2527, 0.172f, "cbf", true},  {"pilatus2m", 1475, 1679, 0.172f, "cbf", true},
    {"pilatus1m", 981, 1043, 0.172f, "cbf", true},   {"pilatus300k", 487, 619, 0.172f, "cbf", true},
    {"eiger16m", 4150, 4371, 0.075f, "h5", true},    {"eiger9m", 3110, 3269, 0.075f, "h5", true},
    {"eiger4m", 2070, 2167, 0.075f, "h5", true},     {"eiger1m", 1030, 1065, 0.075f, "h5", true},
    {"ccd3072", 3072, 3072, 0.1026f, "512", false},
};

TEST(ShippedDetectorTable, EveryDetectorReadsWithItsPublicFigures) {
  for (const Shipped& d : kShipped) {
    const corvan::DetectorConstants e = corvan::read_detector_table(SHIPPED_DETECTOR_TABLE, d.name);
    EXPECT_EQ(e.pixels_x, d.pixels_x) << d.name;
    EXPECT_EQ(e.pixels_y, d.pixels_y) << d.name;
    EXPECT_FLOAT_EQ(e.pixel_size, d.pixel_size) << d.name;
    EXPECT_EQ(std::string(e.image_format.view()), d.format) << d.name;
    EXPECT_EQ(e.reading_order, 1) << d.name;
    EXPECT_GT(e.read_time_per_read, 0.0f) << d.name;
    // The face holds the pixels: its size is the longer side of the pixel array, within 1 %.
    const float side = static_cast<float>(std::max(d.pixels_x, d.pixels_y)) * d.pixel_size;
    EXPECT_NEAR(e.detector_diameter, side, 0.01f * side) << d.name;
    if (d.photon_counting) {
      EXPECT_FLOAT_EQ(e.noise_factor, 1.0f) << d.name;
      EXPECT_FLOAT_EQ(e.dark_rate, 0.0f) << d.name;
      EXPECT_FLOAT_EQ(e.read_offset_per_read, 0.0f) << d.name;
      // Shutterless: the next image is exposed while the last is read out.
      EXPECT_GT(e.time_parameter, 0.0f) << d.name;
    } else {
      EXPECT_FLOAT_EQ(e.time_parameter, 0.0f) << d.name;  // read out after each exposure
    }
  }
}

// Each row follows a comment line that names the detector and where its figures come from.
TEST(ShippedDetectorTable, EveryRowFollowsALineThatSaysWhereItsFiguresComeFrom) {
  std::ifstream in(SHIPPED_DETECTOR_TABLE);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), 4u);
  int rows = 0;
  for (size_t i = 4; i < lines.size(); ++i) {
    if (lines[i].rfind("#", 0) == 0 || lines[i] == "end") continue;
    ++rows;
    ASSERT_GT(i, 4u);
    const std::string& comment = lines[i - 1];
    EXPECT_EQ(comment.rfind("# ", 0), 0u) << lines[i];
    EXPECT_TRUE(comment.find("data sheet") != std::string::npos || comment.find("typical") != std::string::npos)
        << comment;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(kShipped)));
}

}  // namespace
