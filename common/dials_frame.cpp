// Turns DIALS' laboratory frame into the planners' own: orientation matrix, beam centre, distance, spindle
// sense.
#include "common/dials_frame.hpp"

#include <cmath>

#include "common/fixed_format.hpp"

namespace common {
namespace {

Vec3d scaled(const Vec3d& v, double factor) { return {v[0] * factor, v[1] * factor, v[2] * factor}; }

Vec3d minus(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Vec3d unit(const Vec3d& v) { return scaled(v, 1.0 / length(v)); }

// Angle between two directions, degrees, whatever their lengths.
double angle_between_deg(const Vec3d& a, const Vec3d& b) {
  // atan2 of the sine and cosine keeps its accuracy for nearly parallel vectors.
  return deg(std::atan2(length(cross(a, b)), dot(a, b)));
}

// The reciprocal axes as the columns of a matrix: a* = (b x c) / V and so on, V = a . (b x c).
Mat33d reciprocal_axes(const std::array<Vec3d, 3>& real) {
  const Vec3d b_cross_c = cross(real[1], real[2]);
  const double volume = dot(real[0], b_cross_c);
  const Vec3d a_star = scaled(b_cross_c, 1.0 / volume);
  const Vec3d b_star = scaled(cross(real[2], real[0]), 1.0 / volume);
  const Vec3d c_star = scaled(cross(real[0], real[1]), 1.0 / volume);
  return transpose(Mat33d::from_rows(a_star, b_star, c_star));
}

}  // namespace

Mat33d planner_frame(const Vec3d& beam_direction, const Vec3d& spindle_axis) {
  // DIALS stores the direction towards the source; the planners' z is the way the beam travels.
  const Vec3d z = unit(scaled(beam_direction, -1.0));
  // The spindle with its component along the beam taken out.
  const Vec3d y = unit(minus(spindle_axis, scaled(z, dot(spindle_axis, z))));
  const Vec3d x = cross(y, z);
  return Mat33d::from_rows(x, y, z);
}

Mat33d rotation_about(const Vec3d& axis, double angle_deg) {
  // Rodrigues: R = cos t I + sin t [n]x + (1 - cos t) n n^T.
  const Vec3d n = unit(axis);
  const double c = std::cos(rad(angle_deg)), s = std::sin(rad(angle_deg)), t = 1.0 - c;
  return Mat33d::from_rows({c + t * n[0] * n[0], t * n[0] * n[1] - s * n[2], t * n[0] * n[2] + s * n[1]},
                           {t * n[1] * n[0] + s * n[2], c + t * n[1] * n[1], t * n[1] * n[2] - s * n[0]},
                           {t * n[2] * n[0] - s * n[1], t * n[2] * n[1] + s * n[0], c + t * n[2] * n[2]});
}

PlannerGeometry planner_geometry(const DialsGeometry& dials) {
  PlannerGeometry out;
  // DIALS turns a crystal vector v to S R(axis, phi) F v; S R(axis, phi) = R(S axis, phi) S, so
  // in the laboratory the spindle is S axis and the crystal at phi = 0 is S F v.
  const Vec3d spindle = multiply(dials.setting_rotation, dials.rotation_axis);
  const Mat33d to_planner = planner_frame(dials.beam_direction, spindle);
  const Mat33d mount = multiply(dials.setting_rotation, dials.fixed_rotation);
  out.orientation = multiply(to_planner, multiply(mount, reciprocal_axes(dials.real_axes)));

  const Vec3d travel = unit(scaled(dials.beam_direction, -1.0));
  out.axis_to_beam_deg = angle_between_deg(spindle, travel);

  // The panel's plane: origin + f fast + s slow, its normal n = fast x slow pointing away from
  // or towards the crystal; the crystal sits at the laboratory's origin.
  const Vec3d normal = unit(cross(dials.fast_axis, dials.slow_axis));
  const double origin_along_normal = dot(dials.origin_mm, normal);
  out.distance_mm = std::fabs(origin_along_normal);
  const double tilt = angle_between_deg(normal, travel);
  out.detector_tilt_deg = tilt > 90.0 ? 180.0 - tilt : tilt;
  // The direct beam t travel meets the plane where t (travel . n) = origin . n.
  const double travel_along_normal = dot(travel, normal);
  const double t = origin_along_normal / travel_along_normal;
  out.beam_meets_panel_plane = std::isfinite(t) && t > 0.0;
  if (out.beam_meets_panel_plane) {
    const Vec3d on_panel = minus(scaled(travel, t), dials.origin_mm);
    out.beam_fast_px = dot(on_panel, unit(dials.fast_axis)) / dials.pixel_size_mm[0];
    out.beam_slow_px = dot(on_panel, unit(dials.slow_axis)) / dials.pixel_size_mm[1];
  }
  out.fast_in_frame = multiply(to_planner, unit(dials.fast_axis));
  out.slow_in_frame = multiply(to_planner, unit(dials.slow_axis));
  return out;
}

std::optional<std::string> unmodelled_geometry(const PlannerGeometry& g,
                                               const std::array<int, 2>& image_size) {
  if (g.detector_tilt_deg > kMaxDetectorTiltDeg)
    return free_line("the detector's panel is turned", static_cast<float>(g.detector_tilt_deg),
                     "degrees away from facing the beam (a two-theta arm?); the planner's "
                     "geometry is a detector facing the beam, within",
                     static_cast<float>(kMaxDetectorTiltDeg), "degree")
        .substr(1);
  if (std::fabs(g.axis_to_beam_deg - 90.0) > kMaxSpindleTiltDeg)
    return free_line("the rotation axis stands", static_cast<float>(g.axis_to_beam_deg),
                     "degrees from the beam; the planner's spindle is normal to it")
        .substr(1);
  if (!g.beam_meets_panel_plane || !(g.beam_fast_px > 0.0 && g.beam_fast_px < image_size[0] &&
                                     g.beam_slow_px > 0.0 && g.beam_slow_px < image_size[1]))
    return std::string("the direct beam does not meet the detector's panel");
  return std::nullopt;
}

}  // namespace common
