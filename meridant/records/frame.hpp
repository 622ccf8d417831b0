// meridant's laboratory frame: single-precision vectors and matrices, and the three elementary rotations.
#pragma once

#include <cmath>

#include "common/geometry.hpp"

namespace meridant {

using common::column;
using common::deg;
using common::dot;
using common::length;
using common::multiply;
using common::rad;
using common::transpose;

// Vector components are internal ones: component 2 (index 1) is the spindle axis, printed
// as X; component 1 (index 0) is printed as Y; component 3 (index 2) is printed as Z.
using Vector3 = common::Vec3f;
// Products apply to column vectors; elements are m(row, column).
using Matrix3 = common::Mat33f;

// Rotations by t degrees about internal axis 2 (the spindle), 1 and 3. The spindle rotation is
// inline: the simulation turns every reflection to both of its angles.
inline Matrix3 rot_spindle(float t_deg) {
  const float c = std::cos(rad(t_deg)), s = std::sin(rad(t_deg));
  return Matrix3::from_rows({c, 0.0f, s}, {0.0f, 1.0f, 0.0f}, {-s, 0.0f, c});
}
Matrix3 rot_axis1(float t_deg);
Matrix3 rot_axis3(float t_deg);

// Fortran's NINT: to the nearest integer, halves away from zero. Below 2^30 in size a float plus
// or minus one half is exact in double, and truncating it rounds as lround does, without the
// library call the searches would make for every solution.
inline int nint(float x) {
  constexpr float kExactBelow = 1073741824.0f;  // 2^30
  if (x > -kExactBelow && x < kExactBelow)
    return static_cast<int>(static_cast<double>(x) + std::copysign(0.5, x));
  return static_cast<int>(std::lround(x));
}

}  // namespace meridant
