// DIALS' laboratory frame in the planners' frame: geometries worked out by hand, and the spindle's sense.
#include "common/dials_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using common::Mat33d;
using common::Vec3d;

constexpr double kTight = 1e-9;

void expect_near(const Vec3d& got, const Vec3d& want, const std::string& what) {
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], kTight) << what << " component " << i;
}

// The planners' spindle rotation: (x, y, z) -> (x cos + z sin, y, -x sin + z cos).
Vec3d planner_spindle_turn(const Vec3d& v, double phi_deg) {
  const double c = std::cos(common::rad(phi_deg)), s = std::sin(common::rad(phi_deg));
  return {v[0] * c + v[2] * s, v[1], -v[0] * s + v[2] * c};
}

// DIALS' usual frame: the beam travels along -z, the spindle along +x, the panel faces the
// beam 200 mm away with 0.1 mm pixels, fast along +x and slow along -y, the beam on pixel
// (1000, 1000); an orthorhombic crystal with a along the spindle.
common::DialsGeometry usual_experiment() {
  common::DialsGeometry g;
  g.beam_direction = {0, 0, 1};
  g.wavelength = 1.0;
  g.rotation_axis = {1, 0, 0};
  g.fast_axis = {1, 0, 0};
  g.slow_axis = {0, -1, 0};
  g.origin_mm = {-100, 100, -200};
  g.pixel_size_mm = {0.1, 0.1};
  g.real_axes = {Vec3d{50, 0, 0}, Vec3d{0, 60, 0}, Vec3d{0, 0, 70}};
  return g;
}

struct FrameCase {
  const char* name;
  common::DialsGeometry dials;
  // Worked by hand: the columns a*, b*, c* in the planners' frame, and the panel's axes there.
  Vec3d a_star, b_star, c_star, fast_in_frame, slow_in_frame;
};

std::vector<FrameCase> frame_cases() {
  std::vector<FrameCase> cases;
  // Planner x = y cross z = (1,0,0) x (0,0,-1) = (0,1,0): DIALS y is the planners' x.
  cases.push_back({"usual",
                   usual_experiment(),
                   {0, 0.02, 0},
                   {1.0 / 60, 0, 0},
                   {0, 0, -1.0 / 70},
                   {0, 1, 0},
                   {-1, 0, 0}});
  // The spindle turning the other way: planner y = -DIALS x, planner x = (-1,0,0) x (0,0,-1) = (0,-1,0).
  common::DialsGeometry reversed = usual_experiment();
  reversed.rotation_axis = {-1, 0, 0};
  cases.push_back({"reversed spindle",
                   reversed,
                   {0, -0.02, 0},
                   {-1.0 / 60, 0, 0},
                   {0, 0, -1.0 / 70},
                   {0, -1, 0},
                   {1, 0, 0}});
  // An inner axis turned 90 degrees about DIALS z takes a* = (0.02,0,0) to (0,0.02,0) and b* to
  // (-1/60,0,0) before the scan: in the planners' frame (0.02,0,0) and (0,-1/60,0).
  common::DialsGeometry mounted = usual_experiment();
  mounted.fixed_rotation = common::rotation_about({0, 0, 1}, 90.0);
  cases.push_back(
      {"fixed rotation", mounted, {0.02, 0, 0}, {0, -1.0 / 60, 0}, {0, 0, -1.0 / 70}, {0, 1, 0}, {-1, 0, 0}});
  // An outer axis turning the spindle (and the crystal with it) 90 degrees about DIALS z: the
  // spindle becomes DIALS +y, planner x = (0,1,0) x (0,0,-1) = (-1,0,0); the crystal's a, on the
  // spindle, stays on it.
  common::DialsGeometry set = usual_experiment();
  set.setting_rotation = common::rotation_about({0, 0, 1}, 90.0);
  cases.push_back(
      {"setting rotation", set, {0, 0.02, 0}, {1.0 / 60, 0, 0}, {0, 0, -1.0 / 70}, {-1, 0, 0}, {0, -1, 0}});
  return cases;
}

TEST(DialsFrame, OrientationAndPanelAxesWorkedByHand) {
  for (const FrameCase& c : frame_cases()) {
    const common::PlannerGeometry p = common::planner_geometry(c.dials);
    expect_near(common::column(p.orientation, 0), c.a_star, std::string(c.name) + " a*");
    expect_near(common::column(p.orientation, 1), c.b_star, std::string(c.name) + " b*");
    expect_near(common::column(p.orientation, 2), c.c_star, std::string(c.name) + " c*");
    expect_near(p.fast_in_frame, c.fast_in_frame, std::string(c.name) + " fast axis");
    expect_near(p.slow_in_frame, c.slow_in_frame, std::string(c.name) + " slow axis");
    EXPECT_NEAR(p.axis_to_beam_deg, 90.0, kTight) << c.name;
  }
}

TEST(DialsFrame, UsualPanelGivesDistanceAndBeamCentreByHand) {
  const common::PlannerGeometry p = common::planner_geometry(usual_experiment());
  EXPECT_TRUE(p.beam_meets_panel_plane);
  EXPECT_NEAR(p.distance_mm, 200.0, kTight);
  EXPECT_NEAR(p.beam_fast_px, 1000.0, kTight);
  EXPECT_NEAR(p.beam_slow_px, 1000.0, kTight);
  EXPECT_NEAR(p.detector_tilt_deg, 0.0, kTight);
}

// The whole panel of the usual experiment swung 30 degrees about the spindle (a two-theta arm):
// the distance along the normal stays 200 mm, the normal stands 30 degrees off the beam, and the
// beam meets the plane 200 tan 30 mm beyond the normal's foot (slow 100 mm) along slow.
TEST(DialsFrame, TwoThetaArmKeepsTheDistanceAndMovesTheBeamAlongSlow) {
  common::DialsGeometry g = usual_experiment();
  const Mat33d arm = common::rotation_about({1, 0, 0}, 30.0);
  g.fast_axis = common::multiply(arm, g.fast_axis);
  g.slow_axis = common::multiply(arm, g.slow_axis);
  g.origin_mm = common::multiply(arm, g.origin_mm);
  const common::PlannerGeometry p = common::planner_geometry(g);
  EXPECT_NEAR(p.distance_mm, 200.0, 1e-9);
  EXPECT_NEAR(p.detector_tilt_deg, 30.0, 1e-9);
  EXPECT_NEAR(p.beam_fast_px, 1000.0, 1e-9);
  EXPECT_NEAR(p.beam_slow_px, (100.0 + 200.0 * std::tan(common::rad(30.0))) / 0.1, 1e-9);
}

// Turning a crystal vector by DIALS' scan angle about the spindle and then taking it into the
// planners' frame is the planners' own spindle turn by the same angle: the spindle's sense is
// kept. Checked on a slightly tilted beam and a reversed, tilted spindle as real files have.
TEST(DialsFrame, ScanAngleIsThePlannersSpindleAngle) {
  struct Case {
    Vec3d beam_direction, axis;
  };
  const Case cases[] = {{{0, 0, 1}, {1, 0, 0}},
                        {{0.003038, 0, 0.999995}, {1, 0, 0}},
                        {{-0.0723, 0, 0.9974}, {-0.999, 0.02, 0.01}}};
  const Vec3d v{0.013, -0.021, 0.034};
  for (const Case& c : cases) {
    const Mat33d to_planner = common::planner_frame(c.beam_direction, c.axis);
    // The frame is a proper rotation: right-handed, no mirror.
    EXPECT_NEAR(common::determinant(to_planner), 1.0, kTight);
    // The beam travels along +z.
    const Vec3d travel =
        common::multiply(to_planner, Vec3d{-c.beam_direction[0], -c.beam_direction[1], -c.beam_direction[2]});
    EXPECT_GT(travel[2], 0.0);
    EXPECT_NEAR(travel[0], 0.0, kTight);
    EXPECT_NEAR(travel[1], 0.0, kTight);
    // The spindle as the planners' y: the frame's y is the axis without its part along the beam,
    // so the turn is compared about that axis.
    const Vec3d spindle = common::row(to_planner, 1);
    for (double phi : {0.0, 17.5, 90.0, -145.0}) {
      const Vec3d dials_turned = common::multiply(common::rotation_about(spindle, phi), v);
      expect_near(common::multiply(to_planner, dials_turned),
                  planner_spindle_turn(common::multiply(to_planner, v), phi),
                  "turn by " + std::to_string(phi));
    }
  }
}

// Back from the planners' matrix to DIALS' axes: the frame's transpose undoes it, and the real
// axes follow from the reciprocal ones (a . a* = 1, a . b* = 0).
TEST(DialsFrame, OrientationGoesBackToTheCrystalsAxes) {
  common::DialsGeometry g = usual_experiment();
  g.beam_direction = {0.003038, 0, 0.999995};
  g.real_axes = {Vec3d{35.125, -8.760, 21.704}, Vec3d{-22.320, -0.757, 35.816},
                 Vec3d{-6.624, -38.822, -4.948}};
  const common::PlannerGeometry p = common::planner_geometry(g);
  const Mat33d back = common::multiply(
      common::transpose(common::planner_frame(g.beam_direction, g.rotation_axis)), p.orientation);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(common::dot(g.real_axes[static_cast<std::size_t>(i)], common::column(back, j)),
                  i == j ? 1.0 : 0.0, 1e-12)
          << i << ", " << j;
}

}  // namespace
