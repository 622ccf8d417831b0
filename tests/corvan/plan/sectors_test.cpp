// Rotation sectors: the one sector count every plan step shares, and the width limit per shell and sector.
#include "corvan/plan/sectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "corvan/coverage/oscillation_width.hpp"
#include "tests/fixtures/test_crystal.hpp"

namespace {

using namespace corvan;
using namespace corvan::testing;

TEST(CountSectors, FiveDegreeSectorsFromTheExactEnds) {
  struct Case {
    float start, end;
    int sectors;
  } cases[] = {
      {0.0f, 90.0f, 18},   {10.4f, 23.6f, 3},  {0.0f, 360.0f, 72}, {10.6f, 20.7f, 3},  // 10.1 degrees
      {0.0f, 5.0f, 1},     {0.0f, 5.01f, 2},   {0.0f, 10.0f, 2},   {0.0f, 12.0f, 3},
      {350.0f, 10.0f, 4},  // an end below the start lies one turn further
      {-30.0f, 60.0f, 18}, {0.0f, 400.0f, 72}, {20.0f, 20.0f, 72},
  };
  for (const auto& c : cases) EXPECT_EQ(count_sectors(c.start, c.end), c.sectors) << c.start << " " << c.end;
}

struct SectorFixture : ::testing::Test {
  RunParameters params = beamline(1.8f);
  ExperimentRecord det = detector();
  std::unique_ptr<PlanResult> plan = plan_for(params);
  TestData big = crystal("P21", {160.0f, 90.0f, 210.0f, 90.0f, 98.0f, 90.0f}, 0.15f);

  // The limit of shells 1..k at one sample angle, straight from the overlap widths.
  float limit_at(float phi, int k) const {
    const float angle = std::trunc(phi > 360.0f ? phi - 360.0f : phi);
    const float distance = edge_distance_px(shell_edge_d_star(plan->grid, k), params.wavelength, det);
    const ShellWidths w = overlap_width(angle, big, plan->grid, params, det, k, distance);
    return std::min(3.0f, *std::min_element(w.begin(), w.begin() + k));
  }
};

TEST_F(SectorFixture, SpotsThatNeverOverlapKeepTheLimitOfThreeDegrees) {
  const TestData small = crystal("P1", {9.0f, 9.5f, 10.0f, 90.0f, 90.0f, 90.0f}, 0.0f);
  plan->rotation.phi_start = 0.0f;
  plan->rotation.phi_end = 90.0f;
  plan->sectors = sector_width_limits(plan->grid, plan->rotation, det, small, params);
  ASSERT_EQ(plan->sectors.sector_count, 18);
  for (int k = 0; k < kShells; ++k)
    for (int i = 0; i < kSectors; ++i) EXPECT_FLOAT_EQ(plan->sectors.width_limit[k][i], 3.0f);
}

TEST_F(SectorFixture, EachSectorTakesTheNarrowestSampleWithinItsEnds) {
  plan->rotation.phi_start = 350.4f;
  plan->rotation.phi_end = 373.6f;  // 23.2 degrees across the turn: 5 sectors
  plan->sectors = sector_width_limits(plan->grid, plan->rotation, det, big, params);
  ASSERT_EQ(plan->sectors.sector_count, 5);
  bool some_below = false;
  for (int k = 1; k <= kShells; k += 7) {
    for (int i = 1; i <= 5; ++i) {
      // Samples every 2 degrees from the start, below the end; one on a boundary counts for both sectors.
      float expected = 3.0f;
      for (int offset = 0; offset <= 25; offset += 2) {
        const float phi = plan->rotation.phi_start + offset;
        if (phi < plan->rotation.phi_end && offset >= 5 * (i - 1) && offset <= 5 * i)
          expected = std::min(expected, limit_at(phi, k));
      }
      EXPECT_FLOAT_EQ(plan->sectors.width_limit(k)(i), expected) << "shell " << k << " sector " << i;
      some_below = some_below || expected < 3.0f;
    }
  }
  EXPECT_TRUE(some_below);
  // Sectors beyond the range keep the plan's widest width.
  EXPECT_EQ(plan->sectors.width_limit(1)(6), 3.0f);
}

TEST_F(SectorFixture, MoreShellsNeverAllowAWiderOscillation) {
  plan->rotation.phi_start = 10.0f;
  plan->rotation.phi_end = 70.0f;
  plan->sectors = sector_width_limits(plan->grid, plan->rotation, det, big, params);
  for (int k = 2; k <= kShells; ++k)
    for (int i = 1; i <= plan->sectors.sector_count; ++i) {
      ASSERT_TRUE(std::isfinite(plan->sectors.width_limit(k)(i)));
      EXPECT_LE(plan->sectors.width_limit(k)(i), plan->sectors.width_limit(k - 1)(i) + 1e-6f);
    }
}

TEST_F(SectorFixture, ALastSectorTooShortForASampleTakesTheNextOne) {
  // 5.5 degrees: sector 2 covers 5 to 5.5 and holds no sample below the end; the sample at 6
  // degrees, still within 2 degrees of the end, stands for it.
  plan->rotation.phi_start = 0.0f;
  plan->rotation.phi_end = 5.5f;
  plan->sectors = sector_width_limits(plan->grid, plan->rotation, det, big, params);
  ASSERT_EQ(plan->sectors.sector_count, 2);
  for (int k : {10, 30, 50}) EXPECT_FLOAT_EQ(plan->sectors.width_limit(k)(2), limit_at(6.0f, k)) << k;
}

}  // namespace
