// Reads XDS' geometry file (XPARM.XDS after indexing, GXPARM.XDS after refinement) and puts its
// laboratory frame into the form DIALS' models take, so that both go through one conversion.
#include "common/xds_geometry.hpp"

#include <cmath>
#include <optional>

#include "common/dials_experiment.hpp"
#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/run_stop.hpp"
#include "common/text_lines.hpp"

namespace common {
namespace {

constexpr int kReaderStatus = 1;
constexpr std::size_t kLineLength = 1024;
constexpr const char* kKind = "*** XDS geometry file";
// XDS counts pixel coordinates from the centre of the first pixel at 1; DIALS from the corner
// of the first pixel at 0, so that pixel i spans i to i + 1 and its centre lies at i + 1/2.
constexpr double kXdsPixelShift = 0.5;
// One frame of a rotation series turns the crystal by less than a full turn.
constexpr double kFullTurnDeg = 360.0;

Vec3d scaled(const Vec3d& v, double f) { return {v[0] * f, v[1] * f, v[2] * f}; }
Vec3d plus(const Vec3d& a, const Vec3d& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3d unit(const Vec3d& v) { return scaled(v, 1.0 / length(v)); }

// The lines of the file in order, each refused with its place.
class XparmLines {
 public:
  explicit XparmLines(const std::string& path) : lines_(path, kLineLength) {
    if (!lines_.is_open())
      fail({free_line(kKind, path, "cannot be opened")}, Stream::standard_error, kReaderStatus);
  }

  [[noreturn]] void refuse(const std::string& why) const {
    fail({lines_.place(kKind) + ": " + why}, Stream::standard_error, kReaderStatus);
  }

  // The numbers of the next line; the file must hold it and it must give `count` of them.
  std::vector<double> numbers(std::size_t count, const char* what) {
    std::string line;
    const TextLines::Read read = lines_.next(line);
    if (read == TextLines::Read::failed)
      fail({lines_.failure_place(kKind)}, Stream::standard_error, kReaderStatus);
    if (read == TextLines::Read::end_of_file)
      fail({lines_.place(kKind, lines_.line_number() + 1) + ": the file ends before " + what +
            ": it is cut short"},
           Stream::standard_error, kReaderStatus);
    if (first_line_ && line.find("XPARM.XDS") != std::string::npos) {
      // The title line XDS writes since 2011.
      first_line_ = false;
      return numbers(count, what);
    }
    first_line_ = false;
    const auto words = split_words(line, WordRule::printable);
    if (words.size() != count)
      refuse(std::string(what) + " needs " + std::to_string(count) + " numbers, the line holds " +
             std::to_string(words.size()) + " words");
    std::vector<double> out;
    for (const std::string_view word : words) {
      const auto value = parse_real(word);
      if (!value || !std::isfinite(*value))
        refuse(std::string(what) + ": \"" + std::string(word) + "\" is not a number");
      out.push_back(*value);
    }
    return out;
  }

  Vec3d direction(const char* what) {
    const auto n = numbers(3, what);
    const Vec3d v{n[0], n[1], n[2]};
    if (!(length(v) > 0.0)) refuse(std::string(what) + " is a zero vector, no direction");
    return v;
  }

  int whole(double value, const char* what, int lowest, int highest) const {
    if (!(value >= lowest && value <= highest) || value != std::floor(value))
      refuse(std::string(what) + " must be a whole number from " + std::to_string(lowest) + " to " +
             std::to_string(highest));
    return static_cast<int>(value);
  }

 private:
  TextLines lines_;
  bool first_line_ = true;
};

void read_scan_and_beam(XparmLines& in, XdsGeometry& g) {
  const auto scan = in.numbers(6, "the starting frame, angle, oscillation range and rotation axis");
  g.starting_frame = in.whole(scan[0], "the starting frame", -kXdsLargestPixelCount, kXdsLargestPixelCount);
  g.starting_angle_deg = scan[1];
  g.oscillation_deg = scan[2];
  if (!(g.oscillation_deg > 0.0))
    in.refuse("the oscillation range is not positive: a still is no rotation to plan from");
  if (g.oscillation_deg > kFullTurnDeg)
    in.refuse("the oscillation range per frame is more than a full turn of 360 degrees");
  g.rotation_axis = {scan[3], scan[4], scan[5]};
  if (!(length(g.rotation_axis) > 0.0)) in.refuse("the rotation axis is a zero vector, no direction");
  const auto beam = in.numbers(4, "the wavelength and the incident beam direction");
  g.wavelength = beam[0];
  if (!(g.wavelength > 0.0)) in.refuse("the wavelength is not positive");
  g.incident_beam = {beam[1], beam[2], beam[3]};
  if (!(length(g.incident_beam) > 0.0)) in.refuse("the incident beam direction is a zero vector");
}

// XDS writes the cell line from the axes that follow it: a cell that is not theirs belongs to a
// damaged file, and the plan would not know which crystal it is for.
void check_cell_against_axes(const XparmLines& in, const XdsGeometry& g) {
  constexpr const char* kNames[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
  const auto& [a, b, c] = g.real_axes;
  const auto angle = [](const Vec3d& u, const Vec3d& v) {
    return deg(std::atan2(length(cross(u, v)), dot(u, v)));
  };
  const double of_axes[6] = {length(a), length(b), length(c), angle(b, c), angle(c, a), angle(a, b)};
  for (std::size_t i = 0; i < 6; ++i)
    if (!(std::fabs(g.cell[i] - of_axes[i]) <= kXdsCellTolerance * of_axes[i]))
      in.refuse(free_line("the cell's", kNames[i], static_cast<float>(g.cell[i]), "is not the",
                          static_cast<float>(of_axes[i]), "of the crystal's axes that follow it")
                    .substr(1));
}

void read_crystal(XparmLines& in, XdsGeometry& g) {
  const auto cell = in.numbers(7, "the space-group number and the cell");
  constexpr int kSpaceGroups = 230;
  g.space_group_number = in.whole(cell[0], "the space-group number", 1, kSpaceGroups);
  for (std::size_t i = 0; i < 6; ++i) g.cell[i] = cell[i + 1];
  g.real_axes = {in.direction("the crystal's axis a"), in.direction("the crystal's axis b"),
                 in.direction("the crystal's axis c")};
  if (!(std::fabs(dot(g.real_axes[0], cross(g.real_axes[1], g.real_axes[2]))) > 0.0))
    in.refuse("the crystal's axes a, b and c span no cell");
  check_cell_against_axes(in, g);
}

void read_detector(XparmLines& in, XdsGeometry& g) {
  const auto size = in.numbers(5, "the segment count, NX, NY, QX and QY");
  const int segments = in.whole(size[0], "the segment count", 1, kXdsSegments);
  g.pixels_x = in.whole(size[1], "NX", 1, kXdsLargestPixelCount);
  g.pixels_y = in.whole(size[2], "NY", 1, kXdsLargestPixelCount);
  g.pixel_x_mm = size[3];
  g.pixel_y_mm = size[4];
  if (!(g.pixel_x_mm > 0.0 && g.pixel_y_mm > 0.0)) in.refuse("the pixel sizes QX and QY are not positive");
  const auto origin = in.numbers(3, "ORGX, ORGY and the detector distance");
  g.origin_x = origin[0];
  g.origin_y = origin[1];
  g.distance_mm = origin[2];
  g.detector_x = in.direction("the detector's X-axis");
  g.detector_y = in.direction("the detector's Y-axis");
  g.detector_normal = in.direction("the detector's normal");
  if (!(length(cross(g.detector_x, g.detector_y)) > 0.5 * length(g.detector_x) * length(g.detector_y)))
    in.refuse("the detector's X- and Y-axes span no plane (they are not at right angles)");
  for (int i = 0; i < segments; ++i) {
    XdsSegment s;
    const auto range = in.numbers(5, "the segment's number and pixel range");
    s.number = in.whole(range[0], "the segment's number", 1, kXdsSegments);
    for (std::size_t k = 0; k < 4; ++k)
      s.pixel_range[k] = in.whole(range[k + 1], "the segment's pixel range", 0, kXdsLargestPixelCount);
    const auto place = in.numbers(9, "the segment's ORGXS, ORGYS, FS and axes");
    s.origin_x = place[0];
    s.origin_y = place[1];
    s.distance_mm = place[2];
    s.x_axis = {place[3], place[4], place[5]};
    s.y_axis = {place[6], place[7], place[8]};
    if (!(length(cross(s.x_axis, s.y_axis)) > 0.0)) in.refuse("the segment's axes span no plane");
    // A segment lies in the detector's plane when its normal is the detector's and it sits at
    // no height above that plane.
    const Vec3d n = unit(cross(s.x_axis, s.y_axis));
    const double angle = deg(std::atan2(std::hypot(n[0], n[1]), std::fabs(n[2])));
    const double pixel = std::min(g.pixel_x_mm, g.pixel_y_mm);
    const double height = s.distance_mm * n[2] - s.origin_x * g.pixel_x_mm * s.x_axis[2] -
                          s.origin_y * g.pixel_y_mm * s.y_axis[2];
    if (!(angle <= kCoplanarAngleDeg && std::fabs(height) <= kCoplanarOffsetPixels * pixel))
      in.refuse("segment " + std::to_string(s.number) + " does not lie in the detector's plane (normals " +
                free_line(static_cast<float>(angle)).substr(1) + " degrees apart, " +
                free_line(static_cast<float>(height)).substr(1) +
                " mm above it): a detector of segments in several planes cannot be planned on");
    g.segments.push_back(s);
  }
}

}  // namespace

XdsGeometry read_xds_geometry(const std::string& path) {
  XparmLines in(path);
  XdsGeometry g;
  g.path = path;
  read_scan_and_beam(in, g);
  read_crystal(in, g);
  read_detector(in, g);
  return g;
}

DialsGeometry dials_geometry(const XdsGeometry& xds) {
  DialsGeometry d;
  d.beam_direction = scaled(unit(xds.incident_beam), -1.0);
  d.wavelength = xds.wavelength;
  d.rotation_axis = unit(xds.rotation_axis);
  d.fast_axis = unit(xds.detector_x);
  d.slow_axis = unit(xds.detector_y);
  // XDS' normal is X x Y; F runs along it from the crystal to the detector's plane.
  const Vec3d normal = unit(cross(xds.detector_x, xds.detector_y));
  // The corner of the first pixel lies half a pixel before XDS' coordinate 1, at coordinate 1/2.
  const double corner_x_mm = (kXdsPixelShift - xds.origin_x) * xds.pixel_x_mm;
  const double corner_y_mm = (kXdsPixelShift - xds.origin_y) * xds.pixel_y_mm;
  d.origin_mm = plus(plus(scaled(d.fast_axis, corner_x_mm), scaled(d.slow_axis, corner_y_mm)),
                     scaled(normal, xds.distance_mm));
  d.pixel_size_mm = {xds.pixel_x_mm, xds.pixel_y_mm};
  d.real_axes = xds.real_axes;
  return d;
}

XdsGeometry xds_geometry(const DialsGeometry& dials, int pixels_fast, int pixels_slow) {
  XdsGeometry x;
  x.incident_beam = scaled(unit(dials.beam_direction), -1.0);
  x.wavelength = dials.wavelength;
  x.rotation_axis = unit(dials.rotation_axis);
  x.real_axes = dials.real_axes;
  x.pixels_x = pixels_fast;
  x.pixels_y = pixels_slow;
  x.pixel_x_mm = dials.pixel_size_mm[0];
  x.pixel_y_mm = dials.pixel_size_mm[1];
  x.detector_x = unit(dials.fast_axis);
  x.detector_y = unit(dials.slow_axis);
  x.detector_normal = unit(cross(x.detector_x, x.detector_y));
  // The foot of the normal from the crystal: F along the normal, ORGX and ORGY in the plane.
  x.distance_mm = dot(dials.origin_mm, x.detector_normal);
  x.origin_x = -dot(dials.origin_mm, x.detector_x) / x.pixel_x_mm + kXdsPixelShift;
  x.origin_y = -dot(dials.origin_mm, x.detector_y) / x.pixel_y_mm + kXdsPixelShift;
  XdsSegment whole;
  whole.number = 1;
  whole.pixel_range = {1, pixels_fast, 1, pixels_slow};
  whole.x_axis = {1, 0, 0};
  whole.y_axis = {0, 1, 0};
  x.segments.push_back(whole);
  return x;
}

}  // namespace common
