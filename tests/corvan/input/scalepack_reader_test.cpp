// SCALEPACK .sca files: the column rule of the values, Friedel mates, header variants, faults and real files.
#include "corvan/input/scalepack_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/geometry.hpp"
#include "corvan/symmetry/anisotropy.hpp"
#include "corvan/symmetry/space_group.hpp"
#include "tests/corvan/run_test_support.hpp"

namespace {

using run_test::ScratchFolder;
using run_test::stop_of;

std::string real_file(const std::string& relative) { return std::string(REAL_DATA_DIR) + "/" + relative; }

// The crystal as the x-file sets it up: space group, lattice factor and crystal class, the
// cell's angles in radians.
corvan::TestData crystal(const char* space_group, std::array<float, 6> cell) {
  corvan::TestData t{};
  t.space_group.assign(space_group);
  t.cell = cell;
  corvan::setup_space_group(t.space_group, t.cell, t.model.crystal_class, t.lattice_factor);
  for (std::size_t i = 3; i < 6; ++i) t.cell[i] *= common::kRadiansPerDegree<float>;
  return t;
}

corvan::TestData triclinic() { return crystal("P1", {50, 60, 70, 90, 90, 90}); }

const std::string kHeader =
    "    1\n"
    " -987\n"
    "    50.000    60.000    70.000    90.000    90.000    90.000 p1              \n";

std::unique_ptr<corvan::TestReflectionList> read(const std::string& path, const corvan::TestData& t,
                                                 std::ostream& warnings) {
  return std::make_unique<corvan::TestReflectionList>(
      corvan::read_sca_file(path, t, corvan::SpaceGroupSymmetry(t.space_group.view()), warnings));
}

std::unique_ptr<corvan::TestReflectionList> read(const std::string& path, const corvan::TestData& t) {
  std::ostringstream warnings;
  return read(path, t, warnings);
}

// One reflection line of a P1 crystal, read alone: the intensity and sigma it gives.
TEST(ScaFile, ValuesFollowTheirDecimalPointAndFriedelMatesMerge) {
  const struct {
    const char* line;
    int count;
    float intensity, sigma;
    const char* what;
  } cases[] = {
      {"   1   2   3  1234.5    56.7", 1, 1234.5f, 56.7f, "point in column 19: one decimal"},
      {"   1   2   3  154174    3374", 1, 154174.0f, 3374.0f, "digits in column 19: whole numbers"},
      {"   1   2   312345678    12.3", 1, 12345678.0f, 12.3f, "eight digits, no point"},
      {"   1   2   3    -0.5     0.2", 1, -0.5f, 0.2f, "a negative intensity stays"},
      {"   1   2   3   100.0     6.0   120.0     8.0", 1, 110.0f, 5.0f, "mates 100 and 120, sigmas 6 and 8"},
      {"   1   2   3   100.0     6.0                ", 1, 100.0f, 6.0f, "columns 29-44 blank keep I+"},
      {"   1   2   3   100.0     6.0       0      -1", 1, 100.0f, 6.0f, "I- with sigma -1 is no mate"},
      {"   1   2   3       0      -1   120.0     8.0", 1, 120.0f, 8.0f, "I+ with sigma -1: I- alone"},
      {"   1   2   3   100.0     6.0     0.0     0.0", 1, 100.0f, 6.0f, "I- with sigma 0 is no mate"},
      {"   1   2   3       0      -1     0.0     0.0", 0, 0.0f, 0.0f, "neither mate measured: no reflection"},
  };
  ScratchFolder folder;
  const corvan::TestData t = triclinic();
  for (const auto& c : cases) {
    const auto list = read(folder.write("one.sca", kHeader + c.line + "\n"), t);
    ASSERT_EQ(list->count(), c.count) << c.what;
    if (c.count == 0) continue;
    EXPECT_FLOAT_EQ(list->items[0].intensity, c.intensity) << c.what;
    EXPECT_FLOAT_EQ(list->items[0].sigma, c.sigma) << c.what;
  }
}

// 1/d^2 and the anisotropy terms come from the cell of line 3, not from the crystal's own
// cell; the lattice factor multiplies and the epsilon factor divides.
TEST(ScaFile, ResolutionFromTheFilesCellAndEpsilonFromTheCrystal) {
  ScratchFolder folder;
  // The crystal: P41 with a cell unlike the file's, and the centred I4.
  const corvan::TestData p41 = crystal("P41", {48.55f, 48.55f, 63.4f, 90, 90, 90});
  const corvan::TestData i4 = crystal("I4", {48.55f, 48.55f, 63.4f, 90, 90, 90});
  const std::string path = folder.write("p41.sca",
                                        "    1\n -987\n"
                                        "    40.000    40.000    80.000    90.000    90.000    90.000 p41\n"
                                        "   1   2   3   400.0    20.0\n"
                                        "   0   0   4   400.0    20.0\n");
  const auto list = read(path, p41);
  ASSERT_EQ(list->count(), 2);
  const float s2_general = 1.0f / 1600 + 4.0f / 1600 + 9.0f / 6400;
  EXPECT_FLOAT_EQ(list->items[0].s2, s2_general);
  EXPECT_FLOAT_EQ(list->items[1].s2, 16.0f / 6400);
  EXPECT_FLOAT_EQ(list->items[0].intensity, 400.0f);
  // 0 0 l lies on the fourfold axis: four operations leave it unchanged.
  EXPECT_FLOAT_EQ(list->items[1].intensity, 100.0f);
  EXPECT_FLOAT_EQ(list->items[1].sigma, 5.0f);
  const corvan::AnisotropyTerms expected =
      corvan::anisotropy_terms(p41.model.crystal_class, {1.0f / 40, 2.0f / 40, 3.0f / 80});
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(list->items[0].aniso_terms[i], expected[i], 1e-7f) << "term " << i + 1;

  // In I4 the centring operations leave every reflection unchanged too: epsilon counts them,
  // and the lattice factor 2 gives them back.
  const auto centred = read(path, i4);
  ASSERT_EQ(centred->count(), 2);
  EXPECT_FLOAT_EQ(centred->items[0].intensity, 400.0f);
  EXPECT_FLOAT_EQ(centred->items[1].intensity, 100.0f);
}

// Lines 1 and 2 and the space group of line 3 are not read: every way of writing them reads.
TEST(ScaFile, HeaderVariantsRead) {
  const char* const headers[] = {
      "1\n-987\n",
      "    1\n -985 # set: a01.x 2.28977\n",
      "    1\n -987\n",
  };
  const char* const cell_lines[] = {
      "    50.000    60.000    70.000    90.000    90.000    90.000 p1              \n",
      "    50.000    60.000    70.000    90.000    90.000    90.000 P 1\n",
      "    50.000    60.000    70.000    90.000    90.000    90.000\n",
  };
  ScratchFolder folder;
  const corvan::TestData t = triclinic();
  for (const char* header : headers)
    for (const char* cell : cell_lines) {
      const auto list =
          read(folder.write("h.sca", std::string(header) + cell + "   1   0   0  1000.0    10.0\n\n"), t);
      ASSERT_EQ(list->count(), 1) << header << cell;
      EXPECT_FLOAT_EQ(list->items[0].s2, 1.0f / 2500);
    }
}

TEST(ScaFile, FaultsEndTheRunNamingTheFileAndLine) {
  ScratchFolder folder;
  const corvan::TestData t = triclinic();
  const std::string absent = folder.path("absent.sca");
  const std::string short_file = folder.write("short.sca", "    1\n -987\n");
  const std::string bad_cell =
      folder.write("cell.sca", "1\n-987\n113.949 113.949  32.474 90.000  90.000  90.00 \n");
  const std::string flat_cell = folder.write(
      "flat.sca", "    1\n -987\n    50.000    60.000    70.000    90.000    90.000   180.000 p1\n");
  const std::string bad_value = folder.write("value.sca", kHeader + "   1   2   3   1x0.0    10.0\n");
  const std::string bad_index =
      folder.write("index.sca", kHeader + "   1   2   3   100.0    10.0\n   a   1   1\n");
  const struct {
    std::string path;
    std::vector<std::string> lines;
  } cases[] = {
      {absent, {"  ERROR IN OPENING .sca-file", " .sca-file " + absent}},
      {folder.path(""), {"  ERROR IN OPENING .sca-file", " .sca-file " + folder.path("")}},
      {short_file, {" *** .sca-file " + short_file + ": ends at line 2, before the cell on line 3"}},
      {bad_cell,
       {"  ERROR IN READING .sca.file", "  ERROR IN OPENING .sca-file",
        " .sca-file " + bad_cell + ", line 3 columns 11-20 (b): \"3.949  32.\""}},
      {flat_cell, {" *** .sca-file " + flat_cell + ": line 3 gives no valid unit cell"}},
      {bad_value,
       {"  ERROR IN READING .sca.file",
        " .sca-file " + bad_value + ", line 4 columns 13-20 (I+): \"   1x0.0\""}},
      {bad_index,
       {"  ERROR IN READING .sca.file", " .sca-file " + bad_index + ", line 5 columns 1-4 (h): \"   a\""}},
  };
  for (const auto& c : cases) {
    const common::RunStop stop = stop_of([&] { read(c.path, t); });
    EXPECT_EQ(stop.lines, c.lines) << c.path;
    EXPECT_EQ(stop.exit_status, 1);
  }
}

// A file of another crystal or setting than the x-file's: the parameter furthest apart is
// named, and the reflections are still read (the warning is the x-file's cell-and-matrix one).
TEST(ScaFile, ACellUnlikeTheXFilesDrawsAWarning) {
  ScratchFolder folder;
  const corvan::TestData lysozyme = crystal("P43212", {78.5f, 78.5f, 37.2f, 90, 90, 90});
  const struct {
    const char* cell_line;
    const char* warning;  // %s: the file
  } cases[] = {
      {"    78.500    78.500    37.200    90.000    90.000    90.000 p43212", ""},
      // 0.6 % and 0.9 % apart: the refinements of one crystal differ this much.
      {"    79.000    78.500    37.530    90.000    90.000    90.000 p43212", ""},
      {"    78.500    78.500    45.000    90.000    90.000    90.000 p43212",
       " ***WARNING*** .sca-file %s: unit cell c 45.0 A differs by more than 1 % from the 37.2 A of the "
       "x-file\n"},
      {"    78.500    78.500    37.200    90.000    92.000    90.000 p43212",
       " ***WARNING*** .sca-file %s: unit cell beta 92.0 degrees differs by more than 1 % from the 90.0 "
       "degrees of the x-file\n"},
  };
  for (const auto& c : cases) {
    const std::string path = folder.write(
        "cell.sca", std::string("    1\n -987\n") + c.cell_line + "\n   1   2   3   100.0    10.0\n");
    std::ostringstream warnings;
    EXPECT_EQ(read(path, lysozyme, warnings)->count(), 1) << c.cell_line;
    std::string expected = c.warning;
    if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(warnings.str(), expected) << c.cell_line;
  }
}

// Values no reflection file holds (an exponent squeezed into the eight columns) end the run
// naming the file, line and field, before they reach the scale and B-factor fit.
TEST(ScaFile, ValuesBeyondWhatTheColumnsHoldAreRefused) {
  ScratchFolder folder;
  const corvan::TestData t = triclinic();
  const struct {
    const char* line;
    const char* field;
  } cases[] = {
      {"   1   2   3    1e30    10.0", "columns 13-20 (I+): \"    1e30\""},
      {"   1   2   3   -1e10    10.0", "columns 13-20 (I+): \"   -1e10\""},
      {"   1   2   3   100.0    1e30", "columns 21-28 (sigma of I+): \"    1e30\""},
      {"   1   2   3   100.0    10.0   100.0  1.1e+9", "columns 37-44 (sigma of I-): \"  1.1e+9\""},
  };
  for (const auto& c : cases) {
    const std::string path = folder.write("huge.sca", kHeader + c.line + "\n");
    const common::RunStop stop = stop_of([&] { read(path, t); });
    EXPECT_EQ(stop.exit_status, 1) << c.line;
    EXPECT_EQ(stop.lines, (std::vector<std::string>{"  ERROR IN READING .sca.file",
                                                    " .sca-file " + path + ", line 4 " + c.field +
                                                        " is beyond 1e8 in size, no measurement"}))
        << c.line;
  }
  // The widest whole number the columns hold is a measurement.
  EXPECT_EQ(read(folder.write("wide.sca", kHeader + "   1   2   399999999    10.0\n"), t)->count(), 1);
}

// Every real .sca file reads, one reflection per line with a measured mate, or stops with the
// message of its cell line (w1.sca has no cell in the columns of line 3).
TEST(ScaFile, RealFilesReadOrStopWithTheirMessage) {
  const struct {
    const char* file;
    int reflections;  // lines counted by hand: every line has at least one measured mate
    bool anomalous;
  } cases[] = {
      {"snase-scalepack/snc.hkl", 6569, false},
      {"xrcrystals-lysozyme/output.sca", 5025, false},
      {"mifit-ano/ano.sca", 16917, true},
      {"baz2b-xia2/nt5073v16_xBAZ2BAx8281_scaled.sca", 18787, true},
  };
  const corvan::TestData t = triclinic();
  for (const auto& c : cases) {
    const std::string path = real_file(c.file);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "real data folder absent: " << REAL_DATA_DIR;
    const auto list = read(path, t);
    EXPECT_EQ(list->count(), c.reflections) << c.file;
    int positive_sigma = 0;
    for (int i = 0; i < list->count(); ++i)
      positive_sigma += list->items[static_cast<std::size_t>(i)].sigma > 0.0f;
    // A missing mate no longer enters as a zero: every merged pair has a positive sigma.
    if (c.anomalous) {
      EXPECT_EQ(positive_sigma, list->count()) << c.file;
    }
  }
  const std::string w1 = real_file("pdb-extract-w1/w1.sca");
  const common::RunStop stop = stop_of([&] { read(w1, t); });
  ASSERT_EQ(stop.lines.size(), 3u);
  EXPECT_EQ(stop.lines[0], "  ERROR IN READING .sca.file");
  EXPECT_EQ(stop.lines[1], "  ERROR IN OPENING .sca-file");
}

}  // namespace
