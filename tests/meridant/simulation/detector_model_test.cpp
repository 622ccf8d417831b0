// The detector model: offsets of every format, the usable rectangle, and the detector plane.
#include "meridant/simulation/detector_model.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/meridant/one_ray.hpp"

namespace {

meridant::XFileData beam_at(float x, float y) {
  meridant::XFileData xfile{};
  xfile.x_beam_mm = x;
  xfile.y_beam_mm = y;
  xfile.y_scale = 1.0f;
  xfile.distance_mm = 120.0f;
  return xfile;
}

TEST(SetupDetector, TheBeamAtTheDetectorCentreGivesNoOffsetForEveryFormat) {
  for (int format = 1; format <= meridant::kDetectorFormats; ++format) {
    const auto centre = meridant::beam_at_detector_centre(format);
    const auto d = meridant::setup_detector(format, beam_at(centre.x_mm, centre.y_mm));
    EXPECT_FLOAT_EQ(d.dx_mm, 0.0f) << format;
    EXPECT_FLOAT_EQ(d.dy_mm, 0.0f) << format;
    EXPECT_FLOAT_EQ(d.centre[2], -120.0f) << format;
  }
  // Any other code is a DIP2000.
  EXPECT_FLOAT_EQ(meridant::setup_detector(99, beam_at(90.0f, 100.0f)).dx_mm, 10.0f);
}

TEST(SetupDetector, OffsetsAndRectanglesFollowTheFormatTable) {
  struct Case {
    int format;
    float dx, dy, radius;
    bool rectangle;
  } cases[] = {
      {1, 100.0f - 40.0f, 45.0f - 100.0f, 100.0f, false},  // DIP2000: 100 - xb, yb - 100
      {2, 90.0f - 45.0f, 90.0f - 40.0f, 90.0f, false},     // MARS: 90 - yb, 90 - xb
      {4, 40.0f - 51.2f, 51.2f - 45.0f, 65.0f, true},      // CCDB: xb - 51.2, 51.2 - yb
      {7, 45.0f - 100.0f, 127.5f - 40.0f, 158.0f, true},   // FUJI: yb - 100, 127.5 - xb
      {9, 150.0f - 45.0f, 40.0f - 150.0f, 210.0f, true},   // RAXISIV: 150 - yb, xb - 150
      {18, 40.0f - 157.5f, 157.5f - 45.0f, 222.7f, true},  // ADSCQ315
  };
  for (const auto& c : cases) {
    const auto d = meridant::setup_detector(c.format, beam_at(40.0f, 45.0f));
    EXPECT_FLOAT_EQ(d.dx_mm, c.dx) << c.format;
    EXPECT_FLOAT_EQ(d.dy_mm, c.dy) << c.format;
    EXPECT_FLOAT_EQ(d.radius_mm, c.radius) << c.format;
    EXPECT_EQ(d.has_rectangle, c.rectangle) << c.format;
  }
  const auto ccd = meridant::setup_detector(4, beam_at(40.0f, 45.0f));
  EXPECT_FLOAT_EQ(ccd.x_low, ccd.dx_mm - 47.5f);
  EXPECT_FLOAT_EQ(ccd.y_high, ccd.dy_mm + 47.5f);
  // R-AXIS: the y extent is centred on dy times the y scale.
  meridant::XFileData scaled = beam_at(90.0f, 80.0f);
  scaled.y_scale = -1.0f;
  const auto raxis = meridant::setup_detector(6, scaled);
  EXPECT_FLOAT_EQ(raxis.y_low, 19.75f - 99.2f);
  EXPECT_FLOAT_EQ(raxis.y_high, 19.75f + 99.2f);
}

TEST(RayToDetector, RaysMeetTheTiltedDetectorPlaneAndBackwardRaysAreRefused) {
  meridant::XFileData xfile = beam_at(100.0f, 100.0f);
  xfile.cassette_rot_deg = {5.0f, -8.0f, 12.0f};
  const auto d = meridant::setup_detector(1, xfile);
  EXPECT_NEAR(meridant::length(d.normal), 1.0f, 1e-6f);
  const auto back = meridant::multiply(d.from_lab, d.to_lab);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(back(i, j), i == j ? 1.0f : 0.0f, 1e-6f);
  // A reflection in general position at several spindle angles.
  const meridant::Vector3 q{0.3f, 0.05f, 0.4f};  // steep enough to scatter backwards at some angles
  int forward = 0, backward = 0;
  for (float psi = 0.0f; psi < 360.0f; psi += 15.0f) {
    float marked = psi;
    const auto p = meridant_test::ray_to_detector(d, q, marked);
    if (marked < 0.0f) {
      EXPECT_FLOAT_EQ(marked, psi - 1000.0f);
      ++backward;
      continue;
    }
    ++forward;
    const meridant::Vector3 from_centre{p[0] - d.centre[0], p[1] - d.centre[1], p[2] - d.centre[2]};
    EXPECT_NEAR(meridant::dot(d.normal, from_centre), 0.0f, 1e-3f) << psi;
  }
  EXPECT_GT(forward, 0);
  EXPECT_GT(backward, 0);
}

TEST(DetectorHit, TheRectangleCutsTheCornersOfTheCircleAway) {
  const auto d = meridant::setup_detector(18, beam_at(157.5f, 157.5f));  // ADSC Q315, 222.7 mm circle
  float psi = 10.0f;
  meridant_test::detector_hit(d, {150.0f, 150.0f, -120.0f}, psi);  // inside both
  EXPECT_FLOAT_EQ(psi, 10.0f);
  meridant_test::detector_hit(d, {0.0f, 160.0f, -120.0f}, psi);  // inside the circle, beyond the square
  EXPECT_FLOAT_EQ(psi, -990.0f);
  float far = 20.0f;
  meridant_test::detector_hit(d, {160.0f, 160.0f, -120.0f}, far);  // beyond the circle
  EXPECT_FLOAT_EQ(far, -980.0f);
}

}  // namespace
