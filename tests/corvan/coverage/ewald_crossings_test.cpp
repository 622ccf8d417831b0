// Ewald crossings over many random reciprocal vectors, and the degree lists they fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "corvan/coverage/completeness.hpp"
#include "corvan/coverage/oscillation_width.hpp"
#include "corvan/plan/rotation_range.hpp"
#include "corvan/symmetry/ewald_geometry.hpp"
#include "tests/fixtures/test_crystal.hpp"

namespace {

using namespace corvan;
using namespace corvan::testing;

TEST(EwaldCrossings, BothAnglesPutRandomVectorsOnTheSphere) {
  std::mt19937 rng(20061);
  std::uniform_real_distribution<float> component(-0.9f, 0.9f);
  std::uniform_real_distribution<float> wavelength(0.6f, 1.8f);
  int reachable = 0;
  for (int trial = 0; trial < 5000; ++trial) {
    const Vector3 v{component(rng), component(rng), component(rng)};
    const float lambda = wavelength(rng);
    const float s2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (s2 * lambda * lambda >= 4.0f) continue;  // beyond the Ewald limit
    const EwaldCrossing c = rotation_angles(v, lambda);
    // Reachable exactly when the circle of rotation meets the sphere's section at height y.
    const float y2 = v[1] * v[1], rho = std::sqrt(s2 - y2);
    const float section = std::sqrt(std::max(0.0f, 1.0f / (lambda * lambda) - y2));
    const float gap =
        std::min(std::fabs(rho - (1.0f / lambda - section)), std::fabs(rho - (1.0f / lambda + section)));
    if (gap > 1e-4f) {
      EXPECT_EQ(c.reachable, rho > 1.0f / lambda - section && rho < 1.0f / lambda + section);
    }
    if (!c.reachable) continue;
    ++reachable;
    for (float phi : {c.phi1, c.phi2}) {
      ASSERT_GT(phi, 0.0f);
      ASSERT_LE(phi, 2.0f * kTestPi + 1e-6f);
      // The rotated vector (x cos + z sin, y, -x sin + z cos) ends on the sphere through the
      // origin with its centre at -1/lambda along the beam: z = -lambda |v|^2 / 2.
      const Matrix3 column{v[0], v[1], v[2], 0, 0, 0, 0, 0, 0};
      const Matrix3 turned = rotate_orientation(phi, column);
      const float x = turned(0, 0), y = turned(1, 0), z = turned(2, 0);
      EXPECT_NEAR(z, -lambda * s2 / 2.0f, 2e-5f * (1.0f + s2));
      EXPECT_NEAR(x * x + y * y + (z + 1.0f / lambda) * (z + 1.0f / lambda), 1.0f / (lambda * lambda),
                  1e-4f / (lambda * lambda));
    }
  }
  EXPECT_GT(reachable, 1000);
}

TEST(EwaldCrossings, CirclesOfRotationOutsideTheSphereAreNeverRecorded) {
  // At height y the sphere's section has radius sqrt(1/lambda^2 - y^2) around z = -1/lambda:
  // a circle of rotation wider than 1/lambda plus that radius never meets it, although
  // |v| = 1.72 stays inside the Ewald limit 2/lambda.
  const float lambda = 1.0f, y = 0.6f;
  const float widest = 1.0f + std::sqrt(1.0f - y * y);  // 1.8
  EXPECT_FALSE(
      rotation_angles({widest * 1.01f / std::sqrt(2.0f), y, widest * 1.01f / std::sqrt(2.0f)}, lambda)
          .reachable);
  const EwaldCrossing inside = rotation_angles({widest * 0.99f, y, 0.0f}, lambda);
  ASSERT_TRUE(inside.reachable);
  EXPECT_TRUE(std::isfinite(inside.phi1) && std::isfinite(inside.phi2));
}

TEST(CoverageCounts, CompletenessNeverFallsAsTheRangeGrows) {
  const TestData t = crystal("P41", {57.0f, 57.0f, 83.0f, 90.0f, 90.0f, 90.0f});
  const RunParameters p = beamline(2.5f);
  auto plan = plan_for(p);
  auto tables = std::make_unique<CoverageTables>();
  plan->coverage = coverage_vs_rotation(t, SpaceGroupSymmetry(t.space_group.view()), p, RunOptions{},
                                        plan->grid, FileNames{}, 'n', 0.99f, *tables);
  ObservationCounters counters;
  for (float start : {0.0f, 123.0f, 301.5f}) {
    float previous = 0.0f;
    for (int range = 1; range <= 360; ++range) {
      const float c = count_coverage(*tables, start, start + range, counters).completeness;
      ASSERT_GE(c, previous) << start << " + " << range;
      previous = c;
    }
    EXPECT_NEAR(previous, 100.0f * plan->coverage.achievable_fraction, 1e-3f);
  }
}

}  // namespace
