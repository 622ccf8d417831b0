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

// Where the diffracted ray of reflection vector q at spindle angle psi meets the detector
// plane. A ray going away from the detector marks psi not recorded (psi - 1000). This and
// detector_hit state the geometry one ray at a time; the simulation does the same operations
// four rays at a time (detect_batch), and its tests hold the two to the same bits.
inline Vector3 ray_to_detector(const DetectorModel& d, const Vector3& q, float& psi_deg) {
  const Vector3 p = multiply(rot_spindle(psi_deg), q);
  // The ray leaves at 2t, in the azimuth of p, where t = atan2(p3, r) is the tilt of p out
  // of the plane across the beam and r = |(p1, p2)|: u = (sin 2t p1 / r, sin 2t p2 / r, cos 2t).
  // With sin 2t = 2 p3 r / |p|^2 and cos 2t = (r^2 - p3^2) / |p|^2 no angle is needed, and a
  // vector along the beam (r = 0) scatters straight back without a special case.
  const float r2 = p[0] * p[0] + p[1] * p[1];
  const float p2 = r2 + p[2] * p[2];
  const float twice_tilt = 2.0f * p[2] / p2;
  const Vector3 u{twice_tilt * p[0], twice_tilt * p[1], (r2 - p[2] * p[2]) / p2};
  const float along_normal = dot(d.normal, u);
  const float f = along_normal != 0.0f ? -(d.distance_mm * d.normal[2]) / along_normal : 0.0f;
  if (f >= 0.0f) psi_deg -= kNotRecorded;
  return {f * u[0], f * u[1], f * u[2]};
}

// Marks psi not recorded when the point P lies outside the usable circle or rectangle.
inline void detector_hit(const DetectorModel& d, const Vector3& p, float& psi_deg) {
  const Vector3 from_centre{p[0] - d.centre[0], p[1] - d.centre[1], p[2] - d.centre[2]};
  if (dot(from_centre, from_centre) > d.radius_mm * d.radius_mm) {
    psi_deg -= kNotRecorded;
    return;
  }
  if (!d.has_rectangle) return;
  const Vector3 w = multiply(d.from_lab, Vector3{p[0], p[1], p[2] + d.distance_mm});
  if (w[0] < d.x_low || w[0] > d.x_high || w[1] < d.y_low || w[1] > d.y_high) psi_deg -= kNotRecorded;
}

}  // namespace meridant
