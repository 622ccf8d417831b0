// The DIALS reflection-table reader: tables packed inline (good, damaged, cut) and DIALS' own integrated
// table.
#include "corvan/input/dials_reflections.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/run_stop.hpp"
#include "tests/fixtures/scratch_folder.hpp"
#include "tools/exposure/dials_files.hpp"

namespace {

const std::string kRealData = REAL_DATA_DIR;

// The generator's table writer, with the identifier "abc".
using Column = exposure::DialsColumn;

template <class T>
std::string le_bytes(const std::vector<T>& values) {
  return exposure::little_endian_bytes(values);
}

std::string packed_table(std::uint64_t rows, const std::vector<Column>& columns,
                         const char* tag = "dials::af::reflection_table") {
  return exposure::packed_dials_table(rows, columns, "abc", tag);
}

// Two reflections: (1,-2,3) integrated by profile fitting, (0,0,4) by summation only.
std::vector<Column> two_rows() {
  return {{"miller_index", "cctbx::miller::index<>", 2, le_bytes<std::int32_t>({1, -2, 3, 0, 0, 4})},
          {"flags", "std::size_t", 2,
           le_bytes<std::uint64_t>(
               {corvan::kDialsIntegratedSum | corvan::kDialsIntegratedPrf, corvan::kDialsIntegratedSum})},
          {"intensity.sum.value", "double", 2, le_bytes<double>({150.5, -3.25})},
          {"intensity.sum.variance", "double", 2, le_bytes<double>({160.0, 9.0})},
          {"intensity.prf.value", "double", 2, le_bytes<double>({148.0, 0.0})},
          {"intensity.prf.variance", "double", 2, le_bytes<double>({150.0, 0.0})},
          {"lp", "double", 2, le_bytes<double>({0.5, 0.25})},
          {"xyzcal.px", "vec3<double>", 2, le_bytes<double>({10.5, 20.5, 1.5, 100.25, 200.75, 2.5})},
          {"id", "int", 2, le_bytes<std::int32_t>({0, 0})}};
}

TEST(DialsReflections, ReadsTheColumnsOfATablePackedByHand) {
  fixtures::ScratchFolder folder;
  const std::string path = folder.write("two.refl", packed_table(2, two_rows()));
  const corvan::DialsReflectionTable t = corvan::read_dials_reflections(path);
  EXPECT_EQ(t.rows, 2u);
  ASSERT_EQ(t.identifiers.size(), 1u);
  EXPECT_EQ(t.identifiers.at(0), "abc");
  EXPECT_EQ(t.miller_index[0], (corvan::DialsMillerIndex{1, -2, 3}));
  EXPECT_EQ(t.miller_index[1], (corvan::DialsMillerIndex{0, 0, 4}));
  EXPECT_EQ(t.intensity_sum[1], -3.25);
  EXPECT_EQ(t.variance_sum[0], 160.0);
  ASSERT_TRUE(t.intensity_prf.has_value());
  EXPECT_EQ((*t.intensity_prf)[0], 148.0);
  EXPECT_EQ((*t.lp)[1], 0.25);
  EXPECT_EQ((*t.xyzcal_px)[1], (corvan::DialsPixelPosition{100.25, 200.75, 2.5}));
  EXPECT_EQ(t.flags[1], corvan::kDialsIntegratedSum);
  EXPECT_FALSE(t.partiality.has_value());
  EXPECT_FALSE(t.background_mean.has_value());
}

TEST(DialsReflections, RefusesDamagedTablesNamingTheColumn) {
  fixtures::ScratchFolder folder;
  const std::string good = packed_table(2, two_rows());
  std::vector<Column> short_column = two_rows();
  short_column[2] = {"intensity.sum.value", "double", 1, le_bytes<double>({150.5})};
  std::vector<Column> short_bytes = two_rows();
  short_bytes[3].bytes.pop_back();
  std::vector<Column> wrong_type = two_rows();
  wrong_type[6].type = "float";
  std::vector<Column> no_intensity = two_rows();
  no_intensity.erase(no_intensity.begin() + 2);
  // A shoebox from the lowest image number to the highest spans more images than an int holds.
  std::vector<Column> endless_shoebox = two_rows();
  endless_shoebox.push_back(
      {"bbox", "int6", 2,
       le_bytes<std::int32_t>({0, 5, 0, 5, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max(), 0, 5, 0, 5, 1, 3})});
  std::vector<Column> value_without_variance = two_rows();
  value_without_variance.erase(value_without_variance.begin() + 5);
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  const Case cases[] = {
      {"cut in its columns", good.substr(0, good.size() - 20), "is cut short"},
      {"cut in its header", good.substr(0, 10), "is cut short"},
      {"empty", "", "is cut short"},
      {"text", "not a table at all\n", "no DIALS reflection table"},
      {"another tag", packed_table(2, two_rows(), "dials::af::shoebox"), "is no DIALS reflection table"},
      {"trailing bytes", good + "xyz", "3 more bytes after its table"},
      {"column of another length", packed_table(2, short_column),
       "intensity.sum.value: has 1 rows, the table 2"},
      {"bytes short of the rows", packed_table(2, short_bytes), "intensity.sum.variance: holds 15 bytes"},
      {"column of another type", packed_table(2, wrong_type), "lp: holds float, double is expected"},
      {"no intensities", packed_table(2, no_intensity), "intensity.sum.value: is missing"},
      {"value without variance", packed_table(2, value_without_variance),
       "intensity.prf: has a value column"},
      {"shoebox over every image number", packed_table(2, endless_shoebox),
       "bbox: row 0 spans 4294967295 images"},
  };
  for (const Case& c : cases) {
    const std::string path = folder.write("damaged.refl", c.bytes);
    try {
      corvan::read_dials_reflections(path);
      ADD_FAILURE() << c.name << ": read without complaint";
    } catch (const common::RunStop& stop) {
      EXPECT_EQ(stop.exit_status, 1) << c.name;
      ASSERT_EQ(stop.lines.size(), 1u) << c.name;
      EXPECT_NE(stop.lines[0].find(path), std::string::npos) << c.name << ": " << stop.lines[0];
      EXPECT_NE(stop.lines[0].find(c.says), std::string::npos) << c.name << ": " << stop.lines[0];
    }
  }
}

// The generator's table read back: each row's d is the one its indices give in the recipe's
// tetragonal cell, 1/d^2 = (h^2 + k^2) / a^2 + l^2 / c^2, and its shoebox spans two images.
TEST(DialsReflections, GeneratedTableReadsBackRowByRow) {
  fixtures::ScratchFolder folder;
  const exposure::DialsRecipe recipe;
  constexpr std::uint64_t kRows = 50;
  const std::string path = folder.write("generated.refl", exposure::dials_reflection_table(recipe, kRows));
  const corvan::DialsReflectionTable t = corvan::read_dials_reflections(path);
  ASSERT_EQ(t.rows, kRows);
  EXPECT_EQ(t.identifiers.at(0), recipe.identifier);
  ASSERT_TRUE(t.d && t.xyzcal_px && t.images_spanned && t.id);
  ASSERT_EQ(t.miller_index.size(), kRows);
  for (std::size_t row = 0; row < kRows; ++row) {
    const auto [h, k, l] = t.miller_index[row];
    const double s2 =
        (h * h + k * k) / (recipe.cell_a * recipe.cell_a) + l * l / (recipe.cell_c * recipe.cell_c);
    EXPECT_NEAR((*t.d)[row], 1.0 / std::sqrt(s2), 1e-12) << row;
    EXPECT_EQ((*t.images_spanned)[row], 2) << row;
    EXPECT_EQ((*t.id)[row], 0) << row;
    EXPECT_EQ((*t.xyzcal_px)[row][2],
              static_cast<double>(row % static_cast<std::size_t>(recipe.images)) + 0.5)
        << row;
  }
}

// DIALS' own table: 2269 rows, 1679 integrated by summation and 1657 by profile fitting.
TEST(DialsReflectionsReal, CentroidTableHoldsItsIntegratedReflections) {
  const std::string path = kRealData + "/dials-centroid/integrated.refl";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "real data folder absent: " << path;
  const corvan::DialsReflectionTable t = corvan::read_dials_reflections(path);
  EXPECT_EQ(t.rows, 2269u);
  EXPECT_TRUE(t.identifiers.empty());
  int summed = 0, fitted = 0;
  for (std::uint64_t f : t.flags) {
    summed += (f & corvan::kDialsIntegratedSum) != 0;
    fitted += (f & corvan::kDialsIntegratedPrf) != 0;
  }
  EXPECT_EQ(summed, 1679);
  EXPECT_EQ(fitted, 1657);
  ASSERT_TRUE(t.background_mean && t.lp && t.partiality && t.d && t.xyzcal_px);
  // lp is the factor that corrects, not the one the image holds: 1 / (L P), with the inverse
  // Lorentz factor at most sin(2 theta) and the polarisation factor P at least cos^2(2 theta).
  // It falls to 0 at low angle, where the raw intensity is enhanced by L = 1 / sin(2 theta), so
  // the true intensity is the raw one times lp (0.9795 A, the experiment's wavelength).
  constexpr double kWavelength = 0.9795;
  for (std::size_t row = 0; row < t.rows; ++row) {
    if (!(t.flags[row] & (corvan::kDialsIntegratedSum | corvan::kDialsIntegratedPrf))) continue;
    const double two_theta = 2.0 * std::asin(kWavelength / (2.0 * (*t.d)[row]));
    const double c = std::cos(two_theta);
    EXPECT_LE((*t.lp)[row], std::sin(two_theta) / (c * c) + 1e-9) << row;
    EXPECT_GT((*t.lp)[row], 0.0) << row;
  }
}

// The l-cysteine table's identifiers map experiment 0 to the experiment list's identifier.
TEST(DialsReflectionsReal, LCysteineTableNamesItsExperiment) {
  const std::string path = kRealData + "/dials-lcyst/11_integrated.refl";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "real data folder absent: " << path;
  const corvan::DialsReflectionTable t = corvan::read_dials_reflections(path);
  ASSERT_EQ(t.identifiers.size(), 1u);
  EXPECT_EQ(t.identifiers.at(0), "0812526a-eca7-467f-b271-26cb05ff56f4");
  EXPECT_EQ(t.rows, 92u);
}

}  // namespace
