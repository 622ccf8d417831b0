// The detector formats meridant knows: their FORMAT names, centres and usable areas.
#pragma once

#include <string_view>

namespace meridant {

constexpr int kDetectorFormats = 18;

// One detector format. The centre offsets are dx = sign_x (b1 - centre_1) and
// dy = sign_y (b2 - centre_2), where (b1, b2) is (x beam, y beam), or (y beam, x beam) for
// formats that read the beam position across; (centre_1, centre_2) is thus the beam position,
// in the same order, at which the beam hits the detector centre. The rectangle (half-widths, 0 for none) is
// centred on (dx, dy); on some formats its y extent is scaled by the x-file's y scale.
struct DetectorFormat {
  bool beam_across;
  float sign_x, sign_y;
  float centre_1, centre_2;
  float radius_mm;
  float half_width_mm;
  bool y_scaled;
};

// The format of a code; any code outside 1..kDetectorFormats is a DIP2000.
const DetectorFormat& format_of(int code);

// The detector format code for a FORMAT word (upper case); 0 when the name is unknown.
int detector_format_code(std::string_view upper_name);

struct BeamPosition {
  float x_mm = 0.0f, y_mm = 0.0f;
};

// The beam position (x beam, y beam) at which the direct beam hits the detector centre.
BeamPosition beam_at_detector_centre(int detector_format);

}  // namespace meridant
