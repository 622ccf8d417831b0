// Radiation-damage file: interpolation over the shells, the decay factor and every fault of the file.
#include "corvan/input/damage_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_stop.hpp"
#include "tests/fixtures/hostile_inputs.hpp"

namespace {

using namespace corvan;

class DamageFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    // One file per test: the tests of this suite may run at the same time.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::filesystem::path path =
        std::filesystem::path(::testing::TempDir()) / ("corvan_damage_" + test + ".dat");
    std::ofstream(path) << text;
    return path.string();
  }

  static common::FixedText<kFileNameLength> name(const std::string& path) {
    common::FixedText<kFileNameLength> field;
    field.assign(path);
    return field;
  }

  // Reads with shell 1 centred on s2 = first_centre and shells `step` apart.
  DamageTable read(const std::string& path, float first_centre = 0.15625f, float step = 0.01f) {
    return read_damage_table(name(path), first_centre - 0.5f * step, step, warnings);
  }

  // The lines of the stop that reading the file ends with.
  std::vector<std::string> stop_lines(const std::string& path) {
    try {
      read(path);
    } catch (const common::RunStop& stop) {
      EXPECT_EQ(stop.exit_status, 1);
      EXPECT_EQ(stop.stream, common::Stream::standard_error);
      return stop.lines;
    }
    ADD_FAILURE() << "the damage file was accepted";
    return {};
  }

  std::ostringstream warnings;
};

float c1(const DamageTable& t, int shell) { return t.coefficients(shell)[kPerSecondColumn]; }
float c2(const DamageTable& t, int shell) { return t.coefficients(shell)[kPerSecondSquaredColumn]; }

TEST_F(DamageFileTest, NoneMeansNoDamageAnywhere) {
  const DamageTable table = read_damage_table(name("none"), 0.007f, 0.01f, warnings);
  for (int j = 1; j <= kShells; ++j) {
    for (float c : table.coefficients(j)) EXPECT_EQ(c, 0.0f);
    EXPECT_EQ(damage_factor(j, 1.0e6f, table), 1.0f);
  }
}

TEST_F(DamageFileTest, RowsInterpolateLinearlyInInverseSquaredResolution) {
  // Rows at 4 A and 2 A: 1/d^2 = 0.0625 and 0.25.
  const DamageTable t = read(write("2 2\n4.0 0.1 0.01\n2.0 0.3 0.05\n"));
  EXPECT_NEAR(c1(t, 1), 0.2f, 1e-6f);  // centre 0.15625, half way
  EXPECT_NEAR(c2(t, 1), 0.03f, 1e-6f);
  // Shell 11 is centred on 0.25625, beyond the last row: the line goes on, it is not clamped.
  EXPECT_NEAR(c1(t, 11), 0.3f + (0.25625f - 0.25f) * (0.2f / 0.1875f), 1e-5f);
  EXPECT_GT(c1(t, 11), 0.3f);
}

TEST_F(DamageFileTest, ThreeRowsUseTheSegmentHoldingTheShell) {
  const DamageTable t = read(write("3 1\n5.0 1.0\n4.0 2.0\n2.0 4.0\n"), 0.05f, 0.01f);
  // 1/25 = 0.04, 1/16 = 0.0625, 1/4 = 0.25; centres 0.05 (first segment) and 0.15 (second).
  EXPECT_NEAR(c1(t, 1), 1.0f + (0.05f - 0.04f) / 0.0225f, 1e-5f);
  EXPECT_NEAR(c1(t, 11), 2.0f + (0.15f - 0.0625f) * 2.0f / 0.1875f, 1e-5f);
}

TEST_F(DamageFileTest, OneRowHoldsForEveryShell) {
  const DamageTable t = read(write("1 2\n3.0 0.002 0.0001\n"));
  for (int j = 1; j <= kShells; ++j) {
    EXPECT_EQ(c1(t, j), 0.002f);
    EXPECT_EQ(c2(t, j), 0.0001f);
  }
}

TEST_F(DamageFileTest, ShellsBelowTheFirstRowDecayAsTheFirstRow) {
  // First row at 2 A (0.25): the shells centred on 0.15625 .. 0.24625 lie below it.
  const DamageTable t = read(write("2 1\n2.0 0.3\n1.5 0.6\n"));
  EXPECT_EQ(c1(t, 1), 0.3f);
  EXPECT_EQ(c1(t, 10), 0.3f);
  EXPECT_GT(c1(t, 11), 0.3f);
}

TEST_F(DamageFileTest, FurtherColumnsAreCarriedAlong) {
  const DamageTable t = read(write("2 4\n4.0 0.1 0.0 7.0 1.0\n2.0 0.3 0.0 9.0 3.0\n"));
  EXPECT_NEAR(t.coefficients(1)[2], 8.0f, 1e-5f);
  EXPECT_NEAR(t.coefficients(1)[3], 2.0f, 1e-5f);
  EXPECT_EQ(t.coefficients(1)[4], 0.0f);
}

TEST_F(DamageFileTest, NoRowsDeclaredMeansNoDamage) {
  const DamageTable t = read(write("0 2\n"));
  for (int j = 1; j <= kShells; ++j) EXPECT_EQ(damage_factor(j, 5000.0f, t), 1.0f);
}

TEST_F(DamageFileTest, FewerRowsThanDeclaredUsesTheRowsFoundAndSaysSo) {
  const std::string path = write("4 1\n4.0 0.1\n2.0 0.3\n");
  const DamageTable t = read(path);
  EXPECT_NEAR(c1(t, 1), 0.2f, 1e-6f);
  EXPECT_EQ(warnings.str(), " damage-file " + path + ": 4 rows declared, 2 found; the rows found are used\n");
}

TEST_F(DamageFileTest, FaultsOfTheFileEndTheRunNamingIt) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;  // "@" stands for the path
  };
  const Case cases[] = {
      {"", {" damage-file @: the file is empty: no row and column counts"}},
      {"2\n",
       {" ERROR IN reading damage contens ",
        " damage-file @ line 1: the row count and the column count are expected"}},
      {"two 2\n",
       {" ERROR IN reading damage contens ",
        " damage-file @ line 1: the row count and the column count must be whole numbers"}},
      {"-1 2\n", {" damage-file @ line 1: the row count and the column count cannot be negative"}},
      {"101 2\n", {" damage-file @ line 1: 101 rows, at most 100 are allowed"}},
      {"2 7\n", {" damage-file @ line 1: 7 coefficient columns, at most 6 are allowed"}},
      {"2 2\n4.0 0.1\n",
       {" ERROR IN reading damage contens ",
        " damage-file @ line 2: a resolution and 2 coefficients are expected, 2 words found"}},
      {"2 1\n4.0 0.1x\n",
       {" ERROR IN reading damage contens ",
        " damage-file @ line 2: coefficient 1 does not read as a number"}},
      // A word longer than a number's 32 characters would be read cut short, another number.
      {"2 1\n4.0 0.100000000000000000000000000000001\n",
       {" ERROR IN reading damage contens ",
        " damage-file @ line 2: coefficient 1 does not read as a number"}},
      {"2 1\nfour 0.1\n",
       {" ERROR IN reading damage contens ",
        " damage-file @ line 2: the resolution does not read as a number"}},
      {"2 1\n0.0 0.1\n", {" damage-file @ line 2: the resolution must be a positive number of angstroms"}},
      {"2 1\n2.0 0.1\n4.0 0.3\n",
       {" damage-file @ line 3: rows must go from low to high resolution (decreasing d)"}},
      {"2 1\n2.0 0.1\n2.0 0.3\n",
       {" damage-file @ line 3: rows must go from low to high resolution (decreasing d)"}},
      {"3 1\n", {" damage-file @: 3 rows declared, none found"}},
      // Each coefficient fits single precision, the line between them does not: 3e38 - (-3e38).
      {"2 1\n4.0 3e38\n2.0 -3e38\n",
       {" ERROR IN reading damage contens ",
        " damage-file @ line 3: coefficient 1 and that of the row before give shell 1 no finite value in "
        "single precision"}},
      {"2 2\n4.0 0.1 -3e38\n2.0 0.3 3e38\n",
       {" ERROR IN reading damage contens ",
        " damage-file @ line 3: coefficient 2 and that of the row before give shell 1 no finite value in "
        "single precision"}},
      // Beyond the last row the line climbs 2e38 per 0.1875 A^-2: at the centre 0.38625 of shell 24
      // it reaches 0.32375 * 2e38 / 0.1875 = 3.45e38, past the largest float (3.40e38); shell 23
      // still holds 3.35e38.
      {"2 1\n4.0 0.0\n2.0 2e38\n",
       {" ERROR IN reading damage contens ",
        " damage-file @ line 3: coefficient 1 and that of the row before give shell 24 no finite value in "
        "single precision"}},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.text);
    std::vector<std::string> expected = c.lines;
    for (std::string& line : expected) {
      const auto at = line.find('@');
      if (at != std::string::npos) line.replace(at, 1, path);
    }
    EXPECT_EQ(stop_lines(path), expected) << "file: " << c.text;
  }
}

TEST_F(DamageFileTest, AFileThatCannotBeOpenedEndsTheRun) {
  const std::string missing =
      (std::filesystem::path(::testing::TempDir()) / "no_such_damage_file.dat").string();
  EXPECT_EQ(stop_lines(missing),
            (std::vector<std::string>{" ERROR IN OPENING - damage-file", " damage-file " + missing}));
  const std::string folder = ::testing::TempDir();
  EXPECT_EQ(stop_lines(folder).front(), " ERROR IN OPENING - damage-file");
}

// Inputs that are no damage table at all, and names the system cannot look up: each ends the
// run with the file's reading or opening message and a line naming it, status 1; none
// throws past the run's stop, none takes more memory than a line of the file.
TEST_F(DamageFileTest, InputsThatAreNoDamageTableEndTheRunNamingTheFile) {
  const std::string folder = ::testing::TempDir();
  // Digits on the endless line: a row count that never ends.
  const auto [zeros, endless, loop, overlong] =
      fixtures::hostile_files(folder, "corvan_damage_", ".dat", '7');
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"NUL bytes, as /dev/zero holds",
       zeros,
       {" ERROR IN reading damage-file",
        " damage-file " + zeros + " line 1: not a text file (it holds a NUL byte)"}},
      {"ten megabytes of digits without a line end: one count, cut to the line length",
       endless,
       {" ERROR IN reading damage contens ",
        " damage-file " + endless + " line 1: the row count and the column count are expected"}},
      {"a link to itself", loop, {" ERROR IN OPENING - damage-file", " damage-file " + loop}},
      {"a name of 300 characters", overlong, {" ERROR IN OPENING - damage-file", " damage-file " + overlong}},
  };
  for (const Case& c : cases) EXPECT_EQ(stop_lines(c.path), c.lines) << c.what;
  std::filesystem::remove(endless);
  std::filesystem::remove(loop);
}

TEST_F(DamageFileTest, ANulByteOnARowIsNoNumberButNoTextAtAll) {
  const std::string path = write("2 1\n4.0 0.1\n2.0" + std::string(1, '\0') + " 0.3\n");
  EXPECT_EQ(
      stop_lines(path),
      (std::vector<std::string>{" ERROR IN reading damage-file",
                                " damage-file " + path + " line 3: not a text file (it holds a NUL byte)"}));
}

TEST_F(DamageFileTest, RowsLongerThanTheLineLengthAreReadFromTheirFirstCharacters) {
  const DamageTable t = read(write("2 1" + std::string(2000, ' ') + "junk\n4.0 0.1\n2.0 0.3" +
                                   std::string(10u << 20, ' ') + "junk\n"));
  EXPECT_NEAR(c1(t, 1), 0.2f, 1e-6f);
}

TEST(DamageFactor, DecaysWithExposureTimeAndItsSquare) {
  DamageTable t;
  t.coefficients(1)[kPerSecondColumn] = 0.001f;
  t.coefficients(1)[kPerSecondSquaredColumn] = 1.0e-6f;
  EXPECT_EQ(damage_factor(1, 0.0f, t), 1.0f);
  // 1000 s: 1.0 + 1.0 = 2.0.
  EXPECT_NEAR(damage_factor(1, 1000.0f, t), std::exp(-2.0f), 1e-7f);
}

TEST(DamageFactor, BurntOutBeyondAnExponentOf6Point9) {
  DamageTable t;
  t.coefficients(1)[kPerSecondColumn] = 1.0f;
  EXPECT_EQ(damage_factor(1, 6.9f, t), std::exp(-6.9f));
  EXPECT_EQ(damage_factor(1, 6.9001f, t), 0.0001f);
  EXPECT_EQ(damage_factor(1, 50.0f, t), 0.0001f);
}

TEST(DamageFactor, NeverAboveOneWhateverTheCoefficients) {
  DamageTable t;
  t.coefficients(1)[kPerSecondColumn] = -0.01f;  // a fall extrapolated below zero
  t.coefficients(2)[kPerSecondColumn] = 0.01f;
  t.coefficients(2)[kPerSecondSquaredColumn] = -1.0e-4f;  // the square wins later on
  for (float seconds : {0.0f, 10.0f, 100.0f, 1000.0f, 1.0e5f}) {
    EXPECT_LE(damage_factor(1, seconds, t), 1.0f) << seconds;
    EXPECT_LE(damage_factor(2, seconds, t), 1.0f) << seconds;
  }
  EXPECT_LT(damage_factor(2, 10.0f, t), 1.0f);
}

TEST(DamageFactor, CoefficientsThatOverflowEachOtherStillGiveAFactor) {
  // 3e38 per second against -3e38 per second squared: both terms overflow single precision
  // beyond 1.2 s, with opposite signs. The exponent 3e38 (t - t^2) is huge and positive below
  // 1 s, zero at 1 s and huge and negative beyond: burnt out, then no damage, never NaN.
  DamageTable t;
  t.coefficients(1)[kPerSecondColumn] = 3.0e38f;
  t.coefficients(1)[kPerSecondSquaredColumn] = -3.0e38f;
  EXPECT_EQ(damage_factor(1, 0.5f, t), 0.0001f);
  EXPECT_EQ(damage_factor(1, 1.0f, t), 1.0f);
  EXPECT_EQ(damage_factor(1, 2.0f, t), 1.0f);
  EXPECT_EQ(damage_factor(1, 1000.0f, t), 1.0f);
  // The other way round the crystal burns out at once.
  t.coefficients(1)[kPerSecondColumn] = -3.0e38f;
  t.coefficients(1)[kPerSecondSquaredColumn] = 3.0e38f;
  EXPECT_EQ(damage_factor(1, 2.0f, t), 0.0001f);
  EXPECT_EQ(damage_factor(1, 1000.0f, t), 0.0001f);
}

}  // namespace
