// The new x-file: the x-file with its reflection list replaced by the reflections the
// simulation records on its image, at their predicted detector positions.
#pragma once

#include <ostream>
#include <string>

#include "meridant/records/keyword_settings.hpp"
#include "meridant/records/xfile_data.hpp"
#include "meridant/simulation/detector_model.hpp"
#include "meridant/simulation/reflection_simulation.hpp"

namespace meridant {

// Pixel size of a detector format in micrometres.
float pixel_size_um(int detector_format);

// The detector position (pixels) of a point on the detector plane, for the new x-file.
struct PixelPosition {
  float x = 0.0f, y = 0.0f;
  bool film_rotation_checked = true;  // false: format 1 with a film rotation other than +/- 90
};
PixelPosition detector_pixel(const DetectorModel& detector, const XFileData& xfile, const Vector3& point);

// Writes "<x-file name>.mer" for the x-file of the pass, or says why it cannot. Returns the
// name written, empty when none was.
std::string write_new_xfile(int pass, const KeywordSettings& settings, const XFileData& xfile,
                            const DetectorModel& detector, const ImagePredictions& image, std::ostream& out);

}  // namespace meridant
