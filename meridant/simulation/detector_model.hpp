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
// plane. A ray going away from the detector marks psi not recorded (psi - 1000).
Vector3 ray_to_detector(const DetectorModel& detector, const Vector3& q, float& psi_deg);

// Marks psi not recorded when the point P lies outside the usable circle or rectangle.
void detector_hit(const DetectorModel& detector, const Vector3& p, float& psi_deg);

}  // namespace meridant
