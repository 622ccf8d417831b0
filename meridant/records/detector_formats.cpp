// The detector formats meridant knows: their FORMAT names, centres and usable areas.
#include "meridant/records/detector_formats.hpp"

#include <array>

namespace meridant {
namespace {

// Entries are indexed by code − 1. Fields follow DetectorFormat's order: beam_across, sign_x,
// sign_y, centre_1, centre_2, radius, half-width (0 for no rectangle) and y_scaled.
constexpr std::array<DetectorFormat, kDetectorFormats> kFormats = {{
    {false, -1, +1, 100.0f, 100.0f, 100.0f, 0.0f, false},    // 1 DIP2000
    {true, -1, -1, 90.0f, 90.0f, 90.0f, 0.0f, false},        // 2 MAR small plate
    {true, -1, -1, 150.0f, 150.0f, 150.0f, 0.0f, false},     // 3 MAR big plate
    {false, +1, -1, 51.2f, 51.2f, 65.0f, 47.5f, false},      // 4 CCD, Brandeis
    {true, -1, -1, 96.0f, 96.0f, 91.2f, 0.0f, false},        // 5 ESRF
    {false, +1, +1, 99.75f, 99.75f, 141.0f, 99.2f, true},    // 6 R-AXIS
    {true, +1, -1, 100.0f, 127.5f, 158.0f, 97.0f, true},     // 7 FUJI
    {true, -1, +1, 99.75f, 99.75f, 141.0f, 99.2f, true},     // 8 R-AXIS, vertical
    {true, -1, +1, 150.0f, 150.0f, 210.0f, 150.0f, true},    // 9 R-AXIS IV
    {true, -1, -1, 172.5f, 172.5f, 172.5f, 0.0f, false},     // 10 MAR345
    {true, -1, -1, 66.2f, 66.2f, 66.0f, 0.0f, false},        // 11 MAR CCD 130
    {false, +1, -1, 94.0f, 94.0f, 133.0f, 94.0f, false},     // 12 ADSC 2x2
    {true, -1, -1, 80.94f, 80.94f, 80.8f, 0.0f, false},      // 13 MAR CCD 165
    {false, +1, -1, 100.0f, 100.0f, 141.4f, 100.0f, false},  // 14 Brandeis 2x2
    {true, -1, -1, 112.5f, 112.5f, 159.0f, 112.5f, false},   // 15 MAR CCD 225
    {false, +1, -1, 94.0f, 94.0f, 133.0f, 94.0f, false},     // 16 ADSC Q4
    {false, +1, -1, 105.0f, 105.0f, 148.5f, 105.0f, false},  // 17 ADSC Q210
    {false, +1, -1, 157.5f, 157.5f, 222.7f, 157.5f, false},  // 18 ADSC Q315
}};

}  // namespace

const DetectorFormat& format_of(int code) {
  // Any code outside 1..kDetectorFormats, including the 0 that detector_format_code returns for an
  // unknown name, falls to entry 0, the DIP2000.
  return kFormats[static_cast<size_t>(code >= 1 && code <= kDetectorFormats ? code - 1 : 0)];
}

int detector_format_code(std::string_view name) {
  // A name shorter than the prefix gives a shorter substring that never matches.
  auto starts = [&](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; };
  if (starts("DIP2")) return 1;
  if (starts("MARS")) return 2;
  if (starts("MARB")) return 3;
  if (starts("CCDB")) return 4;
  if (starts("ESRF")) return 5;
  if (starts("RAXI") && !starts("RAXISVER") && !starts("RAXISIV")) return 6;
  if (starts("FUJI")) return 7;
  if (starts("RAXV") || starts("RAXISVER")) return 8;
  if (starts("RAXISIV")) return 9;
  if (starts("MAR345")) return 10;
  if (starts("MAR130")) return 11;
  if (starts("ADSC2X2")) return 12;
  if (starts("MAR165")) return 13;
  if (starts("BRAND2X2")) return 14;
  if (starts("MAR225")) return 15;
  if (starts("ADSCQ4")) return 16;
  if (starts("ADSCQ210")) return 17;
  if (starts("ADSCQ315")) return 18;
  return 0;
}

BeamPosition beam_at_detector_centre(int detector_format) {
  const DetectorFormat& f = format_of(detector_format);
  // Formats that read the beam across swap the pair. FUJI's centres (100, 127.5) give x beam 127.5
  // and y beam 100.
  return f.beam_across ? BeamPosition{f.centre_2, f.centre_1} : BeamPosition{f.centre_1, f.centre_2};
}

}  // namespace meridant
