// Sphere crossings, rays and detector hits of a batch of reflections, four at a time.
#include "meridant/simulation/detection_batch.hpp"

#include <cmath>
#include <cstring>

#include "meridant/simulation/float_lanes.hpp"

namespace meridant {
namespace {

using lanes::Float4;
using lanes::kLanes;
using lanes::load;
using lanes::Mask4;
using lanes::splat;
using lanes::square_root;
using lanes::store;

// fold_angle on four lanes: its two shortcuts as lane operations, and the scalar fold for a lane
// beyond them (which the crossings of a reflection do not reach).
Float4 fold_lanes(Float4 angle) {
  const Mask4 first_turn = (angle >= 0.0f) & (angle < 360.0f);
  const Mask4 turn_before = (angle >= -360.0f) & (angle <= -1.0e-30f);
  const Float4 up = angle + 360.0f;
  Float4 folded = first_turn ? angle + 0.0f : (up >= 360.0f ? up - 360.0f : up);
  const Mask4 beyond = ~(first_turn | turn_before);
  for (int k = 0; k < kLanes; ++k)
    if (beyond[k]) folded[k] = fold_angle_by_whole_turns(angle[k]);
  return folded;
}

// The batch's working arrays between the library calls.
struct Crossings {
  alignas(16) float l_beam[kDetectionBatch];  // the arguments of the half turn's arctangent
  alignas(16) float rho[kDetectionBatch];
  alignas(16) int never[kDetectionBatch];  // -1 where the reflection never meets the sphere
  alignas(16) float cosine[2][kDetectionBatch];
  alignas(16) float sine[2][kDetectionBatch];
};

// On the sphere the component of q along the beam equals L = -lambda |q|^2 / 2; the squared
// length across the spindle, h, is what turning the spindle can bring onto the sphere; the
// reflection never diffracts where sin theta > 1 or h < L^2.
void sphere_geometry(float wavelength, DetectionBatch& b, Crossings& c) {
  const Float4 lambda = splat(wavelength), minus_lambda = splat(-wavelength);
  for (int i = 0; i < b.count; i += kLanes) {
    const Float4 q0 = load(&b.q[0][i]), q1 = load(&b.q[1][i]), q2 = load(&b.q[2][i]);
    const Float4 qq = q0 * q0 + q1 * q1 + q2 * q2;
    const Float4 sin_theta = lambda * square_root(qq) / 2.0f;
    const Float4 l_beam = minus_lambda * qq / 2.0f;
    const Float4 h_across = q0 * q0 + q2 * q2;
    const Mask4 never = (sin_theta > 1.0f) | (h_across < l_beam * l_beam);
    store(&c.l_beam[i], l_beam);
    store(&c.rho[i], square_root(h_across - l_beam * l_beam));
    std::memcpy(&c.never[i], &never, sizeof never);
  }
}

// The azimuth of q about the spindle and the half turn between the two crossings, from the
// library's arctangent one reflection at a time, then the two angles brought into [0, 360).
void crossing_angles(DetectionBatch& b, const Crossings& c) {
  alignas(16) float azimuth[kDetectionBatch] = {}, half_turn[kDetectionBatch] = {};
  for (int i = 0; i < b.count; ++i) {
    if (c.never[i]) continue;
    azimuth[i] = std::atan2(b.q[0][i], b.q[2][i]);
    half_turn[i] = std::atan2(c.rho[i], c.l_beam[i]);
  }
  for (int i = 0; i < b.count; i += kLanes) {
    const Float4 az = load(&azimuth[i]) * common::kDegreesPerRadian<float>;
    const Float4 half = load(&half_turn[i]) * common::kDegreesPerRadian<float>;
    Mask4 never;
    std::memcpy(&never, &c.never[i], sizeof never);
    store(&b.psi[0][i], never ? splat(kNeverOnSphere) : fold_lanes(half - az));
    store(&b.psi[1][i], never ? splat(kNeverOnSphere) : fold_lanes(-half - az));
  }
}

// cos and sin of each angle, as the spindle rotation computes them.
void spindle_turns(const DetectionBatch& b, Crossings& c) {
  for (int a = 0; a < 2; ++a)
    for (int i = 0; i < b.count; ++i) {
      if (c.never[i]) {
        c.cosine[a][i] = 1.0f;
        c.sine[a][i] = 0.0f;
        continue;
      }
      const Matrix3 turn = rot_spindle(b.psi[a][i]);
      c.cosine[a][i] = turn(0, 0);
      c.sine[a][i] = turn(0, 2);
    }
}

// The ray and detector test of one angle of four reflections.
void rays_of_angle(const DetectorModel& d, int a, int i, DetectionBatch& b, const Crossings& c) {
  Float4 psi = load(&b.psi[a][i]);
  const RayPoint<Float4> p = ray_to_detector_plane(d, load(&b.q[0][i]), load(&b.q[1][i]), load(&b.q[2][i]),
                                                   load(&c.cosine[a][i]), load(&c.sine[a][i]), psi);
  mark_missed_detector(d, p, psi);
  store(&b.psi[a][i], psi);
  store(&b.point[a][0][i], p.x);
  store(&b.point[a][1][i], p.y);
  store(&b.point[a][2][i], p.z);
}

}  // namespace

float fold_angle_by_whole_turns(float angle_deg) {
  float folded = angle_deg - 360.0f * std::floor(angle_deg / 360.0f);
  // A tiny negative angle can round up to exactly 360.
  if (folded >= 360.0f) folded -= 360.0f;
  return folded;
}

void detect_batch(const DetectorModel& detector, float wavelength, DetectionBatch& batch) {
  const int used = batch.count;
  if (used <= 0) return;
  // The lanes beyond the last reflection repeat it, so that they compute nothing unusual.
  batch.count = (used + kLanes - 1) / kLanes * kLanes;
  for (int i = used; i < batch.count; ++i)
    for (auto& component : batch.q) component[i] = component[used - 1];

  Crossings c;
  sphere_geometry(wavelength, batch, c);
  crossing_angles(batch, c);
  spindle_turns(batch, c);
  for (int a = 0; a < 2; ++a)
    for (int i = 0; i < batch.count; i += kLanes) rays_of_angle(detector, a, i, batch, c);
  // A reflection that never meets the sphere has no ray: both its angles stay kNeverOnSphere.
  for (int i = 0; i < batch.count; ++i)
    if (c.never[i])
      for (auto& psi : batch.psi) psi[i] = kNeverOnSphere;
  batch.count = used;
}

}  // namespace meridant
