// Maximal oscillation width: lattice centring of the neighbour search, the spindle rotation, the
// limits of the search and how the width answers to the spot, the detector and the crystal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "corvan/symmetry/ewald_geometry.hpp"
#include "corvan/coverage/oscillation_width.hpp"
#include "corvan/coverage/phimax_plot.hpp"
#include "tests/fixtures/test_crystal.hpp"

namespace {

using namespace corvan;
using namespace corvan::testing;

constexpr float kCeilingMargin = 1e-5f;

// Reflection conditions of the centred lattices, written independently of the neighbour test.
bool reflection_exists(char letter, int h, int k, int l) {
  const auto even = [](int n) { return n % 2 == 0; };
  switch (letter) {
    case 'A':
      return even(k + l);
    case 'B':
      return even(h + l);
    case 'C':
      return even(h + k);
    case 'I':
      return even(h + k + l);
    case 'F':
      return (even(h) && even(k) && even(l)) || (!even(h) && !even(k) && !even(l));
    case 'H':
      return (-h + k + l) % 3 == 0;  // obverse setting on hexagonal axes
    default:
      return true;  // P, and R on rhombohedral axes
  }
}

TEST(LatticeVectorAllowed, CentringExamples) {
  EXPECT_TRUE(lattice_vector_allowed('F', 2, 0, 0));
  EXPECT_TRUE(lattice_vector_allowed('F', 1, 1, 1));
  EXPECT_FALSE(lattice_vector_allowed('F', 1, 1, 0));
  EXPECT_TRUE(lattice_vector_allowed('I', 1, 1, 0));
  EXPECT_FALSE(lattice_vector_allowed('I', 1, 0, 0));
  EXPECT_TRUE(lattice_vector_allowed('H', 1, 1, 0));   // -1 + 1 + 0 = 0
  EXPECT_FALSE(lattice_vector_allowed('H', 1, 2, 0));  // the old h + k test would allow it
  EXPECT_TRUE(lattice_vector_allowed('R', 1, 0, 0));
  EXPECT_TRUE(lattice_vector_allowed('P', 1, 0, 0));
}

// A difference is allowed exactly when a reflection and its neighbour both survive the centring absences.
TEST(LatticeVectorAllowed, JoinsPresentReflectionsOnlyToPresentOnes) {
  for (char letter : {'P', 'A', 'B', 'C', 'I', 'F', 'H', 'R'}) {
    for (int h = -3; h <= 3; ++h)
      for (int k = -3; k <= 3; ++k)
        for (int l = -3; l <= 3; ++l) {
          if (!reflection_exists(letter, h, k, l)) continue;
          for (int dh = -3; dh <= 3; ++dh)
            for (int dk = -3; dk <= 3; ++dk)
              for (int dl = -3; dl <= 3; ++dl) {
                ASSERT_EQ(lattice_vector_allowed(letter, dh, dk, dl),
                          reflection_exists(letter, h + dh, k + dk, l + dl))
                    << letter << " from " << h << k << l << " by " << dh << dk << dl;
              }
        }
  }
}

TEST(RotateOrientation, TurnsAboutTheSpindleAsTheEwaldCrossingsAssume) {
  const TestData t = crystal("P1", {61.0f, 72.0f, 83.0f, 80.0f, 95.0f, 105.0f});
  const float lambda = 1.0f;
  for (int h : {-7, 3, 11})
    for (int k : {-5, 2})
      for (int l : {4, -9}) {
        const common::Vec3f hkl{static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)};
        const Vector3 v = common::multiply(t.orientation, hkl);
        const EwaldCrossing c = rotation_angles(v, lambda);
        ASSERT_TRUE(c.reachable);
        const float s2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        for (float phi : {c.phi1, c.phi2}) {
          const Matrix3 m = rotate_orientation(phi, t.orientation);
          const float y = common::multiply(m, hkl)[1];
          const float z = common::multiply(m, hkl)[2];
          EXPECT_NEAR(y, v[1], 1e-6f);                 // the spindle component stays
          EXPECT_NEAR(z, -lambda * s2 / 2.0f, 2e-5f);  // and the point lies on the sphere
        }
      }
}

struct WidthFixture : ::testing::Test {
  RunParameters params = beamline(1.5f);
  ExperimentRecord det = detector();
  std::unique_ptr<PlanResult> plan = plan_for(params);
  TestData big = crystal("P1", {180.0f, 210.0f, 240.0f, 88.0f, 97.0f, 93.0f}, 0.2f);

  ShellWidths widths(const TestData& t, float phi, float distance, int n = kShells) const {
    return overlap_width(phi, t, plan->grid, params, det, n, distance);
  }
  float ceiling(const TestData& t) const { return 3.0f - t.mosaicity; }
};

TEST_F(WidthFixture, NeighboursBeyondThreeDegreesLeaveTheCeilingLessTheMosaicity) {
  // A 9 A cell: at 1.5 A its neighbours lie at least 9.5 degrees of arc apart.
  const TestData small = crystal("P1", {9.0f, 9.5f, 10.0f, 90.0f, 90.0f, 90.0f}, 0.45f);
  for (float phi : {0.0f, 37.0f, 123.0f}) {
    const ShellWidths w = widths(small, phi, 1500.0f);
    for (int i = 0; i < kShells; ++i) EXPECT_NEAR(w[i], 3.0f - 0.45f, kCeilingMargin) << "shell " << i + 1;
  }
}

TEST_F(WidthFixture, LargeCellsOverlapBelowTheCeilingAndMosaicitySubtracts) {
  const ShellWidths w = widths(big, 30.0f, 800.0f);
  EXPECT_LT(*std::min_element(w.begin(), w.end()), ceiling(big) - 0.5f);
  TestData mosaic = big;
  mosaic.mosaicity = 0.7f;
  const ShellWidths wm = widths(mosaic, 30.0f, 800.0f);
  for (int i = 0; i < kShells; ++i) {
    EXPECT_LE(w[i], ceiling(big) + kCeilingMargin);
    EXPECT_NEAR(wm[i], w[i] - 0.5f, 1e-5f);
  }
}

TEST_F(WidthFixture, EqualSpotAxesMakeTheSpotAngleIrrelevant) {
  params.spot_axis_1 = params.spot_axis_2 = 0.25f;
  params.spot_angle = 0.0f;
  const ShellWidths w0 = widths(big, 55.0f, 900.0f);
  for (float angle : {30.0f, 77.0f, 140.0f}) {
    params.spot_angle = angle;
    const ShellWidths w = widths(big, 55.0f, 900.0f);
    for (int i = 0; i < kShells; ++i) EXPECT_NEAR(w[i], w0[i], 1e-4f) << "angle " << angle;
  }
}

TEST_F(WidthFixture, AnEllipseDescribedFromItsOtherAxisGivesTheSameWidths) {
  const ShellWidths w = widths(big, 12.0f, 900.0f);
  std::swap(params.spot_axis_1, params.spot_axis_2);
  params.spot_angle += 90.0f;
  const ShellWidths turned = widths(big, 12.0f, 900.0f);
  for (int i = 0; i < kShells; ++i) EXPECT_NEAR(turned[i], w[i], 1e-4f);
}

TEST_F(WidthFixture, CircularSpotsRepeatAfterHalfATurn) {
  // A lattice holds u and -u; turned by 180 degrees it is its own mirror along the spindle,
  // which round spots cannot tell apart.
  params.spot_axis_1 = params.spot_axis_2 = 0.2f;
  for (float phi : {0.0f, 47.0f, 133.0f}) {
    const ShellWidths a = widths(big, phi, 900.0f);
    const ShellWidths b = widths(big, phi + 180.0f, 900.0f);
    for (int i = 0; i < kShells; ++i) EXPECT_NEAR(a[i], b[i], 1e-4f) << "phi " << phi << " shell " << i + 1;
  }
}

TEST_F(WidthFixture, LargerSpotsNeverWidenAndAFartherDetectorNeverNarrows) {
  for (float phi : {0.0f, 90.0f, 161.0f}) {
    const ShellWidths base = widths(big, phi, 900.0f);
    const ShellWidths farther = widths(big, phi, 1400.0f);
    RunParameters larger = params;
    larger.spot_axis_1 *= 1.6f;
    larger.spot_axis_2 *= 1.6f;
    const ShellWidths bigger_spots = overlap_width(phi, big, plan->grid, larger, det, kShells, 900.0f);
    for (int i = 0; i < kShells; ++i) {
      EXPECT_GE(farther[i], base[i] - 1e-5f);
      EXPECT_LE(bigger_spots[i], base[i] + 1e-5f);
    }
  }
}

TEST_F(WidthFixture, UndefinedInputsGiveTheCeilingAndNeverANaN) {
  // Spots of no extent cannot touch.
  RunParameters point_spots = params;
  point_spots.spot_axis_1 = point_spots.spot_axis_2 = 0.0f;
  const ShellWidths w0 = overlap_width(40.0f, big, plan->grid, point_spots, det, kShells, 900.0f);
  for (float w : w0) EXPECT_NEAR(w, ceiling(big), kCeilingMargin);

  // Shells beyond the Ewald limit (1/d > 2/lambda) never diffract.
  RunParameters far = beamline(0.4f);
  auto far_plan = plan_for(far);
  const ShellWidths wf = overlap_width(40.0f, big, far_plan->grid, far, det, kShells, 900.0f);
  for (int i = 0; i < kShells; ++i) {
    ASSERT_TRUE(std::isfinite(wf[i]));
    if (std::sqrt(far.s2_min + (i + 1) * far.s2_step) > 2.0f) {
      EXPECT_NEAR(wf[i], ceiling(big), kCeilingMargin);
    }
  }
  // A detector at no distance at all still gives numbers.
  for (float w : widths(big, 40.0f, 0.0f)) EXPECT_TRUE(std::isfinite(w));
}

TEST_F(WidthFixture, TheSearchBoxIsCountedBeforeItIsSearched) {
  // The largest crystal the x-file reader lets through, an 800 A cubic cell to 2.3 A, is searched:
  // at the outer shell the box holds (2 trunc(0.4348 x pi/60 x 800 + 0.5) + 1)^3 = 37^3 neighbours.
  const RunParameters edge = beamline(2.3f);
  const auto edge_plan = plan_for(edge);
  const TestData large = crystal("P1", {800.0f, 800.0f, 800.0f, 90.0f, 90.0f, 90.0f}, 0.2f);
  for (float w : overlap_width(10.0f, large, edge_plan->grid, edge, det, kShells, 1500.0f))
    EXPECT_TRUE(std::isfinite(w));

  // Plates of 8000 x 8000 x 3 A to 2 A: the box of shell 28 (1/d = 0.3782) is
  // (2 trunc(0.3782 x pi/60 x 8000 + 0.5) + 1)^2 = 317^2 = 100489 neighbours, beyond the
  // capacity; shell 27 (313^2 = 97969) was still searched.
  const RunParameters two = beamline(2.0f);
  const auto two_plan = plan_for(two);
  const TestData plates = crystal("P1", {8000.0f, 8000.0f, 3.0f, 90.0f, 90.0f, 90.0f}, 0.2f);
  EXPECT_NO_THROW(overlap_width(10.0f, plates, two_plan->grid, two, det, 27, 1500.0f));
  try {
    overlap_width(10.0f, plates, two_plan->grid, two, det, kShells, 1500.0f);
    ADD_FAILURE() << "the search went on";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.exit_status, 1);
    EXPECT_EQ(stop.stream, common::Stream::standard_error);
    EXPECT_EQ(stop.lines,
              std::vector<std::string>{common::free_line(
                  "*** the spot-overlap search at", 1.0f / shell_edge_d_star(two_plan->grid, 28),
                  "A would compare 0.1005E+06 neighbours of each reflection, at most 0.1000E+06 fit a run: the "
                  "lattice of the orientation matrix is too fine")});
  }
}

TEST_F(WidthFixture, EdgeDistancePutsTheShellTenPixelsInsideTheDetector) {
  // 1/d = 0.5 at 1 A: sin(theta) = 0.25, 2 theta = 28.955 degrees; (150 mm / 0.1 mm - 10) / tan(2 theta).
  EXPECT_NEAR(edge_distance_px(0.5f, 1.0f, det), 1490.0f / std::tan(2.0f * std::asin(0.25f)), 0.05f);
  EXPECT_NEAR(edge_distance_px(0.5f, 1.0f, det), 2693.0f, 0.5f);
  EXPECT_EQ(edge_distance_px(1.5f, 1.0f, det), 0.0f);  // 2 theta beyond 90 degrees
  EXPECT_EQ(edge_distance_px(2.5f, 1.0f, det), 0.0f);  // beyond the Ewald limit
}

TEST_F(WidthFixture, TableHoldsShellResolutionsAndNarrowsWithMoreShells) {
  TestData t = crystal("C2", {120.0f, 60.0f, 80.0f, 90.0f, 104.0f, 90.0f}, 0.25f);
  plan->grid = shell_grid(params, det);
  plan->width_table = max_width_table(plan->grid, det, t, params);
  for (int i = 1; i <= kShells; ++i) {
    EXPECT_FLOAT_EQ(plan->grid.shell_d(i), 1.0f / std::sqrt(params.s2_min + i * params.s2_step));
  }
  EXPECT_NEAR(plan->grid.shell_d(kShells), 1.5f, 1e-4f);
  for (int phi = 0; phi < kWidthTableAngles; ++phi) {
    for (int limit = 1; limit <= kWidthTableLimits; ++limit) {
      const float w = plan->width_table[phi](limit);
      ASSERT_TRUE(std::isfinite(w));
      EXPECT_LE(w, ceiling(t) + kCeilingMargin);
      // More shells, and a detector moved closer for them, never allow a wider oscillation.
      if (limit > 1) {
        EXPECT_LE(w, plan->width_table[phi](limit - 1) + 1e-5f) << phi;
      }
    }
  }
  // The table is the narrowest width over the shells at the limit's own distance.
  const ShellWidths w = overlap_width(77.0f, t, plan->grid, params, det, 30, plan->grid.edge_distance(30));
  EXPECT_FLOAT_EQ(plan->width_table[77](3), std::min(3.0f, *std::min_element(w.begin(), w.begin() + 30)));
}

TEST(PhimaxPlot, LinesFollowThePlotmtvLayout) {
  PerShell<float> shell_d{};
  for (int i = 0; i < kShells; ++i) shell_d[i] = 10.0f - 0.15f * i;
  WidthTable table{};
  for (int phi = 0; phi < kWidthTableAngles; ++phi)
    for (int n = 0; n < kWidthTableLimits; ++n)
      table[phi][n] = phi == 7 && n == 1 ? -0.125f : 1.0f + 0.1f * n;
  const std::vector<std::string> lines = phimax_plot_lines(kShells, shell_d, table);
  ASSERT_EQ(lines.size(), 8u + 5u * (6u + 181u));
  EXPECT_EQ(lines[0], "$ DATA=CURVE2D");
  EXPECT_EQ(lines[1], "% toplabel  = 'Maximal oscillation width'");
  EXPECT_EQ(lines[2], "% subtitle  = ' to avoid overlapped spots '");
  EXPECT_EQ(lines[5], "% ymax = 3.0");
  EXPECT_EQ(lines[7], "% ylabel = 'Phi step'");
  // Second curve: resolution limit of 20 shells.
  const std::size_t c2 = 8 + 187;
  EXPECT_EQ(lines[c2], "");
  EXPECT_EQ(lines[c2 + 1], "# Curve  2");
  EXPECT_EQ(lines[c2 + 2], "% linetype   = 11");
  EXPECT_EQ(lines[c2 + 3], "% linewidth  = 3");
  EXPECT_EQ(lines[c2 + 4], "% linecolor  =  4");
  EXPECT_EQ(lines[c2 + 5], "% linelabel  = 'resol.  7.15  '");
  EXPECT_EQ(lines[c2 + 6], "  0   1.10");
  EXPECT_EQ(lines[c2 + 6 + 7], "  7  -0.12");
  EXPECT_EQ(lines[c2 + 6 + 180], "180   1.10");
}

TEST(PhimaxPlot, AnUnwritableFileStopsTheRun) {
  PerShell<float> shell_d{};
  WidthTable table{};
  try {
    write_phimax_plot(kShells, shell_d, table, "/nonexistent-folder/phimax.mtv");
    FAIL() << "no stop";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.exit_status, 1);
    EXPECT_EQ(stop.stream, common::Stream::standard_error);
    ASSERT_EQ(stop.lines.size(), 2u);
    EXPECT_EQ(stop.lines[0], " ERROR IN OPENING - phimax_mtv");
    EXPECT_EQ(stop.lines[1], " plot file /nonexistent-folder/phimax.mtv");
  }
}

}  // namespace
