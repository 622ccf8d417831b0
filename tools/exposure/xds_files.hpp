// Writes XDS' files of a generated exposure: XPARM.XDS and XDS_ASCII.HKL, in the fixed columns XDS
// writes them, for the same crystal and exposure as the generator's x-file.
#pragma once

#include <string>

#include "common/xds_geometry.hpp"
#include "tools/exposure/test_exposure.hpp"

namespace exposure {

// The exposure's geometry in XDS' terms. XDS' frame is the planners' own (y the spindle, z the
// beam); the detector's axes, the beam's place on it and the sense of its pixel coordinates are
// found from the generator's predictions themselves (where each reflection's diffracted ray
// meets the detector against where the generator put its spot), so that they follow the
// generator's geometry wherever it goes.
common::XdsGeometry xds_geometry_of(const ExposureRecipe& recipe, const Exposure& exposure);

// The text of XPARM.XDS for a geometry, in XDS' columns.
std::string xparm_text(const common::XdsGeometry& geometry);

// The text of XDS_ASCII.HKL (MERGE=FALSE) for the exposure: every reflection of which the image
// holds at least kSmallestUsedFraction, as a full reflection corrected for the Lorentz and
// polarisation factors (the x-file's intensities), at its place on the detector and in the frame.
std::string xds_ascii_text(const ExposureRecipe& recipe, const Exposure& exposure,
                           const common::XdsGeometry& geometry);

// Writes FOLDER/XPARM.XDS and FOLDER/XDS_ASCII.HKL; throws std::runtime_error when a file
// cannot be written.
struct XdsFiles {
  std::string xparm;
  std::string ascii_hkl;
};
XdsFiles write_xds_files(const ExposureRecipe& recipe, const Exposure& exposure, const std::string& folder);

}  // namespace exposure
