// Crystal setting: reciprocal cell, zero-setting matrix, matrix rebuild, TURBO, prints, rotation file.
#include "meridant/input/crystal_setting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/run_stop.hpp"
#include "meridant/input/xfile.hpp"
#include "meridant/symmetry/space_groups.hpp"
#include "tests/meridant/run_helpers.hpp"
#include "tests/meridant/xfile_fixture.hpp"

namespace {

using meridant_test::GeneratedXFile;
using meridant_test::ScratchDir;

// Splits printed text at newlines. A final newline adds no empty element, so a blank last element
// means the text ended with an empty line. Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

TEST(ReciprocalCell, OrthogonalAndHexagonalCellsGiveTheTextbookValues) {
  // When all angles are right angles, each reciprocal edge is the inverse of its edge, so 1/60 =
  // 0.016667 here, and every reciprocal angle stays at 90 degrees.
  const auto r = meridant::reciprocal_cell({60.0f, 70.0f, 80.0f, 90.0f, 90.0f, 90.0f});
  EXPECT_NEAR(r.a_star, 1.0f / 60.0f, 1e-6f);
  EXPECT_NEAR(r.c_star, 1.0f / 80.0f, 1e-6f);
  EXPECT_NEAR(r.beta_star, 90.0f, 1e-3f);
  // With a = b = 50 and gamma = 120, a* = 1/(a sin gamma) = 1/(50 x 0.8660) = 0.023094 and gamma*
  // = 180 - 120 = 60. c*, perpendicular to the hexagonal plane, is 1/100.
  const auto h = meridant::reciprocal_cell({50.0f, 50.0f, 100.0f, 90.0f, 90.0f, 120.0f});
  EXPECT_NEAR(h.a_star, 2.0f / (50.0f * std::sqrt(3.0f)), 1e-6f);
  EXPECT_NEAR(h.gamma_star, 60.0f, 1e-3f);
  EXPECT_NEAR(h.c_star, 0.01f, 1e-7f);
}

TEST(ZeroSettingMatrix, MonoclinicWithSpindleAlongXPutsAStarOnTheSpindle) {
  const meridant::UnitCell cell{50.0f, 60.0f, 70.0f, 90.0f, 110.0f, 90.0f};
  const auto rc = meridant::reciprocal_cell(cell);
  // Spindle 1 0 0 with vertical 0 1 0 is one of the six accepted pairs. The expected matrix holds
  // a*, b* and c* in its columns. It puts a* alone in the second row (the spindle row) and b*
  // alone in the first, and splits c* between the second and third rows by beta*.
  const auto b0 = meridant::zero_setting_matrix(rc, {1, 0, 0}, {0, 1, 0}, "MONOCLINIC");
  const float beta_star = meridant::rad(rc.beta_star);
  const meridant::Matrix3 expected = meridant::Matrix3::from_rows(
      {0.0f, rc.b_star, 0.0f}, {rc.a_star, 0.0f, rc.c_star * std::cos(beta_star)},
      {0.0f, 0.0f, -rc.c_star * std::sin(beta_star)});
  // Each of the nine elements is compared on its own, and the streamed indices name the element
  // that fails.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(b0(i, j), expected(i, j), 1e-7f) << i << j;
  // beta* = 180 - beta = 70 degrees here, because alpha and gamma are right angles.
  EXPECT_NEAR(rc.beta_star, 70.0f, 1e-3f);
}

// A spindle and a vertical axis that coincide are not among the accepted pairs, so
// zero_setting_matrix must throw common::RunStop. Reaching FAIL means it returned normally.
TEST(ZeroSettingMatrix, AnUnsupportedAxisPairListsTheSixSupportedOnes) {
  const auto rc = meridant::reciprocal_cell({50, 50, 50, 90, 90, 90});
  try {
    meridant::zero_setting_matrix(rc, {1, 0, 0}, {1, 0, 0}, "CUBIC");
    FAIL() << "no stop";
  } catch (const common::RunStop& stop) {
    // The stop's lines give the refused pair, the stop notice and then the six accepted
    // spindle/vertical pairs in a fixed order. These are the same six pairs the rebuild test below
    // loops over.
    EXPECT_EQ(
        stop.lines,
        (std::vector<std::string>{
            "ERROR: The spindle axis   1  0  0 in combination with the vertical axis   1  0  0 can not be "
            "treated by this program.",
            "PROGRAM STOPS.", "Rerun denzo with one of the following combinations:",
            "  spindle axis   1   0   0 vertical axis    0   1   0",
            "  spindle axis   1   0   0 vertical axis    0   0   1",
            "  spindle axis   0   1   0 vertical axis    1   0   0",
            "  spindle axis   0   1   0 vertical axis    0   0   1",
            "  spindle axis   0   0   1 vertical axis    1   0   0",
            "  spindle axis   0   0   1 vertical axis    0   1   0"}));
  }
}

// Reads a generated x-file and runs the matrix check; returns the printed lines.
std::vector<std::string> check_generated(const GeneratedXFile& gen, const char* system,
                                         const ScratchDir& dir) {
  // A default KeywordSettings with only the crystal system and the first x-file name filled in is
  // enough for read_xfile and for the check.
  meridant::KeywordSettings s{};
  s.crystal_system.assign(system);
  // dir.write stores the generated text and returns the path that goes into the first x-file slot.
  s.xfile_name[0].assign(dir.write("gen.x", meridant_test::xfile_text(gen)));
  meridant::XFileData x{};
  std::ostringstream out;
  // The reader's own echo goes to `out` and is dropped; only the check's print is returned.
  meridant::read_xfile(1, s, x, out);
  std::ostringstream check;
  meridant::check_orientation_matrix(x, s, check);
  return lines_of(check.str());
}

// There are thirty-six cases: six cells, one per crystal system, each tried with all six accepted
// axis pairs.
TEST(CheckOrientationMatrix, GeneratedExposuresRebuildForEveryAxisPairAndCrystalSystem) {
  ScratchDir dir;
  struct Case {
    std::array<double, 6> cell;
    const char* system;
  } crystals[] = {{{60, 70, 80, 90, 90, 90}, "ORTHORHOMBIC"}, {{50, 60, 70, 90, 105, 90}, "MONOCLINIC"},
                  {{80, 80, 120, 90, 90, 120}, "HEXAGONAL"},  {{45, 45, 90, 90, 90, 90}, "TETRAGONAL"},
                  {{100, 100, 100, 90, 90, 90}, "CUBIC"},     {{40, 50, 60, 80, 95, 105}, "TRICLINIC"}};
  // Each row is a spindle triple followed by a vertical triple, in the same order as the refusal
  // message of the earlier test lists them.
  const std::array<std::array<int, 6>, 6> axes = {{{1, 0, 0, 0, 1, 0},
                                                   {1, 0, 0, 0, 0, 1},
                                                   {0, 1, 0, 1, 0, 0},
                                                   {0, 1, 0, 0, 0, 1},
                                                   {0, 0, 1, 1, 0, 0},
                                                   {0, 0, 1, 0, 1, 0}}};
  for (const auto& c : crystals)
    for (const auto& a : axes) {
      GeneratedXFile gen;
      gen.cell = c.cell;
      gen.spindle = {a[0], a[1], a[2]};
      gen.vertical = {a[3], a[4], a[5]};
      // The same nonzero missetting is used in every case, so the orientation matrix is never the
      // zero-setting one and the rebuild has rotations to recover.
      gen.missetting = {12.5, -33.0, 140.0};
      const auto lines = check_generated(gen, c.system, dir);
      // Nine lines, in three blocks each ending in a blank line, mean the check printed no
      // warning. The ASSERT ends the test at the first case that adds lines, and the streamed
      // system and axes name that case.
      ASSERT_EQ(lines.size(), 9u) << c.system << " axes " << a[0] << a[1] << a[2] << a[3] << a[4] << a[5];
      // Each pair of rows agrees to the printed eight decimals, within the rounding of floats.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[static_cast<size_t>(3 * i + 2)], "") << c.system;
    }
}

// The override replaces the matrix the generator would compute. It is a copy of the default
// crystal's matrix with two elements changed, so the reconstruction cannot match it.
TEST(CheckOrientationMatrix, AWrongMatrixWarnsWithTheRootMeanSquaredDifference) {
  ScratchDir dir;
  GeneratedXFile gen;
  gen.use_override = true;
  gen.matrix_override = meridant_test::orientation_matrix(GeneratedXFile{});
  gen.matrix_override[0][0] += 0.003;
  gen.matrix_override[2][1] -= 0.004;  // sqrt(0.003^2 + 0.004^2) = 0.005
  const auto lines = check_generated(gen, "ORTHORHOMBIC", dir);
  // A mismatch adds two warning lines after the nine lines of a clean check. The printed figure is
  // the square root of the summed squared differences.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[9], "WARNING: Problems with reconstructing the denzo matrix.");
  EXPECT_EQ(lines[10],
            "Root mean squared difference between denzo matrix and the reconstructed matrix:   0.005000");
}

// A TURBO factor of 8 divides the cell volume by 8, so each edge shrinks by the cube root of 8,
// which is 2: 60, 70 and 80 become 30, 35 and 40. The angles stay the same and the matrix doubles,
// so -0.03 becomes -0.06.
TEST(TurboScale, EightHalvesTheEdgesAndDoublesTheMatrix) {
  meridant::XFileData x{};
  x.cell = {60.0f, 70.0f, 80.0f, 90.0f, 90.0f, 90.0f};
  x.orientation =
      meridant::Matrix3::from_rows({0.01f, 0.0f, 0.0f}, {0.0f, 0.02f, 0.0f}, {0.0f, 0.0f, -0.03f});
  std::ostringstream out;
  meridant::turbo_scale(8.0f, x, out);
  EXPECT_NEAR(x.cell.a, 30.0f, 1e-4f);
  EXPECT_NEAR(x.cell.c, 40.0f, 1e-4f);
  EXPECT_FLOAT_EQ(x.cell.beta, 90.0f);
  EXPECT_NEAR(x.orientation(2, 2), -0.06f, 1e-7f);
  // lines[2] and lines[7] pin the report's layout, and the report ends with an empty line.
  const auto lines = lines_of(out.str());
  EXPECT_EQ(lines[2], "The original cell volume will be divided by a factor  8.0");
  EXPECT_EQ(lines[7], "New cell dimensions:    30.000   35.000   40.000   90.000   90.000   90.000");
  EXPECT_EQ(lines.back(), "");
}

// The argument is a cosine. The angle is folded so that a direction and its opposite give the same
// value between 0 and 90; a cosine of 0.5 or -0.5 both give 60.
TEST(FoldedAxisAngle, OppositeDirectionsGiveTheSameAngleUpToNinety) {
  EXPECT_FLOAT_EQ(meridant::folded_axis_angle(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(meridant::folded_axis_angle(-1.0f), 0.0f);
  EXPECT_NEAR(meridant::folded_axis_angle(0.5f), 60.0f, 1e-4f);
  EXPECT_NEAR(meridant::folded_axis_angle(-0.5f), 60.0f, 1e-4f);
  // 1.0000001f lies just above 1, as a rounded dot product of unit vectors can. It must still give
  // about 0 rather than NaN, which would fail EXPECT_NEAR.
  EXPECT_NEAR(meridant::folded_axis_angle(1.0000001f), 0.0f, 1e-4f);
}

TEST(PrintCrystalSetting, ReportsTheAxesTheGroupAndTheSymmetryRelatedAxes) {
  meridant::XFileData x{};
  // a* along the spindle (internal 2), b* along internal 1, c* along the beam.
  x.orientation = meridant::Matrix3::from_rows({0.0f, 0.02f, 0.0f}, {0.01f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.03f});
  meridant::KeywordSettings s{};
  // The static local builds the table once per process, and later runs of this test reuse it.
  static const auto table = meridant::build_space_group_table();
  // Group 3, P2, has two symmetry matrices. The second, diag(-1, 1, -1), only reverses a* and c*,
  // and the folded angles in its block show no change from that.
  ASSERT_TRUE(meridant::find_space_group_by_number(table, 3, s));  // P2: twofold S19
  std::ostringstream out;
  // At phi 0 with oscillation_start, the heading reads "Initial crystal setting" and the
  // space-group block follows. The X column follows the matrix's spindle row, Y follows internal
  // 1, and Z follows the beam.
  meridant::print_crystal_setting(0.0f, meridant::SettingAngle::oscillation_start, x, s, out);
  const std::vector<std::string> expected = {"",
                                             "Initial crystal setting for phi=    0.00.",
                                             "Angles between the laboratory axes and astar, bstar and cstar.",
                                             "",
                                             "               X          Y          Z",
                                             "astar         0.00     90.00     90.00",
                                             "bstar        90.00      0.00     90.00",
                                             "cstar        90.00     90.00      0.00",
                                             "",
                                             "Space group                      : P2",
                                             "Space group number               :   3",
                                             "Laue group                       : 2/m",
                                             "Total number of symmetry matrices:   2",
                                             "",
                                             "Symmetry matrices and the angles between the laboratory axes "
                                             "and the symmetry related astar, bstar and "
                                             "cstar.",
                                             "",
                                             "                                   X          Y          Z",
                                             "",
                                             "   -1    0    0     astar         0.00     90.00     90.00",
                                             "    0    1    0     bstar        90.00      0.00     90.00",
                                             "    0    0   -1     cstar        90.00     90.00      0.00"};
  // The whole print is compared line by line, so any change of spacing or decimals fails here. The
  // listing has one symmetry block for the group's two matrices.
  EXPECT_EQ(lines_of(out.str()), expected);

  // At phi = 90 the spindle keeps a*, and b* and c* swap places between Y and Z.
  std::ostringstream turned;
  // SettingAngle::orientation prints an ORIENTATION line and drops "Initial" from the heading. Ten
  // lines means no space-group block is printed in this mode.
  meridant::print_crystal_setting(90.0f, meridant::SettingAngle::orientation, x, s, turned);
  const auto t = lines_of(turned.str());
  ASSERT_EQ(t.size(), 10u);
  EXPECT_EQ(t[1], "ORIENTATION");
  EXPECT_EQ(t[2], "Crystal setting for phi=   90.00.");
  EXPECT_EQ(t[6], "astar         0.00     90.00     90.00");
  EXPECT_EQ(t[7], "bstar        90.00     90.00      0.00");
  EXPECT_EQ(t[8], "cstar        90.00      0.00     90.00");
}

TEST(WriteRotationFile, HoldsOneRecordPerDegreeFromZeroTo180) {
  ScratchDir dir;
  meridant::XFileData x{};
  x.orientation = meridant::Matrix3::from_rows({0.0f, 0.02f, 0.0f}, {0.01f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.03f});
  std::ostringstream out;
  // write_rotation_file writes the named file, and the test reads it back by the same relative
  // name.
  meridant::write_rotation_file(x, "allrot.dat", out);
  std::ifstream file("allrot.dat");
  std::vector<std::string> records;
  for (std::string l; std::getline(file, l);) records.push_back(l);
  // There are 181 records, for phi 0 to 180 inclusive in 1 degree steps. Each record is a 6-wide
  // phi followed by nine 8-wide angles for a*, b* and c* in turn. Offset 30 with length 24
  // therefore spans the fourth to sixth fields, which are b*'s three angles.
  ASSERT_EQ(records.size(), 181u);
  // a* on the spindle: angles with Y, X, Z are 90, 0, 90 at every phi.
  EXPECT_EQ(records[0], "     0  90.000   0.000  90.000   0.000  90.000  90.000  90.000  90.000   0.000");
  // b* turned by 30 degrees about the spindle: 30 from Y, 60 from Z.
  EXPECT_EQ(records[30].substr(30, 24), "  30.000  90.000  60.000");
  EXPECT_EQ(records[180].substr(0, 6), "   180");
}

// The test needs the real DENZO data folder and skips otherwise. Each .x file in it is read with
// P41 (number 76) set and must rebuild cleanly: nine lines and no warning.
TEST(CrystalSettingRun, ReadsTheRealDenzoFilesAndRebuildsTheirMatricesWithoutWarning) {
  const std::filesystem::path folder = std::filesystem::path(REAL_DATA_DIR) / "snase-denzo" / "osc";
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "real DENZO x-files not found in " << folder;
  static const auto table = meridant::build_space_group_table();
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".x") continue;
    ++files;
    meridant::KeywordSettings s{};
    ASSERT_TRUE(meridant::find_space_group_by_number(table, 76, s));  // P41
    s.xfile_name[0].assign(entry.path().string());
    meridant::XFileData x{};
    std::ostringstream read, check;
    meridant::read_xfile(1, s, x, read);
    meridant::check_orientation_matrix(x, s, check);
    const auto lines = lines_of(check.str());
    EXPECT_EQ(lines.size(), 9u) << entry.path() << "\n" << check.str();
    // In every file the spindle is 0 0 1, a is about 48.46 and b equals a exactly, as a tetragonal
    // cell requires.
    EXPECT_EQ(x.spindle_axis, (meridant::AxisTriple{0, 0, 1})) << entry.path();
    EXPECT_NEAR(x.cell.a, 48.46f, 0.05f) << entry.path();
    EXPECT_FLOAT_EQ(x.cell.a, x.cell.b) << entry.path();
  }
  // At least 40 .x files must be found, so an emptied or renamed folder fails instead of passing
  // without any checks.
  EXPECT_GE(files, 40);
}

// Runs the whole program on the first real exposure with ORIENTATION 30. The run is expected to
// print the ORIENTATION heading and leave allrot.dat behind.
TEST(CrystalSettingRun, TheFirstRealExposureShowsCStarAlongTheSpindle) {
  const std::filesystem::path file =
      std::filesystem::path(REAL_DATA_DIR) / "snase-denzo" / "osc" / "snc001.x";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "real DENZO x-file not found: " << file;
  ScratchDir dir;
  const auto r =
      meridant_test::run_meridant_on("XFILE " + file.string() + "\nSPACE GROUP P41\nORIENTATION 30\n");
  // Spindle 0 0 1 carries c* (DENZO's third axis) within a few degrees of the X axis.
  const int at = r.find("Initial crystal setting for phi=    0.00.");
  ASSERT_GE(at, 0);
  // The c* row sits six lines after the heading: heading, caption, blank, column titles, a*, b*,
  // c*. Characters 10 to 17 hold its right-aligned X angle, which must be under 5 degrees.
  const std::string cstar = r.lines[static_cast<size_t>(at + 6)];
  ASSERT_EQ(cstar.substr(0, 5), "cstar");
  EXPECT_LT(std::stof(cstar.substr(10, 8)), 5.0f);
  EXPECT_TRUE(r.has("ORIENTATION"));
  EXPECT_TRUE(std::filesystem::exists("allrot.dat"));
}

}  // namespace
