// Detector geometry (DetectorModel) and where a diffracted ray meets the detector.
#include "meridant/simulation/detector_model.hpp"

#include <cmath>

namespace meridant {
namespace {

// The usable circle of a panel reaches just past its corners: the rectangle decides.
constexpr float kPanelCircleMarginMm = 1.0f;

// An experiment list's panel facing the beam: its rectangle round the direct beam, no tilt.
DetectorModel panel_detector(int detector_format, const PanelExtent& panel, float distance_mm) {
  DetectorModel d;
  d.format = detector_format;
  d.dx_mm = 0.5f * (panel.x_low + panel.x_high);
  d.dy_mm = 0.5f * (panel.y_low + panel.y_high);
  d.has_rectangle = true;
  d.x_low = panel.x_low;
  d.x_high = panel.x_high;
  d.y_low = panel.y_low;
  d.y_high = panel.y_high;
  d.radius_mm = std::hypot(0.5f * (panel.x_high - panel.x_low), 0.5f * (panel.y_high - panel.y_low)) +
                kPanelCircleMarginMm;
  d.distance_mm = distance_mm;
  d.to_lab = d.from_lab = Matrix3::identity();
  d.centre = {d.dx_mm, d.dy_mm, -distance_mm};
  d.normal = {0.0f, 0.0f, -1.0f};
  return d;
}

}  // namespace

DetectorModel setup_detector(int detector_format, const XFileData& xfile) {
  if (xfile.panel) return panel_detector(detector_format, *xfile.panel, xfile.distance_mm);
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

}  // namespace meridant
