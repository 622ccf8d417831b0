// The 3-vector and 3 x 3 matrix algebra: storage, products, rotations and the angle constants.
#include "common/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using common::Mat33d;
using common::Mat33f;
using common::Vec3d;

TEST(Mat33, StoresColumnByColumnAndReadsByRowAndColumn) {
  const Mat33f m = Mat33f::from_rows({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
  // Column 0 is (1, 4, 7): the first three stored elements.
  const float stored[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  for (int n = 0; n < 9; ++n) EXPECT_EQ(m.e[static_cast<size_t>(n)], stored[n]) << n;
  EXPECT_EQ(m(0, 2), 3.0f);
  EXPECT_EQ(m(2, 0), 7.0f);
  EXPECT_EQ(common::row(m, 1), (common::Vec3f{4, 5, 6}));
  EXPECT_EQ(common::column(m, 1), (common::Vec3f{2, 5, 8}));
  EXPECT_EQ(common::transpose(m), Mat33f::from_rows({1, 4, 7}, {2, 5, 8}, {3, 6, 9}));
}

TEST(Mat33, ProductsWorkedByHand) {
  const Mat33d a = Mat33d::from_rows({1, 2, 0}, {0, 1, -1}, {3, 0, 2});
  const Mat33d b = Mat33d::from_rows({2, 0, 1}, {1, 1, 0}, {0, -2, 4});
  // Row 0 of a times the columns of b: (1 2 0).(2 1 0) = 4, (1 2 0).(0 1 -2) = 2, (1 2 0).(1 0 4) = 1.
  EXPECT_EQ(common::multiply(a, b), Mat33d::from_rows({4, 2, 1}, {1, 3, -4}, {6, -4, 11}));
  EXPECT_EQ(common::multiply(a, Vec3d{1, -1, 2}), (Vec3d{-1, -3, 7}));
  EXPECT_EQ(common::multiply(Mat33d::identity(), b), b);
  EXPECT_EQ(common::determinant(a), 1.0 * (2 - 0) - 2.0 * (0 + 3) + 0.0);
  // Integer matrices, as the symmetry operators are held: a four-fold turn taken four times.
  const auto four = common::Mat33<int>::from_rows({0, -1, 0}, {1, 0, 0}, {0, 0, 1});
  auto p = four;
  for (int n = 1; n < 4; ++n) p = common::multiply(p, four);
  EXPECT_EQ(p, common::Mat33<int>::identity());
  EXPECT_EQ(common::determinant(four), 1);
}

TEST(Mat33, AProductThatCancelsToZeroIsPositiveZero) {
  // (-1)(+0) + (+0)(1) + ... from an accumulator that starts at +0: never -0, which a table
  // would print with a sign.
  const Mat33f a = Mat33f::from_rows({-1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  const Mat33f zero{};
  const Mat33f c = common::multiply(a, zero);
  EXPECT_FALSE(std::signbit(c(0, 0)));
}

TEST(Vec3, DotCrossAndLength) {
  const Vec3d x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  EXPECT_EQ(common::cross(x, y), z);
  EXPECT_EQ(common::cross(y, z), x);
  EXPECT_EQ(common::cross(z, x), y);
  const Vec3d a{3, -2, 5}, b{-1, 4, 2};
  const Vec3d c = common::cross(a, b);
  // The cross product is perpendicular to both factors and |a x b|^2 = |a|^2 |b|^2 - (a.b)^2.
  EXPECT_EQ(common::dot(c, a), 0.0);
  EXPECT_EQ(common::dot(c, b), 0.0);
  EXPECT_DOUBLE_EQ(common::dot(c, c), 38.0 * 21.0 - 1.0 * 1.0);
  EXPECT_DOUBLE_EQ(common::length(Vec3d{2, 3, 6}), 7.0);
}

TEST(Angles, OnePiAndItsDegreeFactorsInEachPrecision) {
  // The single-precision values the programs have always used.
  EXPECT_EQ(common::kPi<float>, 3.14159274f);
  EXPECT_EQ(common::kDegreesPerRadian<float>, 57.2957764f);
  EXPECT_EQ(common::kRadiansPerDegree<float>, 0.0174532924f);
  EXPECT_DOUBLE_EQ(common::rad(180.0), M_PI);
  EXPECT_DOUBLE_EQ(common::deg(M_PI / 2), 90.0);
  EXPECT_EQ(common::rad(30.0f), 30.0f * 0.0174532924f);
  EXPECT_EQ(common::deg(1.0f), 57.2957764f);
}

TEST(Angles, ARotationBuiltFromRadiansIsOrthonormal) {
  const double t = common::rad(37.0);
  const Mat33d r =
      Mat33d::from_rows({std::cos(t), 0, std::sin(t)}, {0, 1, 0}, {-std::sin(t), 0, std::cos(t)});
  const Mat33d back = common::multiply(common::transpose(r), r);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(back(i, j), i == j ? 1.0 : 0.0, 1e-15) << i << j;
  EXPECT_NEAR(common::determinant(r), 1.0, 1e-15);
}

}  // namespace
