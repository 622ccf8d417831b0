// Where a reciprocal-lattice vector meets the Ewald sphere as the spindle turns.
#include "corvan/symmetry/ewald_geometry.hpp"

#include <cmath>

#include "common/geometry.hpp"

namespace corvan {
namespace {

constexpr float kPi = common::kPi<float>;
constexpr float kTwoPi = 2.0f * kPi;
// Margin that keeps vectors grazing the blind cone out of the arcsine's reach.
constexpr float kBlindMargin = 1e-8f;

// Brings an angle into (0, 2 pi].
float into_one_turn(float phi) {
  if (kTwoPi - phi <= 0.0f) phi -= kTwoPi;
  if (phi <= 0.0f) phi += kTwoPi;
  return phi;
}

// Azimuth of (x, z) in the plane normal to the spindle.
float azimuth(float x, float z) {
  if (x == 0.0f) return z < 0.0f ? 1.5f * kPi : 0.5f * kPi;
  float psi = std::atan(z / x);
  if (x <= 0.0f) psi += kPi;
  return psi;
}

}  // namespace

EwaldCrossing rotation_angles(const Vector3& v, float lambda) {
  const float x = v[0], y = v[1], z = v[2];
  // rho: distance of v from the spindle axis; the rotation keeps rho and y.
  const float rho2 = x * x + y * y + z * z - y * y;
  const float a = (y * lambda) * (y * lambda);
  EwaldCrossing out;
  // |y| >= 1/lambda: the circle of rotation lies beyond the sphere.
  if (a >= 1.0f) return out;
  // Near the spindle axis the circle of rotation lies wholly inside the sphere (the blind region).
  const float c = std::sqrt(1.0f - a) - 1.0f;
  if (c * c / (lambda * lambda) + kBlindMargin > rho2) return out;
  // On the sphere the rotated z equals -lambda |v|^2 / 2, so sin(alpha) = lambda |v|^2 / (2 rho).
  const float sin_alpha = (a + lambda * lambda * rho2) / (std::sqrt(rho2) * 2.0f * lambda);
  // Far from the spindle the circle of rotation passes wholly outside the sphere: off the
  // equator that happens before |v| reaches the Ewald limit 2 / lambda.
  if (!(sin_alpha <= 1.0f)) return out;
  out.reachable = true;
  const float alpha = std::asin(sin_alpha);
  const float psi = azimuth(x, z);
  out.phi1 = into_one_turn(psi + alpha);
  out.phi2 = into_one_turn(psi + kPi - alpha);
  return out;
}

}  // namespace corvan
