// Single-precision vectors, 3 x 3 matrices, the angle constants and the three elementary rotations.
#pragma once

#include <array>
#include <cmath>

namespace meridant {

// The program's own angle constants, in single precision; every degree/radian change uses them.
constexpr float kPi = 3.14159274f;
constexpr float kDegreesPerRadian = 57.2957764f;
constexpr float kRadiansPerDegree = 0.0174532924f;

inline float rad(float degrees) { return degrees * kRadiansPerDegree; }
inline float deg(float radians) { return radians * kDegreesPerRadian; }

// Vector components are internal ones: component 2 (index 1) is the spindle axis, printed
// as X; component 1 (index 0) is printed as Y; component 3 (index 2) is printed as Z.
using Vector3 = std::array<float, 3>;
// m[row][column]; products apply to column vectors.
using Matrix3 = std::array<std::array<float, 3>, 3>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b);
Matrix3 transpose(const Matrix3& a);
Vector3 column(const Matrix3& m, int j);

// Inline: the simulation applies these to every reflection.
inline Vector3 multiply(const Matrix3& a, const Vector3& v) {
  return {a[0][0] * v[0] + a[0][1] * v[1] + a[0][2] * v[2], a[1][0] * v[0] + a[1][1] * v[1] + a[1][2] * v[2],
          a[2][0] * v[0] + a[2][1] * v[1] + a[2][2] * v[2]};
}
inline float dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length(const Vector3& v) { return std::sqrt(dot(v, v)); }

// Rotations by t degrees about internal axis 2 (the spindle), 1 and 3.
Matrix3 rot_spindle(float t_deg);
Matrix3 rot_axis1(float t_deg);
Matrix3 rot_axis3(float t_deg);

// Fortran's NINT: to the nearest integer, halves away from zero.
inline int nint(float x) { return static_cast<int>(std::lround(x)); }

}  // namespace meridant
