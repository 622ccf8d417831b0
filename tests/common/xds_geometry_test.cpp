// XDS' geometry file: a frame worked out by hand, DIALS' export of its own experiment, round trips
// and the refusals of damaged or unsupported files.
#include "common/xds_geometry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/dials_experiment.hpp"
#include "common/run_stop.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kRealData = REAL_DATA_DIR;

class XparmFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("xds_geometry_test_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string write(const std::string& text) const {
    const std::string path = (folder_ / "XPARM.XDS").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path folder_;
};

// A crystal of 50 x 60 x 70 A on the axes, spindle along x, beam along z, a detector of
// 2000 x 1000 pixels of 0.1 mm facing the beam 150 mm away; the segment lines follow.
std::string xparm(const std::string& detector_x = "1 0 0", const std::string& segment = "0 0 0 1 0 0 0 1 0",
                  const std::string& distance = "150.0") {
  return " XPARM.XDS    VERSION Jan 26, 2018  BUILT=20180126\n"
         "     1       10.0000    0.5000  1.000000  0.000000  0.000000\n"
         "       1.000000       0.000000       0.000000       1.000000\n"
         "    16     50.0000     60.0000     70.0000  90.000  90.000  90.000\n"
         "      50.000000        0.000000        0.000000\n"
         "       0.000000       60.000000        0.000000\n"
         "       0.000000        0.000000       70.000000\n"
         "         1      2000      1000    0.100000    0.100000\n"
         "     1000.500000     400.500000      " +
         distance + "\n       " + detector_x +
         "\n       0.000000       1.000000       0.000000\n"
         "       0.000000       0.000000       1.000000\n"
         "         1         1      2000         1      1000\n    " +
         segment + "\n";
}

TEST_F(XparmFiles, ReadsEveryLineIntoTheFrameWorkedOutByHand) {
  const common::XdsGeometry x = common::read_xds_geometry(write(xparm()));
  EXPECT_EQ(x.starting_frame, 1);
  EXPECT_EQ(x.starting_angle_deg, 10.0);
  EXPECT_EQ(x.oscillation_deg, 0.5);
  EXPECT_EQ(x.space_group_number, 16);
  EXPECT_EQ(x.pixels_x, 2000);
  EXPECT_EQ(x.pixels_y, 1000);
  ASSERT_EQ(x.segments.size(), 1u);
  const common::PlannerGeometry p = common::planner_geometry(common::dials_geometry(x));
  EXPECT_NEAR(p.distance_mm, 150.0, 1e-12);
  EXPECT_NEAR(p.detector_tilt_deg, 0.0, 1e-9);
  EXPECT_NEAR(p.axis_to_beam_deg, 90.0, 1e-9);
  // The beam meets the detector at XDS' (1000.5, 400.5): DIALS' pixel coordinates count from the
  // first pixel's corner, half a pixel before XDS' centre at 1, so (1000, 400).
  EXPECT_NEAR(p.beam_fast_px, 1000.0, 1e-9);
  EXPECT_NEAR(p.beam_slow_px, 400.0, 1e-9);
  // The planners' y is the spindle (XDS' x), z the beam, x = y cross z = -(XDS' y): a* = 1/50
  // along the planners' y, b* = 1/60 along -x, c* = 1/70 along z.
  EXPECT_NEAR(p.orientation(1, 0), 1.0 / 50, 1e-12);
  EXPECT_NEAR(p.orientation(0, 1), -1.0 / 60, 1e-12);
  EXPECT_NEAR(p.orientation(2, 2), 1.0 / 70, 1e-12);
}

// XDS may count its detector's X the other way: the normal X x Y then points back at the crystal
// and F is negative; the beam's place and the distance are the same.
TEST_F(XparmFiles, DetectorWithItsNormalTowardsTheCrystal) {
  std::string text = xparm("-1 0 0", "0 0 0 1 0 0 0 1 0", "-150.0");
  const common::PlannerGeometry p =
      common::planner_geometry(common::dials_geometry(common::read_xds_geometry(write(text))));
  EXPECT_NEAR(p.distance_mm, 150.0, 1e-12);
  EXPECT_NEAR(p.detector_tilt_deg, 0.0, 1e-9);
  EXPECT_NEAR(p.beam_fast_px, 1000.0, 1e-9);
  EXPECT_NEAR(p.beam_slow_px, 400.0, 1e-9);
}

// A DIALS panel into XDS' frame and back is the same geometry.
TEST(XdsFrame, RoundTripThroughXdsKeepsThePlannersGeometry) {
  common::DialsGeometry d;
  d.beam_direction = {0.003, 0.0, 1.0};
  d.wavelength = 0.9795;
  d.rotation_axis = {1.0, 0.001, 0.0};
  // A panel turned a few degrees about a skew axis; its axes at right angles, as DIALS' are.
  const common::Mat33d turn = common::rotation_about({0.3, 1.0, 0.2}, 4.0);
  d.fast_axis = common::multiply(turn, common::Vec3d{1, 0, 0});
  d.slow_axis = common::multiply(turn, common::Vec3d{0, -1, 0});
  d.origin_mm = {-206.58, 226.07, -190.73};
  d.pixel_size_mm = {0.172, 0.172};
  d.real_axes = {common::Vec3d{35.1, -8.8, 21.7}, common::Vec3d{-22.3, -0.8, 35.8},
                 common::Vec3d{-6.6, -38.8, -4.9}};
  const common::PlannerGeometry before = common::planner_geometry(d);
  const common::PlannerGeometry after =
      common::planner_geometry(common::dials_geometry(common::xds_geometry(d, 2463, 2527)));
  EXPECT_NEAR(after.distance_mm, before.distance_mm, 1e-9);
  EXPECT_NEAR(after.beam_fast_px, before.beam_fast_px, 1e-9);
  EXPECT_NEAR(after.beam_slow_px, before.beam_slow_px, 1e-9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(after.orientation(i, j), before.orientation(i, j), 1e-12);
}

struct Refusal {
  const char* name;
  std::string text;
  const char* reason;
};

TEST_F(XparmFiles, DamagedCutAndUnplannableFilesAreRefusedNamingFileAndLine) {
  const std::string whole = xparm();
  const Refusal cases[] = {
      {"cut after the detector's axes", whole.substr(0, whole.find("         1         1")),
       "line 13: the file ends before"},
      {"a word that is no number", std::string(whole).replace(whole.find("50.0000"), 7, "fifty.0"),
       "line 4: the space-group number and the cell: \"fifty.0\" is not a number"},
      {"a still", std::string(whole).replace(whole.find("0.5000"), 6, "0.0000"),
       "line 2: the oscillation range is not positive"},
      {"a frame of more than a full turn", std::string(whole).replace(whole.find("0.5000"), 6, " 65535"),
       "line 2: the oscillation range per frame is more than a full turn"},
      {"a segment tilted out of the plane", xparm("1 0 0", "0 0 0 1 0 0 0 0.8 0.6"),
       "line 14: segment 1 does not lie in the detector's plane"},
      {"a segment above the plane", xparm("1 0 0", "0 0 2.0 1 0 0 0 1 0"),
       "line 14: segment 1 does not lie in the detector's plane"},
      {"a zero axis", std::string(whole).replace(whole.find("      50.000000"), 15, "       0.000000"),
       "line 5: the crystal's axis a is a zero vector"},
      {"a cell line not that of the axes",
       std::string(whole).replace(whole.find("70.0000  90.000"), 7, "77.0000"),
       "line 7: the cell's c 77.0 is not the 70.0 of the crystal's axes"},
      {"an empty file", "", "line 1: the file ends before"},
  };
  for (const Refusal& c : cases) {
    const std::string path = write(c.text);
    try {
      common::read_xds_geometry(path);
      ADD_FAILURE() << c.name << ": read";
    } catch (const common::RunStop& stop) {
      ASSERT_EQ(stop.lines.size(), 1u) << c.name;
      EXPECT_NE(stop.lines[0].find(path), std::string::npos) << c.name << ": " << stop.lines[0];
      EXPECT_NE(stop.lines[0].find(c.reason), std::string::npos) << c.name << ": " << stop.lines[0];
      EXPECT_EQ(stop.exit_status, 1) << c.name;
    }
  }
}

// DIALS' export of its centroid experiment: the same geometry as the experiment list it came
// from, in XDS' frame (DIALS turns the laboratory so that the detector's axes are XDS' x and y).
TEST(XdsGeometryReal, CentroidExportIsTheGeometryOfItsExperiment) {
  const std::string xparm_path = kRealData + "/dials-centroid/xds/XPARM.XDS";
  const std::string expt_path = kRealData + "/dials-centroid/indexed.expt";
  if (!fs::exists(xparm_path)) GTEST_SKIP() << "real data folder absent: " << xparm_path;
  const common::XdsGeometry x = common::read_xds_geometry(xparm_path);
  EXPECT_EQ(x.space_group_number, 89);
  EXPECT_EQ(x.pixels_x, 2463);
  EXPECT_EQ(x.pixels_y, 2527);
  EXPECT_EQ(x.oscillation_deg, 0.2);
  const common::PlannerGeometry from_xds = common::planner_geometry(common::dials_geometry(x));
  const common::PlannerGeometry from_dials =
      common::planner_geometry(common::dials_geometry(common::read_dials_experiment(expt_path)));
  EXPECT_NEAR(from_xds.distance_mm, from_dials.distance_mm, 1e-3);
  EXPECT_NEAR(from_xds.beam_fast_px, from_dials.beam_fast_px, 1e-3);
  EXPECT_NEAR(from_xds.beam_slow_px, from_dials.beam_slow_px, 1e-3);
  EXPECT_NEAR(from_xds.detector_tilt_deg, from_dials.detector_tilt_deg, 1e-3);
  // The reciprocal axes, 1/42 A long: equal to 1e-3 of their length.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(from_xds.orientation(i, j) * 42.2, from_dials.orientation(i, j) * 42.2, 1e-3) << i << j;
}

}  // namespace
