// Space-group bridge: asymmetric unit and Bijvoet numbering, zones, absences, setup and the reciprocal basis.
#include "corvan/symmetry/space_group.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/run_stop.hpp"
#include "tests/corvan/run_test_support.hpp"

namespace {

using corvan::SpaceGroupSymmetry;
using run_test::stop_of;

// Sets (or unsets) an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  // Copies any old value into a std::string before calling setenv, since the pointer getenv
  // returns may not stay valid afterwards; a null value unsets the variable for the test's scope.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Restores exactly what was there at construction: a variable that was unset stays unset, even
  // if the library set it during the test.
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Empty when the variable was unset at construction, which differs from being set to an empty
  // string.
  std::optional<std::string> old_;
};

// operators counts centring translations and primitive does not, so C2221 has 8 against 4, H3 has
// 9 against 3 from its three lattice points, and F432 has 96, which is 24 times 4.
TEST(SpaceGroupSymmetry, OperatorCountsAndLaueGroupsOfKnownGroups) {
  struct Case {
    const char* name;
    int operators, primitive, laue;
  } cases[] = {
      {"P1", 1, 1, 3},    {"P2", 2, 2, 4},  {"P212121", 4, 4, 6}, {"C2221", 8, 4, 6},
      {"P41", 4, 4, 7},   {"I41", 8, 4, 7}, {"H3", 9, 3, 9},      {"R3", 3, 3, 9},
      {"H32", 18, 6, 11}, {"P6", 6, 6, 12}, {"F432", 96, 24, 15},
  };
  for (const auto& c : cases) {
    const SpaceGroupSymmetry g(c.name);
    EXPECT_EQ(g.operator_count(), c.operators) << c.name;
    EXPECT_EQ(g.primitive_operator_count(), c.primitive) << c.name;
    EXPECT_EQ(g.laue_group_code(), c.laue) << c.name;
  }
  EXPECT_EQ(SpaceGroupSymmetry("P41").laue_group(), "4/m");
  EXPECT_EQ(SpaceGroupSymmetry("P41").point_group(), "PG4");
}

TEST(SpaceGroupSymmetry, NamesReadWhateverTheCaseAndBlanks) {
  // Case and blanks are ignored on input, and the name comes back in its spaced form.
  for (const char* name : {"p41", "P 41", " P41 ", "p 4 1"})
    EXPECT_EQ(SpaceGroupSymmetry(name).name(), "P 41") << name;
  EXPECT_EQ(SpaceGroupSymmetry("P 21 21 21").name(), SpaceGroupSymmetry("P212121").name());
}

// In P41 (point group 4) the equivalents of (h, k, l) are (h, k, l), (-k, h, l), (-h, -k, l),
// (k, -h, l); Friedel's law adds their negatives. All eight share one representative; the
// proper equivalents get odd operation numbers and the Friedel mates even ones.
TEST(SpaceGroupSymmetry, EquivalentsShareOneRepresentativeWithBijvoetParity) {
  const SpaceGroupSymmetry g("P41");
  const int h = 3, k = 1, l = 5;
  const std::vector<std::array<int, 3>> proper = {{h, k, l}, {-k, h, l}, {-h, -k, l}, {k, -h, l}};
  const auto rep = g.asu_representative(h, k, l);
  // The representative maps onto itself, so it is reached by operation 1.
  const auto again = g.asu_representative(rep.h, rep.k, rep.l);
  EXPECT_EQ((std::array<int, 3>{again.h, again.k, again.l}), (std::array<int, 3>{rep.h, rep.k, rep.l}));
  EXPECT_EQ(again.isym, 1);
  for (const auto& e : proper) {
    const auto plus = g.asu_representative(e[0], e[1], e[2]);
    const auto minus = g.asu_representative(-e[0], -e[1], -e[2]);
    EXPECT_EQ((std::array<int, 3>{plus.h, plus.k, plus.l}), (std::array<int, 3>{rep.h, rep.k, rep.l}));
    EXPECT_EQ((std::array<int, 3>{minus.h, minus.k, minus.l}), (std::array<int, 3>{rep.h, rep.k, rep.l}));
    // Odd isym marks a proper equivalent and even isym its Friedel mate, as the comment above the
    // test says.
    EXPECT_EQ(plus.isym % 2, 1);
    EXPECT_EQ(minus.isym % 2, 0);
  }
}

TEST(SpaceGroupSymmetry, AbsencesFollowScrewAxesAndCentring) {
  const SpaceGroupSymmetry p41("P41");
  // The 41 screw along c removes 00l unless l is a multiple of 4, so l = 4 and 8 stay present and
  // the other six are absent.
  for (int l = 1; l <= 8; ++l) EXPECT_EQ(p41.is_absent(0, 0, l), l % 4 != 0) << "00" << l;
  EXPECT_FALSE(p41.is_absent(1, 0, 0));
  EXPECT_FALSE(p41.is_absent(1, 2, 3));

  const SpaceGroupSymmetry p212121("P 21 21 21");
  // Each 21 axis removes the odd reflections on its own axis only: 300 and 050 go, while 400 and
  // general 310 stay.
  EXPECT_TRUE(p212121.is_absent(3, 0, 0));
  EXPECT_FALSE(p212121.is_absent(4, 0, 0));
  EXPECT_TRUE(p212121.is_absent(0, 5, 0));
  EXPECT_FALSE(p212121.is_absent(3, 1, 0));

  const SpaceGroupSymmetry c2221("C2221");  // C centring: h + k odd is absent everywhere
  EXPECT_TRUE(c2221.is_absent(1, 2, 3));
  EXPECT_FALSE(c2221.is_absent(1, 1, 3));
}

TEST(SpaceGroupSymmetry, CentricZonesAndEpsilon) {
  const SpaceGroupSymmetry p41("P41");
  EXPECT_TRUE(p41.is_centric(2, 1, 0));  // hk0: the fourfold's plane
  EXPECT_FALSE(p41.is_centric(2, 1, 3));
  EXPECT_EQ(p41.epsilon(0, 0, 4), 4);  // on the fourfold every operation fixes it
  EXPECT_EQ(p41.epsilon(2, 1, 3), 1);

  const SpaceGroupSymmetry p212121("P212121");
  EXPECT_TRUE(p212121.is_centric(0, 2, 3));
  EXPECT_TRUE(p212121.is_centric(2, 0, 3));
  EXPECT_TRUE(p212121.is_centric(2, 3, 0));
  EXPECT_FALSE(p212121.is_centric(1, 2, 3));
  // 400 lies on the twofold along a, so the identity and that twofold both fix it, giving 2.
  EXPECT_EQ(p212121.epsilon(4, 0, 0), 2);

  // The centring translation fixes every reflection, so it counts in epsilon.
  EXPECT_EQ(SpaceGroupSymmetry("C2").epsilon(1, 1, 3), 2);
  // A general reflection in F432 is fixed by no rotation but the identity, so the four centring
  // translations give epsilon 4.
  EXPECT_EQ(SpaceGroupSymmetry("F432").epsilon(1, 3, 5), 4);
}

TEST(SpaceGroupSymmetry, UnknownNamesStopTheRunWithOneLineNamingThem) {
  for (const char* name : {"XYZ", "P41extra", "", "   ", "41"}) {
    testing::internal::CaptureStdout();
    // stop_of runs the constructor and records how the run stopped, with its status, stream and
    // printed lines.
    const auto stop = stop_of([&] { SpaceGroupSymmetry g(name); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the library must not chatter: " << name;
    EXPECT_EQ(stop.exit_status, 1);
    EXPECT_EQ(stop.stream, common::Stream::standard_error);
    ASSERT_EQ(stop.lines.size(), 1u);
    std::string shown(name);
    // A name of only blanks is expected to appear quoted as an empty string, so the expected text
    // is built from the cleared name.
    if (shown.find_first_not_of(' ') == std::string::npos) shown.clear();
    EXPECT_NE(stop.lines[0].find("\"" + shown + "\""), std::string::npos) << stop.lines[0];
    EXPECT_NE(stop.lines[0].find("is not in the CCP4 symmetry data file"), std::string::npos)
        << stop.lines[0];
  }
}

// Lookup order: SYMINFO if set, else CLIBD joined with syminfo.lib, else the installed file. Each
// block's ScopedVariable objects put the environment back when the block ends.
TEST(SymmetryDataFile, LibraryVariablesComeFirstThenTheInstalledFile) {
  {
    ScopedVariable syminfo("SYMINFO", "/nonexistent/syminfo.lib");
    const auto stop = stop_of([] { SpaceGroupSymmetry g("P41"); });
    EXPECT_EQ(stop.exit_status, 1);
    ASSERT_EQ(stop.lines.size(), 1u);
    // Compared verbatim, leading blank and asterisks included.
    EXPECT_EQ(stop.lines[0], " *** cannot read the CCP4 symmetry data file /nonexistent/syminfo.lib");
  }
  {
    ScopedVariable syminfo("SYMINFO", nullptr);
    ScopedVariable clibd("CLIBD", "/nonexistent");
    // With CLIBD set, the path is built from it even though that folder does not exist.
    EXPECT_EQ(corvan::symmetry_data_file(), "/nonexistent/syminfo.lib");
  }
  {
    ScopedVariable syminfo("SYMINFO", nullptr);
    ScopedVariable clibd("CLIBD", nullptr);
    EXPECT_EQ(SpaceGroupSymmetry("P41").operator_count(), 4);  // a fresh machine: nothing set
    EXPECT_EQ(corvan::symmetry_data_file(), corvan::installed_symmetry_data_file());
    // After falling back to the installed file, the library has exported SYMINFO pointing at it.
    EXPECT_STREQ(std::getenv("SYMINFO"), corvan::installed_symmetry_data_file().c_str());
  }
  {
    ScopedVariable syminfo("SYMINFO", "");  // set but empty counts as unset
    ScopedVariable clibd("CLIBD", nullptr);
    // An empty SYMINFO with no CLIBD still reaches the installed file, as P1 loads.
    EXPECT_EQ(SpaceGroupSymmetry("P1").operator_count(), 1);
  }
}

// One row per call of setup_space_group: the name typed in, the cell, and the name, lattice factor
// and crystal class expected back.
struct SetupCase {
  const char* name;
  std::array<float, 6> cell;
  const char* written_back;
  float lattice_factor;
  std::int32_t crystal_class;
};

TEST(SetupSpaceGroup, LatticeLetterFactorAndCrystalClass) {
  // The lattice factor is the number of lattice points: 2 for C and I, 3 for H, 4 for F. An R name
  // with a hexagonal cell comes back as H with factor 3, while with a rhombohedral cell it stays
  // R. Among the monoclinic cases, the class sign follows whether beta is 90.
  const SetupCase cases[] = {
      {"r3", {50, 50, 50, 80, 80, 80}, "R3", 1.0f, 2},
      {"r3", {50, 50, 120, 90, 90, 120}, "H3", 3.0f, 2},
      {"R32", {50, 50, 120, 90, 90, 120}, "H32", 3.0f, 2},
      {"P 21 21 21", {40, 50, 60, 90, 90, 90}, "P 21 21 21", 1.0f, 3},
      {"p41", {48.458f, 48.458f, 63.389f, 90, 90, 90}, "P41", 1.0f, 2},
      {"c2", {100, 40, 60, 90, 90, 90}, "C2", 2.0f, -4},     // monoclinic, beta exactly 90
      {"C2", {100, 40, 60, 90, 105.5f, 90}, "C2", 2.0f, 4},  // monoclinic, beta oblique
      {"i41", {50, 50, 80, 90, 90, 90}, "I41", 2.0f, 2},
      {"f432", {150, 150, 150, 90, 90, 90}, "F432", 4.0f, 1},
      {"P1", {30, 40, 50, 80, 85, 95}, "P1", 1.0f, 6},
      {"P21/c", {10, 12, 14, 90, 100, 90}, "P21/c", 1.0f, 4},  // the glide letter is no centring
  };
  for (const auto& c : cases) {
    common::FixedText<10> name;
    name.assign(c.name);
    // Values that no row expects, so each check shows the call wrote both outputs.
    std::int32_t crystal_class = 99;
    float factor = 0;
    corvan::setup_space_group(name, c.cell, crystal_class, factor);
    // setup_space_group rewrites the name in place.
    EXPECT_EQ(name.str(), c.written_back) << c.name;
    EXPECT_EQ(factor, c.lattice_factor) << c.name;
    EXPECT_EQ(crystal_class, c.crystal_class) << c.name;
  }
}

TEST(SetupSpaceGroup, RhombohedralNameWithAnUnfittingCellStops) {
  const std::array<float, 6> orthogonal{40, 50, 60, 90, 90, 90};
  const std::array<float, 6> rhombohedral{50, 50, 50, 80, 80, 80};
  // An R name with a cell that is not rhombohedral, and an explicit hexagonal R3:H with a
  // rhombohedral cell, both stop with this exact line.
  for (auto [name, cell] : {std::pair{"R3", orthogonal}, std::pair{"R3:H", rhombohedral}}) {
    common::FixedText<10> group;
    group.assign(name);
    std::int32_t crystal_class = 0;
    float factor = 0;
    const auto stop = stop_of([&] { corvan::setup_space_group(group, cell, crystal_class, factor); });
    EXPECT_EQ(stop.exit_status, 1) << name;
    EXPECT_EQ(stop.lines, std::vector<std::string>{"  Unknown SPACE GROOP !!!!"}) << name;
  }
}

TEST(SetupSpaceGroup, UnknownNameStopsWithStatusOne) {
  common::FixedText<10> group;
  group.assign("Q99");
  std::int32_t crystal_class = 0;
  float factor = 0;
  const auto stop = stop_of([&] {
    corvan::setup_space_group(group, {40, 50, 60, 90, 90, 90}, crystal_class, factor);
  });
  EXPECT_EQ(stop.exit_status, 1);
  ASSERT_EQ(stop.lines.size(), 1u);
  // The unknown name is quoted in the one message line.
  EXPECT_NE(stop.lines[0].find("\"Q99\""), std::string::npos);
}

// |B h|^2 must equal h' G* h with G* the inverse of the real-space metric tensor.
double inverse_metric_s2(const std::array<double, 6>& cell, const std::array<int, 3>& hkl) {
  // Cell angles come in degrees and are turned into radians here.
  const double d2r = M_PI / 180.0;
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(cell[3] * d2r), cb = std::cos(cell[4] * d2r), cg = std::cos(cell[5] * d2r);
  // Real-space metric tensor, g_ij = a_i · a_j, built from lengths and cosines.
  const double g[3][3] = {
      {a * a, a * b * cg, a * c * cb}, {a * b * cg, b * b, b * c * ca}, {a * c * cb, b * c * ca, c * c}};
  // Inverse of the symmetric 3 x 3 metric by cofactors.
  const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                     g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                     g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
  double inv[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The cyclic indices give each cofactor its sign without a separate factor. For i = j = 0
      // they pick g11 g22 − g12 g21. The transpose that the adjugate needs is taken by swapping i
      // and j, which makes no difference for a symmetric g.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      inv[i][j] = (g[r0][c0] * g[r1][c1] - g[r0][c1] * g[r1][c0]) / det;
    }
  double s2 = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s2 += hkl[i] * inv[i][j] * hkl[j];
  return s2;
}

TEST(ReciprocalBasis, SquaredLengthIsOneOverDSquaredForEveryCell) {
  const std::array<double, 6> cells[] = {{40, 50, 60, 90, 90, 90},
                                         {50, 50, 120, 90, 90, 120},
                                         {100, 40, 60, 90, 105.5, 90},
                                         {30, 40, 50, 80, 85, 95}};
  const std::array<int, 3> reflections[] = {{1, 0, 0}, {0, 1, 0},  {0, 0, 1},
                                            {1, 1, 0}, {2, -3, 4}, {-5, 1, -2}};
  const double d2r = M_PI / 180.0;
  for (const auto& cell : cells) {
    // reciprocal_basis_from_cell takes floats and angles in radians, so the degrees are converted
    // and narrowed here.
    const corvan::Matrix3 b =
        corvan::reciprocal_basis_from_cell(float(cell[0]), float(cell[1]), float(cell[2]),
                                           float(cell[3] * d2r), float(cell[4] * d2r), float(cell[5] * d2r));
    // A zero lower triangle means the third row holds only c* along z, whose length is 1/c.
    EXPECT_EQ(b(1, 0), 0.0f);  // upper triangular: a* along x, c along z
    EXPECT_EQ(b(2, 0), 0.0f);
    EXPECT_EQ(b(2, 1), 0.0f);
    EXPECT_FLOAT_EQ(b(2, 2), float(1.0 / cell[2]));
    for (const auto& hkl : reflections) {
      double s2 = 0;
      for (int row = 0; row < 3; ++row) {
        double x = 0;
        for (int col = 0; col < 3; ++col) x += b(row, col) * hkl[col];
        s2 += x * x;
      }
      // The tolerance is relative to s2, since the basis is in float while the reference is in
      // double.
      EXPECT_NEAR(s2, inverse_metric_s2(cell, hkl), 1e-5 * s2)
          << cell[0] << " " << hkl[0] << hkl[1] << hkl[2];
    }
  }
  // Hexagonal by hand: 1/d^2 = 4/3 (h^2 + hk + k^2)/a^2 + l^2/c^2; (1,1,0) gives 4/a^2.
  const auto hex =
      corvan::reciprocal_basis_from_cell(50, 50, 120, float(90 * d2r), float(90 * d2r), float(120 * d2r));
  // B(1,1,0) is the sum of the first two columns. Its z part is zero because the lower triangle is
  // zero, so x² + y² is the whole length: 4/50², or 4/2500.
  const float x = hex(0, 0) + hex(0, 1), y = hex(1, 0) + hex(1, 1);
  EXPECT_NEAR(x * x + y * y, 4.0f / 2500.0f, 1e-8f);
}

}  // namespace
