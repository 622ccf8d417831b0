// Reading XDS' XPARM.XDS or GXPARM.XDS in place of a DENZO x-file: the crystal, beam and detector
// in the x-file's terms (XFileData).
#include "meridant/input/xparm.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/dials_frame.hpp"
#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "meridant/input/crystal_setting.hpp"
#include "meridant/input/xfile.hpp"
#include "meridant/records/run_stop.hpp"

namespace meridant {
namespace {

// The goniostat axes of the x-file's zero setting: the spindle along internal axis 1 of the
// x-file's convention, the vertical along axis 2, as the planners' frame has them.
constexpr AxisTriple kSpindleAxis{1, 0, 0};
constexpr AxisTriple kVerticalAxis{0, 1, 0};
constexpr double kHalfPixel = 0.5;
// The mark that opens the geometry reader's messages in corvan.
constexpr const char* kCorvanMark = "*** ";

Matrix3 inverse(const Matrix3& m) {
  const float det = common::determinant(m);
  Matrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The cofactor of element (j, i), over the determinant.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      r(i, j) = (m(r0, c0) * m(r1, c1) - m(r0, c1) * m(r1, c0)) / det;
    }
  return r;
}

// The missetting angles A1, A2, A3 with rot_spindle(A3) rot_axis1(A2) rot_axis3(A1) = R:
// R(1,2) = sin A2, R(0,2) = sin A3 cos A2, R(2,2) = cos A3 cos A2, R(1,0) = -cos A2 sin A1 and
// R(1,1) = cos A2 cos A1.
std::array<float, 3> missetting_of(const Matrix3& r) {
  const float a2 = deg(std::asin(std::clamp(r(1, 2), -1.0f, 1.0f)));
  const float a3 = deg(std::atan2(r(0, 2), r(2, 2)));
  const float a1 = deg(std::atan2(-r(1, 0), r(1, 1)));
  return {a1, a2, a3};
}

// The resolution at the detector's corner farthest from the direct beam.
float corner_resolution(const common::XdsGeometry& x, const common::PlannerGeometry& g) {
  double r2 = 0.0;
  for (double fast : {0.0, static_cast<double>(x.pixels_x)})
    for (double slow : {0.0, static_cast<double>(x.pixels_y)}) {
      const double df = (fast - g.beam_fast_px) * x.pixel_x_mm, ds = (slow - g.beam_slow_px) * x.pixel_y_mm;
      r2 = std::max(r2, df * df + ds * ds);
    }
  const double two_theta = std::atan(std::sqrt(r2) / g.distance_mm);
  return static_cast<float>(x.wavelength / (2.0 * std::sin(0.5 * two_theta)));
}

common::XdsGeometry read_geometry(const std::string& name) {
  try {
    return common::read_xds_geometry(name);
  } catch (const common::RunStop& stop) {
    // The reader's line names the file and line; meridant says it among its tables, as its
    // own ERROR line rather than corvan's starred one.
    std::string line = stop.lines.empty() ? std::string() : stop.lines.front();
    if (const auto stars = line.find(kCorvanMark); stars != std::string::npos)
      line.erase(0, stars + std::string_view(kCorvanMark).size());
    fail({"ERROR: " + line, "PROGRAM STOPS."});
  }
}

}  // namespace

XFileData xfile_data_of(const common::XdsGeometry& x, const KeywordSettings& settings) {
  const common::PlannerGeometry g = common::planner_geometry(common::dials_geometry(x));
  XFileData xfile;
  xfile.title.assign("XDS geometry file " + x.path);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) xfile.orientation(i, j) = static_cast<float>(g.orientation(i, j));
  // The x-file's image is the first of XDS' frames.
  xfile.oscillation_start_deg = static_cast<float>(x.starting_angle_deg);
  xfile.oscillation_end_deg = static_cast<float>(x.starting_angle_deg + x.oscillation_deg);
  xfile.oscillation_range_deg = static_cast<float>(x.oscillation_deg);
  xfile.wavelength = static_cast<float>(x.wavelength);
  xfile.spindle_axis = kSpindleAxis;
  xfile.vertical_axis = kVerticalAxis;
  const auto& c = x.cell;
  xfile.cell = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                static_cast<float>(c[3]), static_cast<float>(c[4]), static_cast<float>(c[5])};
  xfile.reciprocal = reciprocal_cell(xfile.cell);
  const Matrix3 b0 =
      zero_setting_matrix(xfile.reciprocal, kSpindleAxis, kVerticalAxis, settings.crystal_system.view());
  xfile.missetting_deg = missetting_of(multiply(xfile.orientation, inverse(b0)));
  xfile.distance_mm = static_cast<float>(g.distance_mm);
  // An x-file counts the beam from the first pixel's centre at 1, as XDS does, half a pixel
  // beyond DIALS' corner.
  xfile.x_beam_mm = static_cast<float>((g.beam_slow_px + kHalfPixel) * x.pixel_y_mm);
  xfile.y_beam_mm = static_cast<float>((g.beam_fast_px + kHalfPixel) * x.pixel_x_mm);
  xfile.resolution_low = kXparmLowResolution;
  xfile.resolution_high = corner_resolution(x, g);
  return xfile;
}

void read_xparm(int pass, KeywordSettings& settings, XFileData& xfile, std::ostream& out) {
  const std::string name = settings.xfile_name[pass - 1].str();
  out << "Start reading XDS geometry file " << name << '\n';
  const common::XdsGeometry x = read_geometry(name);
  const common::PlannerGeometry g = common::planner_geometry(common::dials_geometry(x));
  if (!g.beam_meets_panel_plane || !(g.distance_mm > 0.0))
    fail({"ERROR: The direct beam of XDS geometry file " + name + " does not meet the detector.",
          "PROGRAM STOPS."});
  xfile = xfile_data_of(x, settings);
  if (!reciprocal_cell_exists(xfile.cell))
    fail(
        {"ERROR: The unit cell of XDS geometry file " + name + " is not a possible cell.", "PROGRAM STOPS."});
  refuse_values_beyond_their_fields(xfile, "XDS geometry file " + name);
  // Without RESOLUTION the detector's corner gives the high limit: it must lie beyond the low
  // one, or there is no shell to count in.
  if (!(settings.resolution_low > 0.0f) && !(xfile.resolution_high < xfile.resolution_low))
    fail({"ERROR: The detector of XDS geometry file " + name + " reaches no finer than " +
              common::list_item(xfile.resolution_high) + " A at its corner, not beyond " +
              common::list_item(xfile.resolution_low) + " A; give the limits with RESOLUTION.",
          "PROGRAM STOPS."});
  echo_and_settle(xfile, settings, out);
}

}  // namespace meridant
