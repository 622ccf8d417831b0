// Detector geometry (DetectorModel) and where a diffracted ray meets the detector.
#pragma once

#include "meridant/records/detector_formats.hpp"
#include "meridant/records/frame.hpp"
#include "meridant/records/xfile_data.hpp"

namespace meridant {

constexpr float kNotRecorded = 1000.0f;  // subtracted from an angle whose ray misses the detector

struct DetectorModel {
  int format = 1;
  float dx_mm = 0.0f, dy_mm = 0.0f;  // detector centre relative to the direct beam
  float radius_mm = 0.0f;            // Rd, the usable circle
  bool has_rectangle = false;
  float x_low = 0.0f, x_high = 0.0f, y_low = 0.0f, y_high = 0.0f;  // detector coordinates, mm
  float distance_mm = 0.0f;
  Matrix3 to_lab{};    // C': detector to laboratory
  Matrix3 from_lab{};  // C: laboratory to detector
  Vector3 centre{};    // O, the detector centre point in the laboratory
  Vector3 normal{};    // n
};

DetectorModel setup_detector(int detector_format, const XFileData& xfile);

// The geometry of a ray, written once for one ray (F = float, conditions bool) and for four at a
// time (F = lanes::Float4, conditions lanes::Mask4, as the simulation runs it): the same
// single-precision operations in the same order either way, so both give the same bits.
template <class F>
struct RayPoint {
  F x, y, z;  // laboratory coordinates, mm
};

// Where the diffracted ray of reflection vector q, turned by the spindle rotation with cosine c
// and sine s, meets the detector plane. A ray going away from the detector marks psi not
// recorded (psi - 1000).
template <class F>
RayPoint<F> ray_to_detector_plane(const DetectorModel& d, F q0, F q1, F q2, F c, F s, F& psi_deg) {
  // The spindle rotation's rows (c, 0, s), (0, 1, 0), (-s, 0, c), summed left to right.
  const F p0 = c * q0 + 0.0f * q1 + s * q2;
  const F p1 = 0.0f * q0 + 1.0f * q1 + 0.0f * q2;
  const F p2 = -s * q0 + 0.0f * q1 + c * q2;
  // The ray leaves at 2t, in the azimuth of p, where t = atan2(p3, r) is the tilt of p out
  // of the plane across the beam and r = |(p1, p2)|: u = (sin 2t p1 / r, sin 2t p2 / r, cos 2t).
  // With sin 2t = 2 p3 r / |p|^2 and cos 2t = (r^2 - p3^2) / |p|^2 no angle is needed, and a
  // vector along the beam (r = 0) scatters straight back without a special case.
  const F r2 = p0 * p0 + p1 * p1;
  const F pp = r2 + p2 * p2;
  const F twice_tilt = 2.0f * p2 / pp;
  const F u0 = twice_tilt * p0, u1 = twice_tilt * p1, u2 = (r2 - p2 * p2) / pp;
  const F along_normal = d.normal[0] * u0 + d.normal[1] * u1 + d.normal[2] * u2;
  const F f = along_normal != 0.0f ? -(d.distance_mm * d.normal[2]) / along_normal : F{};
  psi_deg = f >= 0.0f ? psi_deg - kNotRecorded : psi_deg;
  return {f * u0, f * u1, f * u2};
}

// Marks a recorded psi not recorded when the point lies outside the usable circle or rectangle.
template <class F>
void mark_missed_detector(const DetectorModel& d, const RayPoint<F>& p, F& psi_deg) {
  const F from_centre0 = p.x - d.centre[0], from_centre1 = p.y - d.centre[1],
          from_centre2 = p.z - d.centre[2];
  const F squared = from_centre0 * from_centre0 + from_centre1 * from_centre1 + from_centre2 * from_centre2;
  auto missed = squared > d.radius_mm * d.radius_mm;
  if (d.has_rectangle) {
    const F z_detector = p.z + d.distance_mm;
    const F w0 = d.from_lab(0, 0) * p.x + d.from_lab(0, 1) * p.y + d.from_lab(0, 2) * z_detector;
    const F w1 = d.from_lab(1, 0) * p.x + d.from_lab(1, 1) * p.y + d.from_lab(1, 2) * z_detector;
    missed = missed | (w0 < d.x_low) | (w0 > d.x_high) | (w1 < d.y_low) | (w1 > d.y_high);
  }
  psi_deg = (psi_deg >= 0.0f) & missed ? psi_deg - kNotRecorded : psi_deg;
}

}  // namespace meridant
