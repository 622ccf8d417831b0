// The one-ray reference of the detection: the ray and detector templates of
// meridant/simulation/detector_model.hpp run on a single float, as the batch must match bit for bit.
#pragma once

#include "meridant/records/frame.hpp"
#include "meridant/simulation/detector_model.hpp"

namespace meridant_test {

// Where the ray of reflection vector q at spindle angle psi meets the detector plane; a ray
// going away from the detector marks psi not recorded (psi - 1000).
inline meridant::Vector3 ray_to_detector(const meridant::DetectorModel& d, const meridant::Vector3& q,
                                         float& psi_deg) {
  const meridant::Matrix3 turn = meridant::rot_spindle(psi_deg);
  const meridant::RayPoint<float> p =
      meridant::ray_to_detector_plane(d, q[0], q[1], q[2], turn(0, 0), turn(0, 2), psi_deg);
  return {p.x, p.y, p.z};
}

// Marks a recorded psi not recorded when point p lies outside the usable circle or rectangle.
inline void detector_hit(const meridant::DetectorModel& d, const meridant::Vector3& p, float& psi_deg) {
  meridant::mark_missed_detector(d, meridant::RayPoint<float>{p[0], p[1], p[2]}, psi_deg);
}

}  // namespace meridant_test
