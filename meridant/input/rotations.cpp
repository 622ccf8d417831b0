// Single-precision vectors, 3 x 3 matrices, the angle constants and the three elementary rotations.
#include "meridant/input/rotations.hpp"

namespace meridant {

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 3; ++k) s += a[i][k] * b[k][j];
      c[i][j] = s;
    }
  return c;
}

Vector3 multiply(const Matrix3& a, const Vector3& v) {
  return {a[0][0] * v[0] + a[0][1] * v[1] + a[0][2] * v[2], a[1][0] * v[0] + a[1][1] * v[1] + a[1][2] * v[2],
          a[2][0] * v[0] + a[2][1] * v[1] + a[2][2] * v[2]};
}

Matrix3 transpose(const Matrix3& a) {
  Matrix3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}

float dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float length(const Vector3& v) { return std::sqrt(dot(v, v)); }

Vector3 column(const Matrix3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }

Matrix3 rot_spindle(float t_deg) {
  const float c = std::cos(rad(t_deg)), s = std::sin(rad(t_deg));
  return {{{c, 0.0f, s}, {0.0f, 1.0f, 0.0f}, {-s, 0.0f, c}}};
}

Matrix3 rot_axis1(float t_deg) {
  const float c = std::cos(rad(t_deg)), s = std::sin(rad(t_deg));
  return {{{1.0f, 0.0f, 0.0f}, {0.0f, c, s}, {0.0f, -s, c}}};
}

Matrix3 rot_axis3(float t_deg) {
  const float c = std::cos(rad(t_deg)), s = std::sin(rad(t_deg));
  return {{{c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}}};
}

}  // namespace meridant
