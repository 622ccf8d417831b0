// Turns DIALS' laboratory frame into the planners' own: orientation matrix, beam centre, distance, spindle
// sense.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "common/geometry.hpp"

namespace common {

// The geometry of one experiment as DIALS' models hold it, in DIALS' laboratory frame
// (millimetres and angstroms). The beam's direction points from the sample towards the source,
// as DIALS stores it; the crystal's axes are those at the scan's zero angle, before the fixed
// rotation of the goniometer's inner axes.
struct DialsGeometry {
  Vec3d beam_direction{};  // towards the source
  double wavelength = 0;   // A
  Vec3d rotation_axis{};   // the scan axis as stored (the setting rotation not yet applied)
  Mat33d fixed_rotation = Mat33d::identity();    // F: the inner axes, applied before the scan
  Mat33d setting_rotation = Mat33d::identity();  // S: the outer axes, applied after it
  Vec3d fast_axis{};                             // the panel's first pixel direction
  Vec3d slow_axis{};
  Vec3d origin_mm{};                      // the corner of pixel (0, 0)
  std::array<double, 2> pixel_size_mm{};  // fast, slow
  std::array<Vec3d, 3> real_axes{};       // a, b, c in A
};

// The same experiment in the planners' frame: y along the spindle, z along the beam as it
// travels, x = y cross z; a spindle angle phi turns a vector right-handed about y, as DIALS'
// scan angle turns it about the rotation axis, so the two angles are the same number.
struct PlannerGeometry {
  Mat33d orientation{};          // columns a*, b*, c* at spindle angle 0, 1/A
  double distance_mm = 0;        // from the crystal to the panel's plane, along the plane's normal
  double beam_fast_px = 0;       // where the direct beam meets the panel's plane, in DIALS' pixel
  double beam_slow_px = 0;       // coordinates (pixel i spans i to i + 1)
  double detector_tilt_deg = 0;  // between the panel's normal and the beam
  double axis_to_beam_deg = 0;   // between the spindle and the beam: 90 on a usual goniometer
  Vec3d fast_in_frame{};         // the panel's axes in the planners' frame: which way the
  Vec3d slow_in_frame{};         // spindle and the beam's normal run across the image
  bool beam_meets_panel_plane = false;
};

// The rotation whose rows are the planners' x, y and z written in DIALS' laboratory frame:
// it takes a DIALS vector into the planners' frame. The spindle is made exactly normal to the
// beam (its small tilt towards the beam is reported, not modelled).
Mat33d planner_frame(const Vec3d& beam_direction, const Vec3d& spindle_axis);

// Rotation by angle_deg, right-handed about a unit axis.
Mat33d rotation_about(const Vec3d& axis, double angle_deg);

// The experiment in the planners' frame.
PlannerGeometry planner_geometry(const DialsGeometry& dials);

// The planners' geometry is a flat detector facing the beam on a spindle normal to it. A panel
// tilted by t moves a point at the edge of a 45 degree detector by about tan(45) sin(t) of the
// distance: 1.7 % at 1 degree, already a twentieth of an angstrom at 3 A. Beyond this the
// resolution of every shell would be off by more than that.
constexpr double kMaxDetectorTiltDeg = 1.0;
constexpr double kMaxSpindleTiltDeg = 1.0;  // from normal to the beam

// Why the planners cannot take this geometry, or nothing when they can: a panel turned from
// facing the beam (a two-theta arm) or a spindle off normal to the beam by more than the limits
// above, or a direct beam that misses the panel of `image_size` (fast, slow) pixels.
std::optional<std::string> unmodelled_geometry(const PlannerGeometry& g,
                                               const std::array<int, 2>& image_size);

}  // namespace common
