// The ALIGN directions: Euclid's signed divisor, the built-in lists, the rotation onto the
// spindle, and kappa settings checked by turning the direction with rotations built here.
#include "meridant/simulation/align_directions.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "meridant/input/crystal_setting.hpp"
#include "meridant/symmetry/space_groups.hpp"

namespace {

using Vec = std::array<double, 3>;
constexpr double kPi = 3.14159265358979323846;

TEST(AlignDirections, EuclidKeepsTheSignOfTruncatingRemainders) {
  const struct {
    int a, b, gcd;
  } cases[] = {{0, -1, -1},   {-1, 2, -1}, {1, -2, 1}, {0, 0, 0},   {12, 18, 6}, {-12, 18, 6},
               {12, -18, -6}, {0, 3, 3},   {7, 0, 7},  {-4, 0, -4}, {2, 4, 2}};
  for (const auto& c : cases) EXPECT_EQ(meridant::euclid(c.a, c.b), c.gcd) << c.a << ' ' << c.b;
}

meridant::KeywordSettings p1_settings(bool anomalous) {
  meridant::KeywordSettings s{};
  s.anomalous = anomalous;
  EXPECT_TRUE(meridant::find_space_group_by_number(meridant::build_space_group_table(), 1, s));
  return s;
}

TEST(AlignDirections, TriclinicGivesNineteenDirectionsInOrderAndTwentyFiveWithAnomalousData) {
  meridant::AlignDirections d;
  meridant::build_align_directions(p1_settings(false), d);
  const std::vector<std::array<int, 3>> expected = {{0, -2, 1}, {0, -1, 1}, {0, 0, 1}, {0, 1, -2}, {0, 1, 0},
                                                    {0, 1, 1},  {0, 1, 2},  {0, 2, 1}, {1, -2, 0}, {1, -1, 1},
                                                    {1, 0, -2}, {1, 0, 0},  {1, 0, 1}, {1, 0, 2},  {1, 1, 0},
                                                    {1, 1, 1},  {1, 2, 0},  {2, 0, 1}, {2, 1, 0}};
  ASSERT_EQ(d.list.size(), expected.size());
  for (size_t n = 0; n < expected.size(); ++n) {
    EXPECT_EQ((std::array<int, 3>{d.list[n].u, d.list[n].v, d.list[n].w}), expected[n]) << n;
    EXPECT_FLOAT_EQ(d.list[n].completeness_deg[0], meridant::kNotReached);
    EXPECT_FLOAT_EQ(d.list[n].leapfrog_deg[24], meridant::kNotReached);
  }
  meridant::AlignDirections anomalous;
  meridant::build_align_directions(p1_settings(true), anomalous);
  EXPECT_EQ(anomalous.list.size(), 25u);
  EXPECT_EQ(anomalous.dropped, 0);
}

// UVW directions come first; the built-in ones fill the list up to its capacity and the rest
// are counted, never written past it.
TEST(AlignDirections, BuiltInDirectionsStopAtTheCapacity) {
  std::vector<meridant::UvwDirection> uvw(90, meridant::UvwDirection{0, 0, 1});
  uvw[0] = {3, 2, 1};
  meridant::AlignDirections d = meridant::given_directions(uvw);
  meridant::build_align_directions(p1_settings(false), d);
  ASSERT_EQ(d.list.size(), 100u);
  EXPECT_EQ(d.list[0].u, 3);
  EXPECT_EQ((std::array<int, 3>{d.list[90].u, d.list[90].v, d.list[90].w}), (std::array<int, 3>{0, -2, 1}));
  EXPECT_EQ(d.dropped, 9);
}

TEST(AlignDirections, AlignmentTurnsTheDirectionOntoTheSpindle) {
  const meridant::Matrix3 identity = meridant::Matrix3::identity();
  std::ostringstream out;
  // Along axis 3: no turn about 3, a quarter turn about 1. Along axis 1: a quarter turn about 3.
  const auto c = meridant::compute_alignment(0, 0, 1, identity, out);
  EXPECT_FLOAT_EQ(c.rotz_deg, 0.0f);
  EXPECT_NEAR(c.roty_deg, 90.0f, 1e-4f);
  const auto a = meridant::compute_alignment(2, 0, 0, identity, out);
  EXPECT_NEAR(a.rotz_deg, -90.0f, 1e-4f);
  EXPECT_NEAR(a.roty_deg, 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(a.unit[0], 1.0f);
  EXPECT_FLOAT_EQ(c.rotx_deg, 0.0f);
  // A general cell: the turned direct vector lies along axis 2 within rounding, without a warning.
  const meridant::Matrix3 b = meridant::inverse_or_identity(meridant::Matrix3::from_rows(
      {0.01f, 0.002f, -0.001f}, {0.003f, 0.015f, 0.0f}, {0.0f, 0.001f, -0.012f}));
  for (const auto& x : std::vector<std::array<int, 3>>{{1, 2, 3}, {-1, 0, 2}, {0, -1, -1}, {3, -2, 1}}) {
    const auto r = meridant::compute_alignment(x[0], x[1], x[2], b, out);
    meridant::Vector3 s{};
    for (int j = 0; j < 3; ++j) s[static_cast<size_t>(j)] = x[0] * b(0, j) + x[1] * b(1, j) + x[2] * b(2, j);
    const meridant::Vector3 q = meridant::multiply(
        meridant::multiply(meridant::rot_axis1(r.roty_deg), meridant::rot_axis3(r.rotz_deg)), s);
    EXPECT_NEAR(q[1] / meridant::length(s), 1.0f, 1e-5f) << x[0] << x[1] << x[2];
  }
  EXPECT_EQ(out.str(), "");
  // A vector of zero length is named and cannot be turned.
  meridant::compute_alignment(0, 0, 0, identity, out);
  EXPECT_EQ(out.str(),
            "Warning: vector   0.000000  0.000000  0.000000 has zero length\n"
            "WARNING: the direct lattice vector [  0  0  0] cannot be rotated on the spindle axis.\n");
}

// Rotations of this test, right handed about a unit axis (Rodrigues).
Vec turn(const Vec& v, const Vec& k, double t_deg) {
  const double t = t_deg * kPi / 180.0, c = std::cos(t), s = std::sin(t);
  const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  const Vec kxv = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
  Vec r{};
  for (int i = 0; i < 3; ++i) r[i] = v[i] * c + kxv[i] * s + k[i] * kv * (1 - c);
  return r;
}

// The goniometer: phi about the spindle (axis 2) first, then kappa about the axis tilted by
// alpha from the spindle towards axis 3.
Vec set_goniometer(const Vec& d, double alpha_deg, double kappa_deg, double phi_deg) {
  const double a = alpha_deg * kPi / 180.0;
  return turn(turn(d, {0, 1, 0}, phi_deg), {0, std::cos(a), std::sin(a)}, kappa_deg);
}

double angle_from_spindle_deg(const Vec& v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double c = std::fabs(v[1]) / n;
  return std::acos(std::min(1.0, c)) * 180.0 / kPi;
}

// Random crystal orientations and directions: both reported settings put the direction along
// the spindle within 0.01 degrees; a direction more than 2 alpha (and the 0.005 degrees the
// printed settings resolve) from the axis is unreachable.
TEST(KappaSettings, BothSolutionsPutTheDirectionOnTheSpindle) {
  std::mt19937 rng(16);
  std::uniform_real_distribution<double> angle(-180.0, 180.0);
  std::uniform_int_distribution<int> index(-3, 3);
  int reachable = 0, unreachable = 0, two = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    // A cell matrix turned by three random angles.
    const meridant::Matrix3 b0 = meridant::Matrix3::from_rows(
        {0.0125f, 0.001f, 0.002f}, {0.0f, 0.0143f, -0.001f}, {0.0f, 0.0f, -0.011f});
    const meridant::Matrix3 m = meridant::multiply(
        meridant::rot_spindle(static_cast<float>(angle(rng))),
        meridant::multiply(meridant::rot_axis1(static_cast<float>(angle(rng))),
                           meridant::multiply(meridant::rot_axis3(static_cast<float>(angle(rng))), b0)));
    const int u = index(rng), v = index(rng), w = index(rng);
    if (u == 0 && v == 0 && w == 0) continue;
    const float alpha = trial % 3 == 0 ? 30.0f : (trial % 3 == 1 ? 50.0f : 70.0f);
    const common::Vec3d d = meridant::direct_direction(u, v, w, m);
    const meridant::KappaSettings k = meridant::kappa_settings(d, alpha);
    const double from_axis = angle_from_spindle_deg({d[0], d[1], d[2]});
    if (!k.reachable) {
      EXPECT_GT(from_axis, 2.0 * alpha - 1e-6) << trial;
      ++unreachable;
      continue;
    }
    EXPECT_LE(from_axis, 2.0 * alpha + 0.005) << trial;
    ++reachable;
    two += k.count == 2;
    // One setting only on the axis or at the rim, to the printed 0.01 degree.
    if (k.count == 1) {
      EXPECT_TRUE(from_axis <= 0.005 || std::fabs(from_axis - 2.0 * alpha) <= 0.005) << trial;
    }
    for (int n = 0; n < k.count; ++n) {
      const Vec on = set_goniometer({d[0], d[1], d[2]}, alpha, k.kappa_deg[n], k.phi_deg[n]);
      EXPECT_LT(angle_from_spindle_deg(on), 0.01) << trial << " solution " << n;
      EXPECT_LE(std::fabs(k.kappa_deg[n]), 180.0);
      EXPECT_LE(std::fabs(k.phi_deg[n]), 180.0);
    }
  }
  EXPECT_GT(reachable, 500);
  EXPECT_GT(unreachable, 100);
  EXPECT_GE(two, reachable - 2);  // random directions seldom lie within 0.005 degrees of the axis or the rim
}

TEST(KappaSettings, ReachIsTwiceAlphaAndAlphaZeroReachesOnlyTheSpindle) {
  // In the plane of axes 2 and 3 at angle t from the spindle.
  const auto tilted = [](double t_deg) {
    const double t = t_deg * kPi / 180.0;
    return common::Vec3d{0.0, std::cos(t), std::sin(t)};
  };
  EXPECT_TRUE(meridant::kappa_settings(tilted(79.9), 40.0f).reachable);
  EXPECT_FALSE(meridant::kappa_settings(tilted(80.1), 40.0f).reachable);
  EXPECT_FALSE(meridant::kappa_settings(tilted(99.9), 40.0f).reachable);
  // Beyond 45 degrees of tilt every axis is reached, in one sense or the other.
  EXPECT_TRUE(meridant::kappa_settings(tilted(90.0), 50.0f).reachable);
  // The opposite sense is the same axis: 170 degrees from +spindle is 10 from -spindle.
  const auto back = meridant::kappa_settings(tilted(170.0), 10.0f);
  EXPECT_TRUE(back.reachable);
  EXPECT_TRUE(back.reversed);
  // Exactly 2 alpha: kappa a half turn, one setting.
  const auto rim = meridant::kappa_settings(tilted(80.0), 40.0f);
  ASSERT_TRUE(rim.reachable);
  EXPECT_EQ(rim.count, 1);
  EXPECT_NEAR(std::fabs(rim.kappa_deg[0]), 180.0, 1e-3);
  // On the spindle: no turn at all.
  const auto on = meridant::kappa_settings({0.0, 2.0, 0.0}, 50.0f);
  ASSERT_TRUE(on.reachable);
  EXPECT_EQ(on.count, 1);
  EXPECT_DOUBLE_EQ(on.kappa_deg[0], 0.0);
  EXPECT_DOUBLE_EQ(on.phi_deg[0], 0.0);
  // Without tilt kappa and phi both turn about the spindle.
  EXPECT_TRUE(meridant::kappa_settings({0.0, -1.0, 0.0}, 0.0f).reachable);
  EXPECT_FALSE(meridant::kappa_settings(tilted(1.0), 0.0f).reachable);
  EXPECT_FALSE(meridant::kappa_settings(tilted(0.1), 0.0f).reachable);
}

// A cubic crystal with zero missetting on a goniostat with spindle 1 0 0 and vertical 0 1 0:
// a lies along the spindle (axis 2), b along axis 1 and c along -axis 3.
meridant::Matrix3 cubic_zero_missetting() {
  const meridant::UnitCell cell{50.0f, 50.0f, 50.0f, 90.0f, 90.0f, 90.0f};
  return meridant::zero_setting_matrix(meridant::reciprocal_cell(cell), {1, 0, 0}, {0, 1, 0}, "CUBIC");
}

// Worked by hand on the cubic crystal. At exactly 2 alpha kappa is a half turn, which takes
// the vector (0, cos 2alpha, sin 2alpha) onto the spindle, and phi first turns the direction
// to it: phi = -atan2(x1, x3) of the direction. [0 1 0] lies along +1: phi -90. [0 0 1] lies
// along -3, and normal to the spindle the sense along +3 is taken: phi 0. [1 0 1] lies at 45
// degrees in the plane of 2 and -3: phi -180, printed as 180. [1 0 0] lies on the spindle.
TEST(KappaSettings, HandWorkedCubicDirectionsAtTwiceAlphaAndOnTheSpindle) {
  const meridant::Matrix3 m = cubic_zero_missetting();
  const struct {
    float alpha;
    int u, v, w;
    double kappa, phi;
  } cases[] = {
      {45.0f, 0, 1, 0, 180.0, -90.0},  {45.0f, 0, 0, 1, 180.0, 0.0},   {45.0f, 0, 1, 1, 180.0, 45.0},
      {45.0f, 0, -1, 0, 180.0, -90.0}, {22.5f, 1, 1, 0, 180.0, -90.0}, {22.5f, -1, -1, 0, 180.0, -90.0},
      {22.5f, 1, -1, 0, 180.0, 90.0},  {22.5f, 1, 0, 1, 180.0, 180.0}, {22.5f, 1, 0, -1, 180.0, 0.0},
      {45.0f, 1, 0, 0, 0.0, 0.0},      {22.5f, -1, 0, 0, 0.0, 0.0},    {0.0f, 1, 0, 0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    const common::Vec3d d = meridant::direct_direction(c.u, c.v, c.w, m);
    const meridant::KappaSettings k = meridant::kappa_settings(d, c.alpha);
    const std::string what = std::to_string(c.u) + " " + std::to_string(c.v) + " " + std::to_string(c.w) +
                             " at " + std::to_string(c.alpha);
    ASSERT_TRUE(k.reachable) << what;
    EXPECT_EQ(k.count, 1) << what;
    EXPECT_DOUBLE_EQ(k.kappa_deg[0], c.kappa) << what;
    EXPECT_DOUBLE_EQ(k.phi_deg[0], c.phi) << what;
    const Vec on = set_goniometer({d[0], d[1], d[2]}, c.alpha, k.kappa_deg[0], k.phi_deg[0]);
    EXPECT_LT(angle_from_spindle_deg(on), 1e-9) << what;
  }
  // Beyond 2 alpha: [0 1 0] lies 90 degrees from the axis, [1 1 1] 54.74.
  for (const auto& x : std::vector<std::array<int, 3>>{{0, 1, 0}, {1, 1, 1}})
    EXPECT_FALSE(meridant::kappa_settings(meridant::direct_direction(x[0], x[1], x[2], m), 22.5f).reachable);
  // Within 2 alpha: [1 1 0] at 45 degrees with alpha 30 needs cos kappa = (cos 45 - cos^2 30) / sin^2 30.
  const common::Vec3d d = meridant::direct_direction(1, 1, 0, m);
  const meridant::KappaSettings k = meridant::kappa_settings(d, 30.0f);
  ASSERT_EQ(k.count, 2);
  const double kappa = std::acos((std::sqrt(0.5) - 0.75) / 0.25) * 180.0 / kPi;
  EXPECT_NEAR(k.kappa_deg[0], kappa, 0.005);  // 99.88, the positive kappa first
  EXPECT_NEAR(k.kappa_deg[1], -kappa, 0.005);
  for (int n = 0; n < 2; ++n)
    EXPECT_LT(angle_from_spindle_deg(set_goniometer({d[0], d[1], d[2]}, 30.0, k.kappa_deg[n], k.phi_deg[n])),
              0.008);
}

// Reach and coincidence are decided to the printed 0.01 degree: within 0.005 degrees beyond the
// rim a direction is reached by the half turn, within 0.005 of the axis it is on it; an angle
// that rounds to -180.00 prints as 180.00 and one that rounds to -0.00 as 0.00.
TEST(KappaSettings, ReachAndCoincidenceHoldToThePrintedPrecision) {
  const auto tilted = [](double t_deg, double x1 = 0.0) {
    const double t = t_deg * kPi / 180.0;
    return common::Vec3d{x1, std::cos(t), std::sin(t)};
  };
  const auto rim = meridant::kappa_settings(tilted(80.004), 40.0f);
  ASSERT_TRUE(rim.reachable);
  EXPECT_EQ(rim.count, 1);
  EXPECT_DOUBLE_EQ(rim.kappa_deg[0], 180.0);
  EXPECT_DOUBLE_EQ(rim.phi_deg[0], 0.0);
  EXPECT_FALSE(meridant::kappa_settings(tilted(80.006), 40.0f).reachable);
  // Inside the rim by less than the printed precision: the half turn. By 0.01 degrees: two
  // settings, kappa 1.65 degrees short of a half turn (it grows as the root of the distance).
  const auto inside = meridant::kappa_settings(tilted(79.996), 40.0f);
  EXPECT_EQ(inside.count, 1);
  EXPECT_DOUBLE_EQ(inside.kappa_deg[0], 180.0);
  const auto two = meridant::kappa_settings(tilted(79.99), 40.0f);
  ASSERT_EQ(two.count, 2);
  EXPECT_NEAR(two.kappa_deg[0], 178.35, 0.02);
  EXPECT_NEAR(two.kappa_deg[1], -178.35, 0.02);
  const auto near_axis = meridant::kappa_settings(tilted(0.004), 50.0f);
  ASSERT_TRUE(near_axis.reachable);
  EXPECT_EQ(near_axis.count, 1);
  EXPECT_DOUBLE_EQ(near_axis.kappa_deg[0], 0.0);
  EXPECT_DOUBLE_EQ(near_axis.phi_deg[0], 0.0);
  EXPECT_TRUE(meridant::kappa_settings(tilted(0.004), 0.0f).reachable);
  EXPECT_FALSE(meridant::kappa_settings(tilted(0.006), 0.0f).reachable);
  // At the rim on the far side of axis 3 phi is a half turn, from either side of it.
  for (double x1 : {1e-7, -1e-7}) {
    const auto far = meridant::kappa_settings(tilted(-80.0, x1), 40.0f);
    ASSERT_EQ(far.count, 1) << x1;
    EXPECT_DOUBLE_EQ(far.kappa_deg[0], 180.0) << x1;
    EXPECT_DOUBLE_EQ(far.phi_deg[0], 180.0) << x1;
  }
  // Printed angles: every reported one lies in (-180, 180] and is a whole hundredth.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int trial = 0; trial < 500; ++trial) {
    const auto k = meridant::kappa_settings({unit(rng), unit(rng), unit(rng)}, 60.0f);
    for (int n = 0; n < k.count; ++n)
      for (double a : {k.kappa_deg[n], k.phi_deg[n]}) {
        EXPECT_GT(a, -180.0);
        EXPECT_LE(a, 180.0);
        EXPECT_NEAR(a * 100.0, std::round(a * 100.0), 1e-6);
        EXPECT_FALSE(a == 0.0 && std::signbit(a));
      }
  }
}

// The direct axes of an orientation matrix are the rows of its inverse: a . a* = 1, b . a* = 0.
TEST(KappaSettings, DirectDirectionsAreDualToTheReciprocalAxes) {
  const meridant::Matrix3 m =
      meridant::Matrix3::from_rows({0.01f, 0.002f, -0.001f}, {0.003f, 0.015f, 0.0f}, {0.0f, 0.001f, -0.012f});
  for (int axis = 0; axis < 3; ++axis) {
    const common::Vec3d d = meridant::direct_direction(axis == 0, axis == 1, axis == 2, m);
    for (int j = 0; j < 3; ++j) {
      const double dot = d[0] * m(0, j) + d[1] * m(1, j) + d[2] * m(2, j);
      EXPECT_NEAR(dot, axis == j ? 1.0 : 0.0, 1e-6) << axis << j;
    }
  }
}

}  // namespace
