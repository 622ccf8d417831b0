// Reading XDS' XPARM.XDS or GXPARM.XDS in place of a DENZO x-file: the crystal, beam and detector
// in the x-file's terms (XFileData).
#pragma once

#include <ostream>

#include "common/xds_geometry.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/records/xfile_data.hpp"

namespace meridant {

// XPARM.XDS gives no resolution limits: the low one is that of a DENZO x-file's usual first
// line, the high one the detector's farthest corner.
constexpr float kXparmLowResolution = 100.0f;

// The x-file a DENZO run on XDS' geometry would write: the orientation matrix in the planners'
// frame at spindle angle 0, the missetting angles that rebuild it from the cell, the first
// image's oscillation, the beam's place on the detector (mm, x over the rows, y along a row)
// and the distance.
XFileData xfile_data_of(const common::XdsGeometry& xds, const KeywordSettings& settings);

// Reads the XPARM file of pass 1 (or 2), prints the parameters taken from it as for an x-file,
// and completes the settings' resolution limits. Every fault of the file stops the run with a
// message naming the file and line.
void read_xparm(int pass, KeywordSettings& settings, XFileData& xfile, std::ostream& out);

}  // namespace meridant
