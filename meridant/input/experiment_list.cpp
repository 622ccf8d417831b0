// Reading a DIALS experiment list in place of an x-file: crystal, beam, camera and first image of one
// experiment.
#include "meridant/input/experiment_list.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/dials_experiment.hpp"
#include "common/dials_frame.hpp"
#include "common/fixed_format.hpp"
#include "meridant/input/crystal_setting.hpp"
#include "meridant/input/xfile.hpp"
#include "meridant/records/run_stop.hpp"

namespace meridant {
namespace {

using common::F;
using common::X;

// The goniostat axes the x-files of this program's own generator name: the matrix of an
// experiment is written in the same frame (internal axis 2 the spindle).
constexpr AxisTriple kSpindleAxis{1, 0, 0};
constexpr AxisTriple kVerticalAxis{0, 1, 0};

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  fail({"ERROR: DIALS experiment list " + path + ": " + why + ".", "PROGRAM STOPS."});
}

// The common reader stops with corvan's wording and status; meridant says it its own way.
common::DialsExperiment read_experiment(const std::string& argument) {
  const common::ExperimentChoice choice = common::experiment_choice(argument);
  try {
    return common::read_dials_experiment(choice.path, choice.chosen);
  } catch (const common::RunStop& stop) {
    std::vector<std::string> lines;
    for (const std::string& line : stop.lines) {
      const auto first = line.find_first_not_of(" *");
      lines.push_back("ERROR: " + (first == std::string::npos ? line : line.substr(first)));
    }
    lines.push_back("PROGRAM STOPS.");
    fail(std::move(lines));
  }
}

double angle_deg(const common::Vec3d& a, const common::Vec3d& b) {
  return common::deg(
      std::acos(std::clamp(common::dot(a, b) / (common::length(a) * common::length(b)), -1.0, 1.0)));
}

UnitCell cell_of(const std::array<common::Vec3d, 3>& axes) {
  const auto& [a, b, c] = axes;
  return {static_cast<float>(common::length(a)), static_cast<float>(common::length(b)),
          static_cast<float>(common::length(c)), static_cast<float>(angle_deg(b, c)),
          static_cast<float>(angle_deg(c, a)),   static_cast<float>(angle_deg(a, b))};
}

common::Vec3d along(const common::Vec3d& v, double factor) {
  return {v[0] * factor, v[1] * factor, v[2] * factor};
}
common::Vec3d plus(const common::Vec3d& a, const common::Vec3d& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
common::Vec3d minus(const common::Vec3d& a, const common::Vec3d& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// Where pixel position (fast, slow) of a panel lies in DIALS' laboratory frame, mm.
common::Vec3d point_on(const common::DialsPanel& p, double fast_px, double slow_px) {
  const common::Vec3d f = along(p.fast_axis, 1.0 / common::length(p.fast_axis));
  const common::Vec3d s = along(p.slow_axis, 1.0 / common::length(p.slow_axis));
  return plus(p.origin_mm,
              plus(along(f, fast_px * p.pixel_size_mm[0]), along(s, slow_px * p.pixel_size_mm[1])));
}

// The panels' corners, as offsets from the direct beam in the planners' frame (x across the
// spindle, y along it).
std::vector<common::Vec3d> corners_from_beam(const common::DialsExperiment& e,
                                             const common::PlannerGeometry& g) {
  const common::DialsGeometry dials = common::dials_geometry(e);
  const common::Mat33d to_planner = common::planner_frame(
      dials.beam_direction, common::multiply(dials.setting_rotation, dials.rotation_axis));
  const common::Vec3d beam = point_on(e.panels.front(), g.beam_fast_px, g.beam_slow_px);
  std::vector<common::Vec3d> corners;
  for (const common::DialsPanel& p : e.panels)
    for (const int f : {0, p.image_size[0]})
      for (const int s : {0, p.image_size[1]})
        corners.push_back(common::multiply(to_planner, minus(point_on(p, f, s), beam)));
  return corners;
}

// The panels' rectangle in the detector's coordinates. The simulation meets the detector plane
// through the crystal from the far side, at minus the forward point: a point x, y of the
// planners' frame is detector point -x, -y.
PanelExtent panel_extent(const std::vector<common::Vec3d>& corners) {
  PanelExtent extent{1e30f, -1e30f, 1e30f, -1e30f};
  for (const common::Vec3d& c : corners) {
    const auto x = static_cast<float>(-c[0]), y = static_cast<float>(-c[1]);
    extent.x_low = std::min(extent.x_low, x);
    extent.x_high = std::max(extent.x_high, x);
    extent.y_low = std::min(extent.y_low, y);
    extent.y_high = std::max(extent.y_high, y);
  }
  return extent;
}

// The resolution at the corner farthest from the direct beam: d = lambda / (2 sin theta) with
// tan 2 theta = r / distance.
float corner_resolution(const std::vector<common::Vec3d>& corners, double distance_mm, double wavelength) {
  double r = 0.0;
  for (const common::Vec3d& c : corners) r = std::max(r, std::hypot(c[0], c[1]));
  const double theta = 0.5 * std::atan2(r, distance_mm);
  return static_cast<float>(wavelength / (2.0 * std::sin(theta)));
}

void print_parameters(const XFileData& x, std::ostream& out) {
  out << x.title.view() << '\n';
  out << common::line("oscillation start ", F{x.oscillation_start_deg, 7, 2}, " end ",
                      F{x.oscillation_end_deg, 7, 2})
      << '\n';
  out << common::line("wavelength ", F{x.wavelength, 7, 5}) << '\n';
  out << common::line("resolution limits ", F{x.resolution_low, 6, 1}, " ", F{x.resolution_high, 6, 2})
      << '\n';
  const UnitCell& c = x.cell;
  out << common::line("unit cell", X{1}, F{c.a, 8, 3}, X{1}, F{c.b, 8, 3}, X{1}, F{c.c, 8, 3}, X{1},
                      F{c.alpha, 8, 3}, X{1}, F{c.beta, 8, 3}, X{1}, F{c.gamma, 8, 3})
      << '\n';
  out << common::line("distance ", F{x.distance_mm, 7, 2}) << '\n';
  out << common::line("x beam ", F{x.x_beam_mm, 8, 3}, " y beam ", F{x.y_beam_mm, 8, 3}) << '\n';
  if (x.panel)
    out << common::line("detector: the experiment's panel, ", F{x.panel->x_high - x.panel->x_low, 7, 1},
                        " x ", F{x.panel->y_high - x.panel->y_low, 7, 1}, " mm (no FORMAT given)")
        << '\n';
  else
    out << "detector: the FORMAT command's, not the experiment's panel\n";
  out << "End of list of parameters extracted from the DIALS experiment list.\n";
}

}  // namespace

void read_experiment_list(KeywordSettings& settings, XFileData& xfile, std::ostream& out) {
  xfile = XFileData{};
  const std::string& argument = settings.experiment_list;
  out << "Start reading DIALS experiment list " << argument << '\n';
  const common::DialsExperiment e = read_experiment(argument);
  const common::PlannerGeometry g = common::planner_geometry(common::dials_geometry(e));
  if (const auto why = common::unmodelled_geometry(g, e.panels.front().image_size)) refuse(e.path, *why);

  xfile.title.assign("DIALS experiment " + std::to_string(e.index) + " of " + e.path);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) xfile.orientation(i, j) = static_cast<float>(g.orientation(i, j));
  // The scan's first image, as the x-file of that image would give it.
  xfile.oscillation_start_deg = static_cast<float>(e.scan.start_deg);
  xfile.oscillation_end_deg = static_cast<float>(e.scan.start_deg + e.scan.width_deg);
  xfile.oscillation_range_deg = xfile.oscillation_end_deg - xfile.oscillation_start_deg;
  xfile.wavelength = static_cast<float>(e.wavelength);
  xfile.spindle_axis = kSpindleAxis;
  xfile.vertical_axis = kVerticalAxis;
  xfile.cell = cell_of(e.real_axes);
  if (!reciprocal_cell_exists(xfile.cell)) refuse(e.path, "its crystal's axes give no possible cell");
  xfile.reciprocal = reciprocal_cell(xfile.cell);
  xfile.distance_mm = static_cast<float>(g.distance_mm);
  // An x-file's x beam runs along the image's rows (DIALS' slow direction), its y beam along them.
  const common::DialsPanel& first = e.panels.front();
  xfile.x_beam_mm = static_cast<float>(g.beam_slow_px * first.pixel_size_mm[1]);
  xfile.y_beam_mm = static_cast<float>(g.beam_fast_px * first.pixel_size_mm[0]);
  const std::vector<common::Vec3d> corners = corners_from_beam(e, g);
  xfile.resolution_low = kExperimentLowResolution;
  xfile.resolution_high = corner_resolution(corners, g.distance_mm, e.wavelength);
  if (!settings.format_given) xfile.panel = panel_extent(corners);

  print_parameters(xfile, out);
  settle_resolution_limits(xfile, settings, out);
  fold_oscillation(xfile);
}

}  // namespace meridant
