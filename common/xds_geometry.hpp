// Reads XDS' geometry file (XPARM.XDS after indexing, GXPARM.XDS after refinement) and puts its
// laboratory frame into the form DIALS' models take, so that both go through one conversion.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/dials_frame.hpp"

namespace common {

// Every detector XDS describes has a few dozen segments at most (an Eiger 16M has 32
// modules); a file naming more is no XPARM.XDS.
constexpr int kXdsSegments = 1024;
// No detector has more pixels along an edge than this.
constexpr int kXdsLargestPixelCount = 1000000;
// The cell line and the axes after it agree to the digits XDS writes them with.
constexpr double kXdsCellTolerance = 0.01;

// One segment of the detector: its pixel range and its place in the detector's own frame.
struct XdsSegment {
  int number = 0;
  std::array<int, 4> pixel_range{};   // first and last X, first and last Y
  double origin_x = 0, origin_y = 0;  // ORGXS, ORGYS: pixels
  double distance_mm = 0;             // FS: along the detector's normal
  Vec3d x_axis{}, y_axis{};           // EDS, in the detector's frame
};

// What XPARM.XDS holds, in XDS' laboratory frame: the beam travels along incident_beam, the
// spindle turns the crystal right-handed about rotation_axis, and a pixel at detector
// coordinates (X, Y) lies at (X - ORGX) QX x_axis + (Y - ORGY) QY y_axis + F normal from the
// crystal, with the centre of the first pixel at (1, 1).
struct XdsGeometry {
  std::string path;  // the file, for messages
  int starting_frame = 0;
  double starting_angle_deg = 0;
  double oscillation_deg = 0;
  Vec3d rotation_axis{};
  double wavelength = 0;  // A
  Vec3d incident_beam{};  // the way the beam travels, any length
  int space_group_number = 0;
  std::array<double, 6> cell{};           // A and degrees
  std::array<Vec3d, 3> real_axes{};       // a, b, c at spindle angle 0, A
  int pixels_x = 0, pixels_y = 0;         // NX, NY
  double pixel_x_mm = 0, pixel_y_mm = 0;  // QX, QY
  double origin_x = 0, origin_y = 0;      // ORGX, ORGY: pixels
  double distance_mm = 0;                 // F: signed, along the normal
  Vec3d detector_x{}, detector_y{}, detector_normal{};
  std::vector<XdsSegment> segments;
};

// Reads XPARM.XDS or GXPARM.XDS (the layout XDS writes since 2011, with or without its title
// line). Refuses, with one line naming the file and the line and status 1: a file that cannot
// be read or is cut short, a line whose numbers do not read, a zero axis, a cell that is none or
// is not that of the axes, and a detector whose segments do not lie in one plane.
XdsGeometry read_xds_geometry(const std::string& path);

// The same geometry as DIALS' models hold it (beam towards the source, the panel's origin at
// the corner of its first pixel), for the one conversion into the planners' frame.
DialsGeometry dials_geometry(const XdsGeometry& xds);

// The inverse for a detector facing the beam: XDS' frame is taken as the given one, and the
// panel's pixel coordinates gain the half pixel XDS counts its first pixel's centre from.
XdsGeometry xds_geometry(const DialsGeometry& dials, int pixels_fast, int pixels_slow);

}  // namespace common
