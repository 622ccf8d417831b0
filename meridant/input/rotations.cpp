// Single-precision vectors, 3 x 3 matrices, the angle constants and the three elementary rotations.
#include "meridant/input/rotations.hpp"

namespace meridant {

// Row-by-column product in single precision; applied to a column vector, multiply(a, b) applies b
// first and then a.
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

Matrix3 transpose(const Matrix3& a) {
  Matrix3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}

Vector3 column(const Matrix3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }

// Rotation about index 1, the spindle; all three rotations keep +s above the diagonal. For t = 90,
// column 2 is about (1, 0, 0), so (0, 0, 1) turns to about (1, 0, 0).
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
