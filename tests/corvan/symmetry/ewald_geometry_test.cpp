// Ewald crossings: the rotated vector must lie on the sphere; the blind region is refused.
#include "corvan/symmetry/ewald_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "corvan/symmetry/anisotropy.hpp"

namespace {

using corvan::rotation_angles;
using corvan::Vector3;

// z of v after turning the spindle by phi: (x cos + z sin, y, -x sin + z cos).
float rotated_z(const Vector3& v, float phi) { return -v[0] * std::sin(phi) + v[2] * std::cos(phi); }

TEST(RotationAngles, BothCrossingsPutTheVectorOnTheSphere) {
  const float lambda = 1.0f;
  const Vector3 cases[] = {
      {0.3f, 0.1f, 0.2f}, {-0.2f, -0.25f, 0.05f}, {0.0f, 0.1f, -0.4f}, {0.45f, 0.0f, 0.0f}};
  for (const auto& v : cases) {
    const auto c = rotation_angles(v, lambda);
    ASSERT_TRUE(c.reachable);
    const float s2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    for (float phi : {c.phi1, c.phi2}) {
      EXPECT_GT(phi, 0.0f);
      EXPECT_LE(phi, 2.0f * 3.1415927f);
      EXPECT_NEAR(rotated_z(v, phi), -lambda * s2 / 2.0f, 1e-5f);
    }
  }
}

TEST(RotationAngles, VectorsAlongTheSpindleOrBeyondTheSphereAreNeverRecorded) {
  EXPECT_FALSE(rotation_angles({0.0f, 1.2f, 0.0f}, 1.0f).reachable);   // |y| lambda >= 1
  EXPECT_FALSE(rotation_angles({0.01f, 0.5f, 0.0f}, 1.0f).reachable);  // inside the blind cone
}

TEST(AnisotropyTerms, CrossTermsFollowTheCrystalClass) {
  const std::array<float, 3> h{1.0f, 2.0f, 3.0f};
  EXPECT_FLOAT_EQ(corvan::anisotropy_terms(1, h)[0], 14.0f);
  EXPECT_FLOAT_EQ(corvan::anisotropy_terms(2, h)[0], 5.0f);
  EXPECT_FLOAT_EQ(corvan::anisotropy_terms(2, h)[1], 9.0f);
  EXPECT_FLOAT_EQ(corvan::anisotropy_terms(4, h)[3], 3.0f);
  EXPECT_FLOAT_EQ(corvan::anisotropy_terms(-4, h)[3], 2.0f);
  const auto t6 = corvan::anisotropy_terms(6, h);
  EXPECT_FLOAT_EQ(t6[4], 3.0f);
  EXPECT_FLOAT_EQ(t6[5], 6.0f);
}

}  // namespace
