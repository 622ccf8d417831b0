// DENZO x-files: header pass, reflection pass with partiality, their faults, and the real SNase files.
#include "corvan/input/xfile_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixed_format.hpp"
#include "corvan/symmetry/ewald_geometry.hpp"
#include "tests/corvan/input/xfile_synthetic.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/fixtures/hostile_inputs.hpp"

namespace {

using common::I;
using run_test::cell_line;
using run_test::mosaicity_line;
using run_test::oscillation_line;
using run_test::reflection_line;
using run_test::ScratchFolder;
using run_test::stop_of;
using run_test::SyntheticXFile;

constexpr float kPi = 3.14159265358979f;

corvan::DetectorConstants detector() {
  corvan::DetectorConstants e{};
  e.pixel_size = 0.08f;
  e.pixels_x = 1000;
  e.pixels_y = 800;
  return e;
}

struct HeaderRun {
  corvan::BeamGeometry parameters{};
  corvan::TestData test_data{};
  corvan::XFileHeader header;
  std::string warnings;
};

HeaderRun read_header(const std::string& path) {
  HeaderRun r;
  std::ostringstream warnings;
  r.header = corvan::read_xfile_header(path, detector(), warnings);
  r.parameters = r.header.beam;
  r.test_data = r.header.crystal;
  r.warnings = warnings.str();
  return r;
}

// Builds a synthetic file with three reflections, a custom orientation matrix, explicit spot-shape
// and spindle trailer lines and an oscillation that starts below zero, then checks the header pass
// returns every field as written.
TEST(XFileHeader, ReadsMatrixLineFiveReflectionsMaskAndTrailer) {
  SyntheticXFile x;
  // Nine different numbers: the reciprocal axes of the 50 x 50 x 80 A cell turned by the
  // rotation of the quaternion (1, 2, 3, 4), rows (-2/3, 2/15, 11/15), (2/3, -1/3, 2/3),
  // (1/3, 14/15, 2/15), times 1/50, 1/50 and 1/80 column by column.
  x.rows = {-0.01333333, 0.00266667, 0.00916667, 0.01333333, -0.00666667,
            0.00833333,  0.00666667, 0.01866667, 0.00166667};
  // The first line comes from the helper. The other two are raw fixed-column lines with
  // whole-number intensities and negative sigmas. In the third, -13991 runs straight into the
  // field before it with no space, so the reader must split fields by column, not by whitespace.
  x.reflections = {reflection_line(-14, 17, 0, 0, 5169.6, 325.8, 176.7, 553.3, 5286.4, 0.894),
                   " -10  12 -13 0   62477   27975  62.33 -4212 0.923  269.1  402.5 0.632  2545.7",
                   "  -7  10  -5 0   21419   15257 384.55-13991 0.958  327.3  490.2 0.475  4046.7"};
  x.trailer.push_back("spot elliptical 0.400 0.300  45.0");
  x.trailer.push_back("spindle axis   0   0   1 vertical axis   1   0   0");
  // Index 2 of the trailer is the oscillation line. Starting at -10 and ending at 20 makes a range
  // across zero: the reader stores 350 as the start and still reports a width of 30.
  x.trailer[2] = oscillation_line(-10.0, 20.0);
  ScratchFolder folder;
  const auto r = read_header(folder.write("a.x", x.text()));

  // All nine matrix entries differ, so a transposed or reordered read would fail. The file's
  // values are row-major: row * 3 + col.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      EXPECT_FLOAT_EQ(r.test_data.orientation(row, col), float(x.rows[row * 3 + col]));
  EXPECT_FLOAT_EQ(r.parameters.distance, 717.84064f);
  EXPECT_FLOAT_EQ(r.parameters.wavelength, 1.0f);

  ASSERT_EQ(r.header.spots.size(), 3u);
  EXPECT_FLOAT_EQ(r.header.spots[0].intensity, 5169.6f);
  EXPECT_FLOAT_EQ(r.header.spots[0].second_intensity, 5286.4f);
  EXPECT_FLOAT_EQ(r.header.spots[0].sigma, 325.8f);
  EXPECT_FLOAT_EQ(r.header.spots[0].u, 176.7f);
  EXPECT_FLOAT_EQ(r.header.spots[0].v, 553.3f);
  EXPECT_FLOAT_EQ(r.header.spots[0].scale, 0.894f);
  // Overloaded reflections are whole numbers, not tenths.
  EXPECT_EQ(r.header.spots[1].intensity, 62477.0f);
  EXPECT_EQ(r.header.spots[1].second_intensity, 27975.0f);
  EXPECT_EQ(r.header.spots[1].sigma, -4212.0f);
  EXPECT_EQ(r.header.spots[2].sigma, -13991.0f);  // touches the field before it

  EXPECT_EQ(r.header.mask.width, 10);
  EXPECT_EQ(r.header.mask.height, 10);
  EXPECT_EQ(r.header.mask.cell(1, 1), 1);
  EXPECT_EQ(r.header.mask.cell(2, 3), 0);
  EXPECT_EQ(r.header.mask.cell(4, 6), 2);
  EXPECT_EQ(r.header.mask.cell(5, 4), 2);

  // The spot axes and angle come from the "spot elliptical" line. The empty warning string shows
  // that an explicit spot shape stops the reader from deriving one from the mask.
  EXPECT_FLOAT_EQ(r.parameters.polarisation, 0.9f);
  EXPECT_FLOAT_EQ(r.header.oscillation.start, 350.0f);  // -10 wrapped
  EXPECT_FLOAT_EQ(r.header.oscillation.end, 20.0f);
  EXPECT_FLOAT_EQ(r.header.oscillation.width(), 30.0f);
  EXPECT_FLOAT_EQ(r.test_data.mosaicity, 0.311f);
  EXPECT_FLOAT_EQ(r.header.beam_x_mm, 40.021f);
  EXPECT_FLOAT_EQ(r.header.beam_y_mm, 42.640f);
  EXPECT_FLOAT_EQ(r.parameters.spot_axis_1, 0.4f);
  EXPECT_FLOAT_EQ(r.parameters.spot_axis_2, 0.3f);
  EXPECT_FLOAT_EQ(r.parameters.spot_angle, 45.0f);
  EXPECT_EQ(r.warnings, "");

  // For this orthogonal cell the reciprocal basis is diagonal with entries 1/a, 1/b and 1/c. Cell
  // angles are stored in radians, so 90 degrees becomes pi/2.
  EXPECT_EQ(r.test_data.space_group, "P41");
  EXPECT_FLOAT_EQ(r.test_data.lattice_factor, 1.0f);
  EXPECT_EQ(r.test_data.model.crystal_class, 2);
  EXPECT_FLOAT_EQ(r.test_data.cell[2], 80.0f);
  EXPECT_FLOAT_EQ(r.test_data.cell[3], kPi / 2);  // radians after the setup
  EXPECT_FLOAT_EQ(r.test_data.reciprocal_basis(0, 0), 1.0f / 50);
  EXPECT_FLOAT_EQ(r.test_data.reciprocal_basis(1, 1), 1.0f / 50);
  EXPECT_FLOAT_EQ(r.test_data.reciprocal_basis(2, 2), 1.0f / 80);
}

// The terminator line holds three I4 fields: 999, then the mask width and the mask height. Here
// that declares a 21 x 21 mask.
TEST(XFileHeader, MaskCellsNotGivenStayBackground) {
  SyntheticXFile x;
  x.terminator = common::line(I{999, 4}, I{21, 4}, I{21, 4});
  // Each mask line is a leading space and 21 digits, with a 2 in the eleventh column. The checks
  // below show that cell takes (row, column) counting from 1, and that any cell beyond row or
  // column 21 reads as 1, out to the 50-cell limit.
  x.mask.assign(21, " " + std::string(10, '0') + "2" + std::string(10, '0'));
  ScratchFolder folder;
  const auto r = read_header(folder.write("a.x", x.text()));
  EXPECT_EQ(r.header.mask.cell(21, 21), 0);
  EXPECT_EQ(r.header.mask.cell(21, 11), 2);
  EXPECT_EQ(r.header.mask.cell(22, 22), 1);
  EXPECT_EQ(r.header.mask.cell(1, 22), 1);
  EXPECT_EQ(r.header.mask.cell(50, 50), 1);
}

// With no space group line the reader falls back to P1, crystal class 6. With no spot line it
// derives half-axes from the mask and warns.
TEST(XFileHeader, DefaultsWithoutSpaceGroupOrSpotShape) {
  SyntheticXFile x;
  x.trailer = {cell_line(30, 40, 50, 80, 85, 95)};  // no space group, no spot size
  // The orientation matrix of that cell, so that cell and matrix agree.
  const corvan::Matrix3 b =
      corvan::reciprocal_basis_from_cell(30, 40, 50, 80 * kPi / 180, 85 * kPi / 180, 95 * kPi / 180);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) x.rows[row * 3 + col] = b(row, col);
  x.mask = {" 1111111111", " 1100000011", " 1000000001", " 1000220001", " 1002222001",
            " 1000220001", " 1000000001", " 1000000001", " 1100000011", " 1111111111"};
  ScratchFolder folder;
  const auto path = folder.write("a.x", x.text());
  const auto r = read_header(path);
  EXPECT_EQ(r.test_data.space_group, "P1");
  EXPECT_EQ(r.test_data.model.crystal_class, 6);
  // Spot cells span 4 characters (columns 4-7) and 3 lines (4-6); 0.08 mm pixels, halved.
  EXPECT_FLOAT_EQ(r.parameters.spot_axis_1, 0.16f);
  EXPECT_FLOAT_EQ(r.parameters.spot_axis_2, 0.12f);
  EXPECT_EQ(r.parameters.spot_angle, 0.0f);
  EXPECT_EQ(r.warnings, " ***WARNING*** no spot size in x-file " + path +
                            "; spot half-axes 0.16 0.12 mm taken from the profile mask\n");

  // A "spot radius" line gives a circular spot: both half-axes become 0.25 and the mask fallback
  // and its warning disappear.
  x.trailer.push_back("spot radius 0.250");
  const auto with_radius = read_header(folder.write("b.x", x.text()));
  EXPECT_FLOAT_EQ(with_radius.parameters.spot_axis_1, 0.25f);
  EXPECT_FLOAT_EQ(with_radius.parameters.spot_axis_2, 0.25f);
  EXPECT_EQ(with_radius.warnings, "");
}

TEST(XFileHeader, WavelengthIsTheTwelveColumnsBeforeTheNextNumber) {
  SyntheticXFile x;
  std::string text = x.text();
  const std::size_t line5 =
      text.find('\n', text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1) + 1;
  text.replace(line5, text.find('\n', line5) - line5,
               "     0.00000     2.00000   717.84064     0.908001.6537");
  ScratchFolder folder;
  EXPECT_EQ(read_header(folder.write("a.x", text)).parameters.wavelength, 0.908f);
}

// One malformed-file case: a label, an edit applied to a fresh synthetic file, and the exact lines
// the run prints before it exits.
struct HeaderFault {
  const char* what;
  std::function<void(SyntheticXFile&)> change;
  std::vector<std::string> expected;  // %s stands for the file's path
};

// Replaces only the first "%s". Lines without one come back unchanged.
std::string with_path(std::string line, const std::string& path) {
  const auto at = line.find("%s");
  if (at != std::string::npos) line.replace(at, 2, path);
  return line;
}

TEST(XFileHeader, FaultsEndTheRunWithMessagesNamingTheFile) {
  // Each case breaks one thing in an otherwise valid file. The messages name the file, and for
  // format errors also the line, the columns and the field text.
  const HeaderFault faults[] = {
      {"letters in a sigma field",
       [](SyntheticXFile& x) {
         // The letter inside the sigma field is reported with the field's columns, 38-43, and its
         // raw text.
         x.reflections = {reflection_line(1, 2, 3, 0, 10, 1), " -10  12 -13 0   62477   27975  62.33 -4x12"};
       },
       {"  ERROR IN READING .x-file", " x-file %s, line 7 columns 38-43 (sigma): \" -4x12\""}},
      {"mask wider than 50",
       [](SyntheticXFile& x) {
         // A width of 51 is outside the 1 to 50 cells the mask allows each way.
         x.terminator = common::line(I{999, 4}, I{51, 4}, I{10, 4});
       },
       {" *** x-file %s: line 7 declares a profile mask of 51 x 10 cells; 1 to 50 cells each way are "
        "possible"}},
      {"mask of no lines",
       [](SyntheticXFile& x) {
         x.terminator = common::line(I{999, 4}, I{10, 4}, I{0, 4});
       },
       {" *** x-file %s: line 7 declares a profile mask of 10 x 0 cells; 1 to 50 cells each way are "
        "possible"}},
      {"file ends inside the mask",
       [](SyntheticXFile& x) {
         // Keeps 3 of the 10 mask lines and drops the trailer, so the file ends inside the mask.
         x.mask.resize(3);
         x.trailer.clear();
       },
       {" *** x-file %s: ends inside its profile mask after 3 of 10 mask lines"}},
      {"no 999 line",
       [](SyntheticXFile& x) {
         // The terminator becomes another reflection line and nothing follows it, so the
         // reflections are never closed by a 999 line.
         x.reflections = {reflection_line(1, 2, 3, 0, 10, 1)};
         x.terminator = reflection_line(2, 2, 3, 0, 10, 1);
         x.mask.clear();
         x.trailer.clear();
       },
       {" *** x-file %s: ends at line 7 before the 999 line that closes its reflections"}},
      {"no unit cell",
       [](SyntheticXFile& x) { x.trailer.pop_back(), x.trailer.pop_back(); },
       {" *** x-file %s: gives no valid unit cell"}},
      {"space group unknown",
       [](SyntheticXFile& x) { x.trailer[4] = "space group q99"; },
       {" *** space group \"q99\" is not in the CCP4 symmetry data file " + corvan::symmetry_data_file()}},
      {"rhombohedral name, orthogonal cell",
       [](SyntheticXFile& x) { x.trailer[4] = "space group r3"; },
       {"  Unknown SPACE GROOP !!!!"}},
      {"no wavelength",
       [](SyntheticXFile& x) { x.wavelength = 0.0; },
       {" *** x-file %s: line 5 gives no positive wavelength"}},
      // DENZO writes fixed point only: an exponent is no value of an x-file.
      {"exponent in an intensity",
       [](SyntheticXFile& x) {
         // Overwrites the eight characters from offset 14 of a helper-built line (columns 15-22,
         // the intensity) with exponent notation, which the reader rejects.
         std::string exponent = reflection_line(3, 2, 1, 0, 10, 1);
         exponent.replace(14, 8, "0792e+22");
         x.reflections = {reflection_line(1, 2, 3, 0, 10, 1), exponent};
       },
       {"  ERROR IN READING .x-file", " x-file %s, line 7 columns 15-22 (intensity): \"0792e+22\""}},
      {"exponent in a cell edge",
       [](SyntheticXFile& x) {
         x.trailer[5] = "unit cell   50.000  1.00E30   80.000   90.000   90.000   90.000";
       },
       {"  ERROR IN READING .x-file", " x-file %s, line 23 columns 19-27 (unit cell): \"  1.00E30\""}},
      // Line 23: title, matrix, line 5, one reflection, the 999 line, ten mask lines, trailer 1-6.
      {"cell edge of 0.0001 A",
       [](SyntheticXFile& x) {
         // A b edge of 0.0001 A parses as a number but falls below the 1.0 A minimum.
         x.trailer[5] = "unit cell   50.000   0.0001   80.000   90.000   90.000   90.000";
       },
       {" *** x-file %s: line 23 gives the cell edge b 0.0001 A; no crystal has an axis shorter than 1.0 A"}},
      {"cell edge of 0.5 A",
       [](SyntheticXFile& x) { x.trailer[5] = cell_line(0.5, 50, 80, 90, 90, 90); },
       {" *** x-file %s: line 23 gives the cell edge a 0.5 A; no crystal has an axis shorter than 1.0 A"}},
      // The image reaches 2 theta = atan(500 / 717.84064) = 34.86 degrees at half its larger side:
      // 1/d = 2 sin(17.43 deg) / lambda. With the 50 x 50 x 80 A cell (200000 A^3) a wavelength
      // of 0.01 A puts 4/3 pi (59.906)^3 x 200000 = 1.8e11 lattice points within 0.016693 A.
      {"wavelength 0.01 A",
       [](SyntheticXFile& x) { x.wavelength = 0.01; },
       {" *** x-file %s: wavelength 0.01 A and the cell volume 0.200E+06 A^3 of its orientation matrix put "
        "about 0.18E+12 reflections within the 0.016692935 A the image reaches; a run plans at most "
        "0.20E+09"}},
      // The F12.5 field "           3" holds 3 of its 1e-5 A units.
      {"wavelength 0.00003 A",
       [](SyntheticXFile& x) { x.wavelength = 0.00003; },
       {" *** x-file %s: wavelength 3.0E-05 A and the cell volume 0.200E+06 A^3 of its orientation matrix "
        "put "
        "about 0.67E+19 reflections within the 5.0078805E-05 A the image reaches; a run plans at most "
        "0.20E+09"}},
      // A 5000 A cubic cell to the 1.669 A of the image: 4/3 pi (0.599)^3 x 1.25e11 = 1.1e11.
      {"cell of 5000 A",
       [](SyntheticXFile& x) {
         // The diagonal 1/5000 = 0.0002 matches the 5000 A cubic cell line. Cell and matrix
         // therefore agree, and only the reflection-count estimate rejects the file.
         x.rows = {0.0002, 0, 0, 0, 0.0002, 0, 0, 0, 0.0002};
         x.trailer[5] = cell_line(5000, 5000, 5000, 90, 90, 90);
       },
       {" *** x-file %s: wavelength 1.0 A and the cell volume 0.125E+12 A^3 of its orientation matrix "
        "put about 0.11E+12 reflections within the 1.6692935 A the image reaches; a run plans at most "
        "0.20E+09"}},
  };
  // Every case overwrites the same fault.x, so every expected message carries the same path.
  ScratchFolder folder;
  for (const auto& fault : faults) {
    SyntheticXFile x;
    // Starting each case from one valid reflection makes the injected change the only thing wrong.
    // Cases that need other reflections replace this list.
    x.reflections = {reflection_line(1, 2, 3, 0, 10, 1)};
    fault.change(x);
    const auto path = folder.write("fault.x", x.text());
    // read_header never returns in these cases. stop_of captures the exit status and the lines
    // printed before the run stopped.
    const auto stop = stop_of([&] { read_header(path); });
    EXPECT_EQ(stop.exit_status, 1) << fault.what;
    std::vector<std::string> expected;
    for (const auto& line : fault.expected) expected.push_back(with_path(line, path));
    EXPECT_EQ(stop.lines, expected) << fault.what;
  }

  // A path that is never written, so opening it fails.
  const auto missing = folder.path("absent.x");
  const auto stop = stop_of([&] { read_header(missing); });
  EXPECT_EQ(stop.lines, (std::vector<std::string>{"  ERROR IN OPENING .x-file ", " x-file " + missing}));
  const auto truncated = folder.write("short.x", "title\n    0.1\n");
  EXPECT_EQ(stop_of([&] { read_header(truncated); }).lines,
            std::vector<std::string>{" *** x-file " + truncated + ": ends at line 2, inside its header"});
}

// Each case writes a cell line against the fixed synthetic matrix. Only a difference above 1 %
// draws a warning, and the warning names a single quantity.
TEST(XFileHeader, ACellThatDisagreesWithItsMatrixDrawsAWarningNamingTheLargestDifference) {
  struct Case {
    std::array<double, 6> cell;
    std::string warning;  // %s stands for the path
  };
  // The matrix of SyntheticXFile implies 50 x 50 x 80 A at right angles.
  const Case cases[] = {
      {{50, 50, 80, 90, 90, 90}, ""},
      {{50, 50.4, 80, 90, 90, 90.8}, ""},  // 0.8 % and 0.9 % apart: within the tolerance
      {{50, 60, 80, 90, 90, 90},
       " ***WARNING*** x-file %s: unit cell b 60.0 A differs by more than 1 % from the 50.0 A its "
       "orientation "
       "matrix implies\n"},
      {{50, 50, 78, 90, 90, 91},
       " ***WARNING*** x-file %s: unit cell c 78.0 A differs by more than 1 % from the 80.0 A its "
       "orientation "
       "matrix implies\n"},
      {{50, 50, 80, 90, 90, 91},
       " ***WARNING*** x-file %s: unit cell gamma 91.0 degrees differs by more than 1 % from the 90.0 "
       "degrees "
       "its orientation matrix implies\n"},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    SyntheticXFile x;
    // Trailer index 5 is the cell line. Adding a spot radius removes the mask-derived spot
    // warning, so any warning left comes from the cell check.
    x.trailer[5] = cell_line(c.cell[0], c.cell[1], c.cell[2], c.cell[3], c.cell[4], c.cell[5]);
    x.trailer.push_back("spot radius 0.250");
    const auto path = folder.write("cell.x", x.text());
    const auto r = read_header(path);
    EXPECT_EQ(r.warnings, with_path(c.warning, path)) << c.warning;
    // Even when the cell draws a warning, the file's cell is the one stored, not the matrix's.
    EXPECT_FLOAT_EQ(r.test_data.cell[1], float(c.cell[1])) << "the file's cell is kept";
  }
}

TEST(CellOfOrientation, TheReciprocalBasisOfACellTurnedAnyWayGivesTheCellBack) {
  const std::array<double, 6> cells[] = {{30, 40, 50, 80, 85, 95},
                                         {96, 40, 60, 90, 104, 90},
                                         {70, 70, 150, 90, 90, 120},
                                         {78.5, 78.5, 37.2, 90, 90, 90}};
  // The rotation of the quaternion (1, 2, 3, 4).
  const corvan::Matrix3 turn = corvan::Matrix3::from_rows(
      {-2.0f / 3, 2.0f / 15, 11.0f / 15}, {2.0f / 3, -1.0f / 3, 2.0f / 3}, {1.0f / 3, 14.0f / 15, 2.0f / 15});
  for (const auto& cell : cells) {
    const corvan::Matrix3 b = corvan::reciprocal_basis_from_cell(
        float(cell[0]), float(cell[1]), float(cell[2]), float(cell[3]) * kPi / 180,
        float(cell[4]) * kPi / 180, float(cell[5]) * kPi / 180);
    // A rotation keeps axis lengths and angles, so both the plain basis and turn times basis must
    // give the same cell back. The tolerance is 2e-5 relative, with angles compared in degrees.
    for (const corvan::Matrix3& m : {b, common::multiply(turn, b)}) {
      const auto implied = corvan::cell_of_orientation(m);
      ASSERT_TRUE(implied.has_value());
      for (int i = 0; i < 6; ++i)
        EXPECT_NEAR((*implied)[i], cell[i], 2e-5 * cell[i]) << i << " of " << cell[0];
    }
  }
  // Three reciprocal axes in one plane span no cell.
  EXPECT_FALSE(
      corvan::cell_of_orientation(corvan::Matrix3::from_rows({0.01f, 0, 0.01f}, {0, 0.01f, 0.01f}, {0, 0, 0}))
          .has_value());
}

// Inputs that are no x-file at all, and names the system cannot look up: each ends the run
// with the reader's opening message and a line naming the file, status 1.
TEST(XFileHeader, InputsThatAreNoXFileEndTheRunNamingTheFile) {
  ScratchFolder folder;
  // Four hostile paths are created in the scratch folder with a ".x" suffix and unpacked in the
  // order zeros, endless, loop, overlong.
  const auto [zeros, endless, loop, overlong] = fixtures::hostile_files(folder.path(""), "", ".x");
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> lines;
  };
  // The folder's own path is the fifth case: a directory opened as if it were a file.
  const Case cases[] = {
      {"NUL bytes, as /dev/zero holds",
       zeros,
       {"  ERROR IN OPENING .x-file ",
        " x-file " + zeros + ", line 1: not a text file (it holds a NUL byte)"}},
      {"ten megabytes without a line end: a title and nothing else",
       endless,
       {" *** x-file " + endless + ": ends at line 1, inside its header"}},
      {"a link to itself", loop, {"  ERROR IN OPENING .x-file ", " x-file " + loop}},
      {"a name of 300 characters", overlong, {"  ERROR IN OPENING .x-file ", " x-file " + overlong}},
      {"a folder", folder.path(""), {"  ERROR IN OPENING .x-file ", " x-file " + folder.path("")}},
  };
  // Every case must end with status 1 and exactly the listed lines.
  for (const Case& c : cases) {
    const auto stop = stop_of([&] { read_header(c.path); });
    EXPECT_EQ(stop.exit_status, 1) << c.what;
    EXPECT_EQ(stop.lines, c.lines) << c.what;
  }
}

// --- reflection pass ---------------------------------------------------------------------

struct ReflectionRun {
  corvan::BeamGeometry parameters{};  // the wavelength is the last file's
  corvan::TestData test_data{};
  corvan::TestReflectionList reflections;
  std::string warnings;
};

// Sets the crystal up from the first file, then reads the reflections of all of them.
ReflectionRun read_reflections(const std::vector<std::string>& paths) {
  // Only the first file's header is read. Its warnings go to a separate stream that is discarded,
  // so r.warnings holds reflection-pass warnings only. The symmetry from that one header serves
  // every file.
  ReflectionRun r;
  std::ostringstream header_warnings, warnings;
  const corvan::XFileHeader header = corvan::read_xfile_header(paths.front(), detector(), header_warnings);
  r.parameters = header.beam;
  r.test_data = header.crystal;
  corvan::XFileReflections read =
      corvan::read_xfile_reflections(paths, r.test_data, header.symmetry, warnings);
  r.reflections = std::move(read.reflections);
  // The header's wavelength is replaced by the one the reflection pass reports.
  r.parameters.wavelength = read.wavelength;
  r.warnings = warnings.str();
  return r;
}

TEST(XFileReflections, FullOverloadedAndEpsilonReflections) {
  SyntheticXFile x;  // P41, a = b = 50, c = 80; the matrix is the reciprocal basis itself
  // Four lines go in and three come out, because the sigma-0 line is dropped. Through B =
  // diag(1/50, 1/50, 1/80), (1, 2, 3) maps to (1/50, 2/50, 3/80), so s2 = 5/2500 + 9/6400.
  x.reflections = {reflection_line(1, 2, 3, 0, 100.0, 10.0),  //
                   reflection_line(0, 0, 4, 0, 400.0, 20.0),  // on the fourfold: epsilon 4
                   reflection_line(2, 3, 1, 0, 70.0, 0.0),    // sigma 0: not used
                   "   3   1   2 1   36586   27975  62.33 -2393 0.923  269.1  402.5 0.632  2545.7"};
  ScratchFolder folder;
  const auto r = read_reflections({folder.write("a.x", x.text())});
  ASSERT_EQ(r.reflections.count(), 3);
  const auto& items = r.reflections.items;
  EXPECT_FLOAT_EQ(items[0].intensity, 100.0f);
  EXPECT_FLOAT_EQ(items[0].sigma, 10.0f);
  EXPECT_FLOAT_EQ(items[0].s2, 5.0f / 2500 + 9.0f / 6400);
  // Crystal class 2: t1 = x^2 + y^2, t2 = z^2 of B (h, k, l).
  EXPECT_FLOAT_EQ(items[0].aniso_terms[0], 5.0f / 2500);
  EXPECT_FLOAT_EQ(items[0].aniso_terms[1], 9.0f / 6400);
  EXPECT_EQ(items[0].aniso_terms[2], 0.0f);
  // Both intensity and sigma of (0, 0, 4) are divided by its epsilon of 4: 400 becomes 100 and 20
  // becomes 5.
  EXPECT_FLOAT_EQ(items[1].intensity, 100.0f);
  EXPECT_FLOAT_EQ(items[1].sigma, 5.0f);
  // A rejected partial (negative sigma) is used as it stands, in whole numbers.
  EXPECT_EQ(items[2].intensity, 36586.0f);
  EXPECT_EQ(items[2].sigma, -2393.0f);
  EXPECT_EQ(r.warnings, "");
}

TEST(XFileReflections, ANulByteAmongTheReflectionsEndsTheRunNamingItsLine) {
  SyntheticXFile x;
  x.reflections = {reflection_line(1, 2, 3, 0, 100.0, 10.0), reflection_line(0, 0, 4, 0, 400.0, 20.0)};
  ScratchFolder folder;
  const std::string good = folder.write("a.x", x.text());
  std::string text = x.text();
  // Puts a NUL at the fourth character of the second reflection in the second file only. The first
  // file reads fully, so the stop must come from the second.
  const std::size_t second = text.find(reflection_line(0, 0, 4, 0, 400.0, 20.0));
  text[second + 3] = '\0';
  const std::string binary = folder.write("b.x", text);
  // Counting newlines before the damaged line and adding one gives its one-based line number,
  // which the message must name.
  const int line =
      static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(second), '\n')) + 1;
  const auto stop = stop_of([&] { read_reflections({good, binary}); });
  EXPECT_EQ(stop.exit_status, 1);
  EXPECT_EQ(stop.lines, (std::vector<std::string>{"  ERROR IN OPENING .x-file ",
                                                  " x-file " + binary + ", line " + std::to_string(line) +
                                                      ": not a text file (it holds a NUL byte)"}));
}

TEST(XFileReflections, LatticeFactorScalesIntensities) {
  SyntheticXFile x;
  // Switches the space group to C2 and makes the cell line right-angled, keeping the 50 x 50 x 80
  // edges.
  x.trailer[4] = "space group c2";
  x.trailer[5] = cell_line(50, 50, 80, 90, 90, 90);
  x.reflections = {reflection_line(1, 1, 3, 0, 100.0, 10.0)};  // general: epsilon 2 with the centring
  ScratchFolder folder;
  const auto r = read_reflections({folder.write("a.x", x.text())});
  ASSERT_EQ(r.reflections.count(), 1);
  // The expected 100 x 2 / 2 pairs a factor of 2 applied to the intensity with an epsilon of 2
  // that divides it. Both must be applied for 100 to come back.
  EXPECT_FLOAT_EQ(r.reflections.items[0].intensity, 100.0f * 2.0f / 2.0f);
}

// Fraction of a triangular rocking profile of full width W centred a after the range's start
// and b before its end that falls inside the range.
double recorded_fraction(double a, double b, double width_w) {
  // w is the half-width of the triangle. Its area is normalised to 1, so a tail cut off at
  // distance a from an edge loses (w - a)^2 / (2 w^2).
  const double w = width_w / 2;
  // Worked case: W = 1 and a = 0.2 give w = 0.5 and a loss of 0.09 / 0.5 = 0.18. The fraction
  // recorded is 0.82, whose inverse is 2/1.64.
  const double lost_start = a < w ? (w - a) * (w - a) / (2 * w * w) : 0.0;
  const double lost_end = b < w ? (w - b) * (w - b) / (2 * w * w) : 0.0;
  return 1.0 - lost_start - lost_end;
}

TEST(PartialityFactor, FourCasesWorkedByHand) {
  // A 0-2 degree range is shared by every hand-worked case below.
  const corvan::OscillationRange range{0.0f, 2.0f};
  // W = 1 centred 0.2 after the start: 2 W^2 / (W^2 + 4 a (W - a)) = 2 / 1.64.
  EXPECT_FLOAT_EQ(*corvan::partiality_factor(range, 0.2f, 1.0f), 2.0f / 1.64f);
  // W = 1 centred 0.3 before the end: 2 / (1 + 4 * 0.3 * 0.7) = 2 / 1.84.
  EXPECT_FLOAT_EQ(*corvan::partiality_factor(range, 1.7f, 1.0f), 2.0f / 1.84f);
  // W = 4 over both ends, centred: 0.5 * 16 / (4 * 2 - 1 - 1) = 4/3.
  EXPECT_FLOAT_EQ(*corvan::partiality_factor(range, 1.0f, 4.0f), 4.0f / 3.0f);
  // W = 1 wholly inside: not a partial of this image.
  EXPECT_FALSE(corvan::partiality_factor(range, 1.0f, 1.0f).has_value());
  // Each case is the inverse of the recorded fraction of a triangular profile.
  for (float phi : {0.1f, 0.45f, 1.0f, 1.6f, 1.95f})
    for (float w : {0.8f, 1.5f, 3.0f, 5.0f}) {
      const auto f = corvan::partiality_factor(range, phi, w);
      if (f) {
        EXPECT_NEAR(*f, 1.0 / recorded_fraction(phi, 2.0 - phi, w), 1e-5) << phi << " " << w;
      }
    }
}

TEST(PartialityFactor, TwoAndAHalfIsTheLastUsableFactor) {
  // The limit is inclusive. The next float above 2.5, and NaN, are both refused. A factor of 2.5
  // means 40 % of the reflection recorded.
  EXPECT_TRUE(corvan::usable_partiality_factor(2.5f));
  EXPECT_FALSE(corvan::usable_partiality_factor(std::nextafter(2.5f, 3.0f)));
  EXPECT_FALSE(corvan::usable_partiality_factor(std::nanf("")));
}

TEST(OscillationRange, RangeAcrossZeroIsCyclic) {
  // A range from 359.5 to 0.5 crosses zero. It is 1 degree wide, and containment is tested
  // cyclically.
  const corvan::OscillationRange across{359.5f, 0.5f};
  EXPECT_FLOAT_EQ(across.width(), 1.0f);
  EXPECT_TRUE(across.contains(359.7f));
  EXPECT_TRUE(across.contains(0.2f));
  EXPECT_TRUE(across.contains(360.0f));
  EXPECT_FALSE(across.contains(0.7f));
  EXPECT_FALSE(across.contains(180.0f));
  // from_start measures through zero: 0.5 degrees from 359.5 up to 360, plus 0.2, gives 0.7.
  EXPECT_NEAR(across.from_start(0.2f), 0.7f, 1e-6f);
  EXPECT_NEAR(*corvan::partiality_factor(across, 0.3f, 1.0f), 2.0f / 1.64f, 1e-6f);  // 0.2 before the end

  // A range that does not cross zero includes both of its ends.
  const corvan::OscillationRange plain{10.0f, 12.0f};
  EXPECT_FALSE(plain.contains(9.9f));
  EXPECT_TRUE(plain.contains(10.0f));
  EXPECT_TRUE(plain.contains(12.0f));
  EXPECT_FALSE(plain.contains(12.1f));
}

TEST(ReflectionWidth, MosaicitySpreadByTheLorentzFactor) {
  // In the plane normal to the spindle (s_y = 0) the width is the mosaicity itself.
  EXPECT_FLOAT_EQ(*corvan::reflection_width(0.5f, 1.0f, {0.2f, 0.0f, -0.02f}), 0.5f);
  // Out of it: W = m sin 2theta / sqrt(sin^2 2theta - (lambda s_y)^2). s = (0.3, 0.4, 0):
  // sin theta = 0.25, sin 2theta = 2 * 0.25 * sqrt(1 - 0.0625) = 0.4841229, lambda s_y = 0.4.
  const float sin2t = 0.48412292f;
  // With lambda = 1 and |s| = 0.5, sin theta = 0.25, and lambda s_y = 0.4 reduces the denominator.
  EXPECT_NEAR(*corvan::reflection_width(1.0f, 1.0f, {0.3f, 0.4f, 0.0f}),
              sin2t / std::sqrt(sin2t * sin2t - 0.16f), 1e-5f);
  // Closer to the spindle than the sphere allows: no width.
  EXPECT_FALSE(corvan::reflection_width(1.0f, 1.0f, {0.0f, 0.4f, 0.0f}).has_value());
  EXPECT_FALSE(corvan::reflection_width(1.0f, 1.0f, {0.01f, 0.4f, 0.0f}).has_value());
}

// One partial-reflection case: the l index, the oscillation range, the mosaicity, and whether the
// reflection survives the read.
struct PartialCase {
  const char* what;
  int l;  // the partial reflection is (10, 0, l)
  double start, end, mosaicity;
  bool used;
};

TEST(XFileReflections, PartialReflectionsAreScaledToFullIntensity) {
  const PartialCase cases[] = {
      {"profile over the start", 0, 5.54, 7.54, 1.0, true},
      {"profile over the end", 0, 3.94, 5.94, 1.0, true},
      {"profile over both ends", 0, 4.74, 6.74, 4.0, true},
      {"wholly inside the range", 0, 4.74, 6.74, 1.0, false},
      {"less than 40 % recorded", 0, 5.54, 5.94, 4.0, false},
      {"centred outside the range", 0, 100.0, 102.0, 1.0, false},
      {"range across 0, centred before 0", -2, -1.50, 0.50, 1.0, true},
      {"range across 0, centred after 0", -1, -1.00, 2.50, 1.0, true},
  };
  ScratchFolder folder;
  for (const auto& c : cases) {
    SyntheticXFile x;
    // The fully recorded (1, 2, 3) always survives. The second line has its fourth field set to 1,
    // making it the partial under test.
    x.reflections = {reflection_line(1, 2, 3, 0, 100.0, 10.0), reflection_line(10, 0, c.l, 1, 50.0, 5.0)};
    x.trailer[2] = oscillation_line(c.start, c.end);
    x.trailer[3] = mosaicity_line(c.mosaicity);
    const auto r = read_reflections({folder.write("p.x", x.text())});
    // Kept cases hold both reflections. Refused partials, such as the one recording less than 40
    // %, leave only the full one.
    ASSERT_EQ(r.reflections.count(), c.used ? 2 : 1) << c.what;
    if (!c.used) continue;
    // Where the reflection crosses the sphere inside the range, and how far from its ends.
    const std::array<float, 3> s{0.2f, 0.0f, 0.0125f * c.l};
    const auto crossing = corvan::rotation_angles(s, 1.0f);
    // A negative start gets 360 added, matching how the reader stores an oscillation start below
    // zero.
    const corvan::OscillationRange range{float(c.start < 0 ? c.start + 360 : c.start), float(c.end)};
    float phi = crossing.phi1 * 180.0f / kPi;
    // Of the two angles where the reflection crosses the sphere, the one inside the range is used.
    if (!range.contains(phi)) phi = crossing.phi2 * 180.0f / kPi;
    ASSERT_TRUE(range.contains(phi)) << c.what;
    const double a = range.from_start(phi), b = range.width() - a;
    const double factor = 1.0 / recorded_fraction(a, b, c.mosaicity);  // W = mosaicity for s_y = 0
    // Both intensity and sigma must be scaled by the same factor, within 0.1 % relative.
    EXPECT_NEAR(r.reflections.items[1].intensity, 50.0 * factor, 1e-3 * 50.0 * factor) << c.what;
    EXPECT_NEAR(r.reflections.items[1].sigma, 5.0 * factor, 1e-3 * 5.0 * factor) << c.what;
  }
}

TEST(XFileReflections, MosaicityAboveTwiceTheWidthDrawsTheWarning) {
  const std::string warning =
      " ***WARNING*** width of rotation smaller then 1/2 mosaicity\n"
      "  reconstruction of partial reflections should be not accurate!\n"
      " =====================================================\n";
  ScratchFolder folder;
  // With a 0.2 degree range, a mosaicity of 0.400 is exactly twice the width and draws no warning.
  // A mosaicity of 0.401 draws the three-line warning, verbatim.
  for (auto [mosaicity, expected] : {std::pair{0.400, std::string()}, std::pair{0.401, warning}}) {
    SyntheticXFile x;
    x.reflections = {reflection_line(1, 2, 3, 0, 100.0, 10.0)};
    x.trailer[2] = oscillation_line(10.00, 10.20);
    x.trailer[3] = mosaicity_line(mosaicity);
    EXPECT_EQ(read_reflections({folder.write("m.x", x.text())}).warnings, expected) << mosaicity;
  }
}

TEST(XFileReflections, FilesAreAppendedInArgumentOrder) {
  SyntheticXFile first, second;
  first.reflections = {reflection_line(1, 2, 3, 0, 100.0, 10.0), reflection_line(2, 2, 3, 0, 200.0, 10.0)};
  // Only the second file has wavelength 0.9, so the result shows whose wavelength is kept.
  second.wavelength = 0.9;
  second.reflections = {reflection_line(3, 2, 3, 0, 300.0, 10.0)};
  ScratchFolder folder;
  const auto r = read_reflections({folder.write("1.x", first.text()), folder.write("2.x", second.text())});
  ASSERT_EQ(r.reflections.count(), 3);
  EXPECT_FLOAT_EQ(r.reflections.items[0].intensity, 100.0f);
  EXPECT_FLOAT_EQ(r.reflections.items[1].intensity, 200.0f);
  EXPECT_FLOAT_EQ(r.reflections.items[2].intensity, 300.0f);
  EXPECT_FLOAT_EQ(r.parameters.wavelength, 0.9f);  // the last file's
}

TEST(XFileReflections, NoUsableReflectionEndsTheRun) {
  SyntheticXFile x;
  // The only reflection has sigma 0, so nothing is usable and the run stops printing the zero
  // count.
  x.reflections = {reflection_line(1, 2, 3, 0, 100.0, 0.0)};
  ScratchFolder folder;
  const auto path = folder.write("a.x", x.text());
  const auto stop = stop_of([&] { read_reflections({path}); });
  EXPECT_EQ(stop.exit_status, 1);
  EXPECT_EQ(stop.lines, (std::vector<std::string>{" number of available reflections from .x files  = 0",
                                                  " " + std::string(53, '=')}));
}

TEST(XFileReflections, CombinedListHoldsAtMostItsCapacity) {
  SyntheticXFile x;
  x.reflections = {reflection_line(1, 2, 3, 0, 100.0, 10.0), reflection_line(2, 2, 3, 0, 100.0, 10.0)};
  ScratchFolder folder;
  const auto path = folder.write("a.x", x.text());
  ReflectionRun r;
  std::ostringstream warnings;
  r.test_data = corvan::read_xfile_header(path, detector(), warnings).crystal;
  const corvan::SpaceGroupSymmetry symmetry(r.test_data.space_group.view());
  // Fills the list to one below capacity, so the file's two reflections overrun it by one. The
  // final count equal to capacity shows that the first one was stored before the stop.
  r.reflections.items.resize(corvan::kTestReflections - 1);
  const auto stop =
      stop_of([&] { corvan::read_one_xfile(path, symmetry, r.test_data, r.reflections, warnings); });
  EXPECT_EQ(stop.exit_status, 1);
  EXPECT_EQ(stop.lines,
            std::vector<std::string>{
                " *** more than 500000 test reflections from the x-files; the limit is reached in " + path});
  EXPECT_EQ(r.reflections.count(), corvan::kTestReflections);
}

TEST(XFileCapacity, SixtyThousandReflectionsPerFile) {
  SyntheticXFile x;
  const std::string line = reflection_line(1, 2, 3, 0, 100.0, 10.0);
  // Exactly kReflectionsPerXFile lines are accepted, and the header pass keeps all 60000.
  x.reflections.assign(corvan::kReflectionsPerXFile, line);
  ScratchFolder folder;
  const auto full = folder.write("full.x", x.text());
  EXPECT_EQ(read_header(full).header.spots.size(), 60000u);

  x.reflections.push_back(line);
  const auto over = folder.write("over.x", x.text());
  auto stop = stop_of([&] { read_header(over); });
  // One line more stops both passes. The two passes' first lines differ only in their spacing
  // before ".x-file".
  EXPECT_EQ(stop.lines,
            (std::vector<std::string>{"  ERROR IN OPENING .x-file", "  N.of reflections > max posible number",
                                      " x-file " + over}));
  // The full file comes first, so the stop comes from the over-limit file.
  stop = stop_of([&] { read_reflections({full, over}); });
  EXPECT_EQ(stop.lines,
            (std::vector<std::string>{"  ERROR IN OPENING  .x-file",
                                      "  N.of reflections > max posible number", " x-file " + over}));
}

// --- real files --------------------------------------------------------------------------

std::vector<std::string> real_xfiles(const std::string& folder) {
  std::vector<std::string> files;
  const std::filesystem::path dir = std::filesystem::path(REAL_DATA_DIR) / "snase-denzo" / folder;
  // Errors are ignored. A missing folder therefore yields an empty list, which each real-file test
  // turns into a skip.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
    if (entry.path().extension() == ".x") files.push_back(entry.path().string());
  // Sorting by name fixes the order of the list, so front() is the first file by name.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(RealXFiles, EveryOscillationAndStillFileReads) {
  const auto oscillations = real_xfiles("osc");
  const auto stills = real_xfiles("still");
  if (oscillations.empty() || stills.empty())
    GTEST_SKIP() << "real SNase x-files not found under " REAL_DATA_DIR;
  EXPECT_EQ(oscillations.size(), 46u);
  EXPECT_EQ(stills.size(), 3u);
  const std::string mosaicity_warning = "***WARNING*** width of rotation smaller then 1/2 mosaicity";
  for (const auto* group : {&oscillations, &stills})
    for (const auto& path : *group) {
      const auto header = read_header(path);
      EXPECT_EQ(header.test_data.space_group, "P41") << path;
      EXPECT_EQ(header.test_data.model.crystal_class, 2) << path;
      EXPECT_GT(header.header.spots.size(), 400u) << path;
      // These files have no spot line, so every header pass is expected to derive the spot from
      // the mask and warn.
      EXPECT_NE(header.warnings.find("no spot size"), std::string::npos) << path;
      const auto r = read_reflections({path});
      EXPECT_GT(r.reflections.count(), 0) << path;
      const bool warned = r.warnings.find(mosaicity_warning) != std::string::npos;
      // Only still files must draw the mosaicity warning; no oscillation file may draw it.
      EXPECT_EQ(warned, group == &stills) << path;
    }
}

TEST(RealXFiles, OverloadedReflectionsAreWholeNumbers) {
  const auto oscillations = real_xfiles("osc");
  if (oscillations.empty()) GTEST_SKIP() << "real SNase x-files not found under " REAL_DATA_DIR;
  const std::string first = oscillations.front();
  ASSERT_NE(first.find("snc001.x"), std::string::npos);
  const auto header = read_header(first);
  EXPECT_FLOAT_EQ(header.test_data.cell[0], 48.458f);
  EXPECT_FLOAT_EQ(header.parameters.wavelength, 0.908f);
  EXPECT_FLOAT_EQ(header.header.oscillation.end, 2.0f);
  // " -10  12 -13 0   62477   27975  62.33 -4212 ...": line 124 of the file, reflection 119.
  EXPECT_EQ(header.header.spots[118].intensity, 62477.0f);
  EXPECT_EQ(header.header.spots[118].sigma, -4212.0f);
  std::size_t whole = 0;
  for (const auto& spot : header.header.spots)
    whole += spot.sigma < 0 && spot.intensity == std::round(spot.intensity);
  EXPECT_GT(whole, header.header.spots.size() / 20);

  const auto r = read_reflections({first});
  bool found = false;
  for (int i = 0; i < r.reflections.count(); ++i)
    found |= r.reflections.items[i].intensity == 62477.0f && r.reflections.items[i].sigma == -4212.0f;
  EXPECT_TRUE(found);
}

TEST(RealXFiles, AllOscillationFilesTogether) {
  const auto oscillations = real_xfiles("osc");
  if (oscillations.empty()) GTEST_SKIP() << "real SNase x-files not found under " REAL_DATA_DIR;
  const auto all = read_reflections(oscillations);
  std::size_t separately = 0;
  for (const auto& path : oscillations)
    separately += static_cast<std::size_t>(read_reflections({path}).reflections.count());
  EXPECT_EQ(static_cast<std::size_t>(all.reflections.count()), separately);
  EXPECT_EQ(all.warnings, "");
}

}  // namespace

namespace {

// meridant's new x-file of a real SNase x-file: the header and trailer of the x-file around the
// reflections meridant predicts on its image, which corvan reads like any x-file.
TEST(RealXFiles, MeridantsNewXFileReadsAgain) {
  const auto oscillations = real_xfiles("osc");
  if (oscillations.empty()) GTEST_SKIP() << "real SNase x-files not found under " REAL_DATA_DIR;
  ScratchFolder folder;
  // Copying the file into the scratch folder makes the program write its .mer file there, beside
  // the copy.
  std::filesystem::copy_file(oscillations.front(), folder.path("snc001.x"));
  // Changes into the folder and pipes four keyword lines to MERIDANT_BIN on standard input, with
  // all output going to meridant.txt.
  const std::string run = "cd '" + folder.path("") +
                          "' && printf 'XFILE snc001.x\\nSPACE GROUP P41\\nCOMPLETENESS 90\\n" +
                          "RESOLUTION 30 2.5\\n' | '" MERIDANT_BIN "' > meridant.txt 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0);
  const std::string mer = folder.path("snc001.x.mer");
  ASSERT_TRUE(std::filesystem::exists(mer));
  std::ifstream log(folder.path("meridant.txt"));
  int written = -1;
  const std::string count = "End of writing. Number of reflections written: ";
  // The last log line that starts with the prefix sets the count. If no such line exists, written
  // stays -1 and the assertion below fails.
  for (std::string l; std::getline(log, l);)
    if (l.rfind(count, 0) == 0) written = std::stoi(l.substr(count.size()));
  ASSERT_GT(written, 100);
  const auto original = read_header(oscillations.front());
  const auto again = read_header(mer);
  // The re-read file must hold exactly as many reflections as the program reported writing, with
  // cell, wavelength and oscillation end unchanged.
  EXPECT_EQ(again.header.spots.size(), static_cast<size_t>(written));
  EXPECT_EQ(again.test_data.space_group, "P41");
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(again.test_data.cell[i], original.test_data.cell[i]) << i;
  EXPECT_FLOAT_EQ(again.parameters.wavelength, original.parameters.wavelength);
  EXPECT_FLOAT_EQ(again.header.oscillation.end, original.header.oscillation.end);
  EXPECT_GT(read_reflections({mer}).reflections.count(), 0);
}

}  // namespace
