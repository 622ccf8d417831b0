// The kappa lines of the ALIGN overview, worked by hand on a cubic crystal with zero missetting.
#include "meridant/output/align_report.hpp"

#include <gtest/gtest.h>

#include <string>

#include "meridant/input/crystal_setting.hpp"

namespace {

// Spindle 1 0 0 and vertical 0 1 0: a lies along the spindle (axis 2), b along axis 1 and c
// along -axis 3.
meridant::Matrix3 cubic_zero_missetting() {
  const meridant::UnitCell cell{78.0f, 78.0f, 78.0f, 90.0f, 90.0f, 90.0f};
  return meridant::zero_setting_matrix(meridant::reciprocal_cell(cell), {1, 0, 0}, {0, 1, 0}, "CUBIC");
}

// A direction exactly 2 alpha from the spindle is reached by one setting, kappa a half turn,
// printed as 180.00 and never as -180.00; a direction on the spindle by kappa 0, phi 0; one
// beyond 2 alpha is not reachable.
TEST(AlignReport, KappaLinesOfDirectionsOnTheSpindleAndAtTwiceAlpha) {
  const meridant::Matrix3 m = cubic_zero_missetting();
  const struct {
    int u, v, w;
    float alpha;
    const char* line;
  } cases[] = {
      {0, 1, 0, 45.0f, "        kappa   180.00  phi   -90.00"},
      {1, 1, 0, 22.5f, "        kappa   180.00  phi   -90.00"},
      {1, 0, 1, 22.5f, "        kappa   180.00  phi   180.00"},
      {0, -1, -1, 45.0f, "        kappa   180.00  phi    45.00"},
      {1, 0, 0, 50.0f, "        kappa     0.00  phi     0.00"},
      {-1, 0, 0, 0.0f, "        kappa     0.00  phi     0.00"},
      {0, 1, 0, 22.5f, "        kappa and phi: not reachable"},
      {0, 0, 1, 0.0f, "        kappa and phi: not reachable"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(meridant::kappa_line(c.u, c.v, c.w, m, c.alpha), c.line) << c.u << c.v << c.w << " " << c.alpha;
}

// Within 2 alpha there are two settings, the positive kappa first.
TEST(AlignReport, TwoSettingsWithinTwiceAlphaPositiveKappaFirst) {
  const std::string line = meridant::kappa_line(1, 1, 0, cubic_zero_missetting(), 30.0f);
  // cos kappa = (cos 45 - cos^2 30) / sin^2 30 = -0.17157: kappa 99.88.
  ASSERT_EQ(line.size(), 70u) << line;
  EXPECT_EQ(line.substr(0, 22), "        kappa    99.88");
  EXPECT_EQ(line.substr(36, 22), "   or kappa   -99.88  ");
}

}  // namespace
