// Detector geometry (DetectorModel) and where a diffracted ray meets the detector.
#include "meridant/simulation/detector_model.hpp"

#include <cmath>

namespace meridant {

DetectorModel setup_detector(int detector_format, const XFileData& xfile) {
  const DetectorFormat& f = format_of(detector_format);
  DetectorModel d;
  d.format = detector_format;
  const float b1 = f.beam_across ? xfile.y_beam_mm : xfile.x_beam_mm;
  const float b2 = f.beam_across ? xfile.x_beam_mm : xfile.y_beam_mm;
  d.dx_mm = f.sign_x > 0 ? b1 - f.centre_1 : f.centre_1 - b1;
  d.dy_mm = f.sign_y > 0 ? b2 - f.centre_2 : f.centre_2 - b2;
  d.radius_mm = f.radius_mm;
  d.has_rectangle = f.half_width_mm > 0.0f;
  if (d.has_rectangle) {
    const float y_mid = f.y_scaled ? d.dy_mm * xfile.y_scale : d.dy_mm;
    d.x_low = d.dx_mm - f.half_width_mm;
    d.x_high = d.dx_mm + f.half_width_mm;
    d.y_low = y_mid - f.half_width_mm;
    d.y_high = y_mid + f.half_width_mm;
  }
  d.distance_mm = xfile.distance_mm;
  const Vector3& rot = xfile.cassette_rot_deg;  // rotx, roty, rotz
  d.to_lab = multiply(rot_axis3(-rot[2]), multiply(rot_axis1(rot[1]), rot_spindle(-rot[0])));
  d.from_lab = multiply(rot_spindle(rot[0]), multiply(rot_axis1(-rot[1]), rot_axis3(rot[2])));
  d.centre = multiply(d.to_lab, Vector3{d.dx_mm, d.dy_mm, 0.0f});
  d.centre[2] -= d.distance_mm;
  d.normal = multiply(d.to_lab, Vector3{0.0f, 0.0f, -1.0f});
  return d;
}

Vector3 ray_to_detector(const DetectorModel& d, const Vector3& q, float& psi_deg) {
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

void detector_hit(const DetectorModel& d, const Vector3& p, float& psi_deg) {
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
