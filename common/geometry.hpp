// The 3-vectors and 3 x 3 matrices of both programs: products, transpose, dot, cross, lengths and angles.
#pragma once

#include <array>
#include <cmath>
#include <compare>
#include <cstddef>
#include <numbers>

namespace common {

// Templated on the scalar so that single-precision and double-precision work never mix: a
// product of two float matrices is computed in float, term by term, as the programs always did.

// A 3-vector: v[0], v[1], v[2].
template <class T>
using Vec3 = std::array<T, 3>;

// A 3 x 3 matrix held column by column in one flat array: element (row, col) is e[row + 3 col],
// the storage of Fortran arrays and of corvan's matrices. Code reads and writes elements only
// through m(row, col), so the storage order shows in this one place.
template <class T>
struct Mat33 {
  std::array<T, 9> e{};

  constexpr T& operator()(int row, int col) { return e[static_cast<std::size_t>(row + 3 * col)]; }
  constexpr const T& operator()(int row, int col) const { return e[static_cast<std::size_t>(row + 3 * col)]; }

  // A matrix written as it reads on paper, row by row.
  static constexpr Mat33 from_rows(const Vec3<T>& r0, const Vec3<T>& r1, const Vec3<T>& r2) {
    Mat33 m;
    for (int j = 0; j < 3; ++j) {
      const std::size_t c = static_cast<std::size_t>(j);
      m(0, j) = r0[c];
      m(1, j) = r1[c];
      m(2, j) = r2[c];
    }
    return m;
  }
  static constexpr Mat33 identity() { return from_rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}); }

  // Element by element in storage order: enough for equality and for keeping matrices in a set.
  friend constexpr auto operator<=>(const Mat33&, const Mat33&) = default;
};

using Vec3f = Vec3<float>;
using Vec3d = Vec3<double>;
using Mat33f = Mat33<float>;
using Mat33d = Mat33<double>;

// m v, row i as a(i,0) v0 + a(i,1) v1 + a(i,2) v2 summed left to right.
template <class T>
constexpr Vec3<T> multiply(const Mat33<T>& a, const Vec3<T>& v) {
  return {a(0, 0) * v[0] + a(0, 1) * v[1] + a(0, 2) * v[2], a(1, 0) * v[0] + a(1, 1) * v[1] + a(1, 2) * v[2],
          a(2, 0) * v[0] + a(2, 1) * v[1] + a(2, 2) * v[2]};
}

// a b, element (i, j) accumulated from zero as a(i,0) b(0,j), then + a(i,1) b(1,j), then
// + a(i,2) b(2,j). Starting from +0 means an element that cancels to zero is +0, never -0.
template <class T>
constexpr Mat33<T> multiply(const Mat33<T>& a, const Mat33<T>& b) {
  Mat33<T> c;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      T s{};
      for (int k = 0; k < 3; ++k) s += a(i, k) * b(k, j);
      c(i, j) = s;
    }
  return c;
}

template <class T>
constexpr Mat33<T> transpose(const Mat33<T>& a) {
  Mat33<T> t;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t(i, j) = a(j, i);
  return t;
}

template <class T>
constexpr Vec3<T> column(const Mat33<T>& m, int j) {
  return {m(0, j), m(1, j), m(2, j)};
}

template <class T>
constexpr Vec3<T> row(const Mat33<T>& m, int i) {
  return {m(i, 0), m(i, 1), m(i, 2)};
}

template <class T>
constexpr T dot(const Vec3<T>& a, const Vec3<T>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <class T>
constexpr Vec3<T> cross(const Vec3<T>& a, const Vec3<T>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Expanded along the first row.
template <class T>
constexpr T determinant(const Mat33<T>& m) {
  return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
         m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
         m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

template <class T>
T length(const Vec3<T>& v) {
  return std::sqrt(dot(v, v));
}

// The one pi, and the degree/radian factors derived from it in the scalar's own precision
// (in float: 3.14159274, 57.2957764 and 0.0174532924).
template <class T>
constexpr T kPi = std::numbers::pi_v<T>;
template <class T>
constexpr T kDegreesPerRadian = T(180) / kPi<T>;
template <class T>
constexpr T kRadiansPerDegree = kPi<T> / T(180);

// One overload per scalar, so an integer argument is an error rather than a silent choice.
constexpr float rad(float degrees) { return degrees * kRadiansPerDegree<float>; }
constexpr double rad(double degrees) { return degrees * kRadiansPerDegree<double>; }
constexpr float deg(float radians) { return radians * kDegreesPerRadian<float>; }
constexpr double deg(double radians) { return radians * kDegreesPerRadian<double>; }

}  // namespace common
