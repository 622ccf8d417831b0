// XDS' geometry file in meridant's terms: a frame worked out by hand, and DIALS' export of its
// centroid experiment rebuilt from its cell and missetting angles.
#include "meridant/input/xparm.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "meridant/input/crystal_setting.hpp"
#include "tests/meridant/run_helpers.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kRealData = REAL_DATA_DIR;

meridant::KeywordSettings settings_of(const char* crystal_system) {
  meridant::KeywordSettings s;
  s.crystal_system.assign(crystal_system);
  return s;
}

// The matrix the x-file's cell, axes and missetting angles rebuild, as meridant's check does.
meridant::Matrix3 rebuilt(const meridant::XFileData& x, const meridant::KeywordSettings& s) {
  const meridant::Matrix3 b0 =
      meridant::zero_setting_matrix(x.reciprocal, x.spindle_axis, x.vertical_axis, s.crystal_system.view());
  const auto& a = x.missetting_deg;
  return meridant::multiply(
      meridant::rot_spindle(a[2]),
      meridant::multiply(meridant::rot_axis1(a[1]), meridant::multiply(meridant::rot_axis3(a[0]), b0)));
}

// A 50 x 60 x 70 A crystal on the axes, spindle along XDS' x, a detector of 2000 x 1000 pixels of
// 0.1 mm facing the beam 150 mm away, the beam at XDS' (1000.5, 400.5).
TEST(Xparm, FrameWorkedOutByHand) {
  const fs::path path = fs::temp_directory_path() / ("xparm_test_" + std::to_string(::getpid()) + ".XDS");
  std::ofstream(path) << "     1       10.0000    0.5000  1.000000  0.000000  0.000000\n"
                         "       1.000000       0.000000       0.000000       1.000000\n"
                         "    16     50.0000     60.0000     70.0000  90.000  90.000  90.000\n"
                         "      50.000000        0.000000        0.000000\n"
                         "       0.000000       60.000000        0.000000\n"
                         "       0.000000        0.000000       70.000000\n"
                         "         1      2000      1000    0.100000    0.100000\n"
                         "     1000.500000     400.500000      150.000000\n"
                         "       1.000000       0.000000       0.000000\n"
                         "       0.000000       1.000000       0.000000\n"
                         "       0.000000       0.000000       1.000000\n"
                         "         1         1      2000         1      1000\n"
                         "    0.00    0.00    0.00  1.00000  0.00000  0.00000  0.00000  1.00000  0.00000\n";
  const meridant::KeywordSettings s = settings_of("ORTHORHOMBIC");
  const meridant::XFileData x = meridant::xfile_data_of(common::read_xds_geometry(path.string()), s);
  fs::remove(path);
  EXPECT_FLOAT_EQ(x.oscillation_start_deg, 10.0f);
  EXPECT_FLOAT_EQ(x.oscillation_end_deg, 10.5f);
  EXPECT_FLOAT_EQ(x.distance_mm, 150.0f);
  // Over the rows (XDS' Y) 400.5 pixels, along a row (X) 1000.5, from the first pixel's centre
  // at 1 as the x-file counts.
  EXPECT_NEAR(x.x_beam_mm, 40.05f, 1e-4f);
  EXPECT_NEAR(x.y_beam_mm, 100.05f, 1e-4f);
  // The farthest corner lies sqrt(100^2 + 60^2) mm from the beam: 2 theta = atan(116.62 / 150),
  // d = 1 / (2 sin 18.933 deg) = 1.5410 A.
  EXPECT_NEAR(x.resolution_high, 1.5410f, 1e-3f);
  EXPECT_FLOAT_EQ(x.resolution_low, meridant::kXparmLowResolution);
  const meridant::Matrix3 m = rebuilt(x, s);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m(i, j), x.orientation(i, j), 1e-6f) << i << j;
}

// DIALS' export of its centroid experiment (P 4 2 2): the missetting angles rebuild the matrix.
TEST(XparmReal, CentroidExportRebuildsItsMatrix) {
  const std::string path = kRealData + "/dials-centroid/xds/XPARM.XDS";
  if (!fs::exists(path)) GTEST_SKIP() << "real data folder absent: " << path;
  const meridant::KeywordSettings s = settings_of("TETRAGONAL");
  const meridant::XFileData x = meridant::xfile_data_of(common::read_xds_geometry(path), s);
  EXPECT_NEAR(x.distance_mm, 191.16f, 0.01f);
  EXPECT_NEAR(x.cell.a, 42.2085f, 1e-4f);
  const meridant::Matrix3 m = rebuilt(x, s);
  float squared = 0.0f;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) squared += (m(i, j) - x.orientation(i, j)) * (m(i, j) - x.orientation(i, j));
  EXPECT_LT(squared, meridant::kMatrixRebuildTolerance);
}

// The same crystal read from DIALS' centroid experiment and from the XPARM.XDS DIALS exported of
// it: one orientation on one detector, so the same shortest ranges within a degree. XPARM takes
// its detector from FORMAT as an x-file does; the Pilatus 6M's beam lies 220 and 213 mm from its
// corner, so of the formats only the MAR345's plate (radius 172.5 mm) holds it, 62 mm off the
// plate's centre, with the 2.2 A ring (92 mm out at 191 mm) whole on the plate.
TEST(XparmReal, CentroidExportGivesItsExperimentsShortestRanges) {
  const std::string xparm = kRealData + "/dials-centroid/xds/XPARM.XDS";
  const std::string expt = kRealData + "/dials-centroid/indexed.expt";
  if (!fs::exists(xparm) || !fs::exists(expt)) GTEST_SKIP() << "real data folder absent: " << kRealData;
  const std::string search = "FORMAT MAR345\nSPACE GROUP 89\nRESOLUTION 30 2.2\nCOMPLETENESS 95 90 80\n";
  const auto from_expt = meridant_test::run_meridant_on("EXPT " + expt + "\n" + search);
  const auto from_xparm = meridant_test::run_meridant_on("XPARM " + xparm + "\n" + search);
  const std::vector<double> want = meridant_test::shortest_ranges(from_expt);
  const std::vector<double> got = meridant_test::shortest_ranges(from_xparm);
  ASSERT_EQ(want.size(), 3u) << from_expt.text;
  ASSERT_EQ(got.size(), want.size()) << from_xparm.text;
  for (std::size_t i = 0; i < want.size(); ++i) {
    std::cout << "shortest range, target " << i << ": XPARM " << got[i] << ", EXPT " << want[i] << "\n";
    EXPECT_NEAR(got[i], want[i], 1.0) << "target " << i;
  }
}

}  // namespace
