// The new x-file: the x-file with its reflection list replaced by the reflections the
// simulation records on its image, at their predicted detector positions.
#include "meridant/output/new_xfile.hpp"

#include <fstream>
#include <iterator>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/text_lines.hpp"
#include "meridant/input/words.hpp"
#include "meridant/records/run_stop.hpp"

namespace meridant {
namespace {

using common::F;
using common::I;

constexpr int kCopiedHeaderLines = 5;  // title, three matrix lines, the oscillation line
constexpr size_t kWordsOfListEnd = 3;  // " 999  10  10" closes the reflection list
constexpr float kMicrometresPerMm = 1000.0f;
constexpr float kFullTurnDeg = 360.0f;
// DENZO writes the film rotation of a DIP2000 as one of these two.
constexpr float kFilmRotationDeg = 90.0f;
// The fixed columns of a predicted reflection: no partiality flag, nominal intensities and
// sigma, full profile, and a nominal pixel count.
constexpr const char* kPredictedColumns = " 0   100.0   100.0   1.00  10.0 0.999";
constexpr const char* kPredictedTail = " 1.000    99.9";

// Pixel sizes (micrometres) by detector format 1..18; any other code is a DIP2000.
constexpr float kPixelSizeUm[] = {80.0f,  150.0f, 150.0f, 100.0f, 160.0f, 105.0f, 100.0f, 105.0f, 100.0f,
                                  150.0f, 64.69f, 81.6f,  79.046f, 100.0f, 73.19f, 81.6f,  51.3f,  51.3f};

bool closes_reflection_list(const std::string& line) {
  const auto words = split_numbers(line);
  if (words.size() != kWordsOfListEnd) return false;
  for (const auto w : words)
    if (!common::parse_int(w)) return false;
  return true;
}

}  // namespace

float pixel_size_um(int detector_format) {
  if (detector_format < 1 || detector_format > static_cast<int>(std::size(kPixelSizeUm))) return kPixelSizeUm[0];
  return kPixelSizeUm[detector_format - 1];
}

PixelPosition detector_pixel(const DetectorModel& detector, const XFileData& xfile, const Vector3& point) {
  // The point in detector coordinates (mm from the detector centre's foot of the beam).
  const Vector3 w = multiply(detector.from_lab, Vector3{point[0], point[1], point[2] + detector.distance_mm});
  const float w1 = w[0], w2 = w[1];
  const float xb = xfile.x_beam_mm, yb = xfile.y_beam_mm, ys = xfile.y_scale;
  const float s = kMicrometresPerMm / pixel_size_um(detector.format);
  PixelPosition p;
  switch (detector.format) {
    case 2: case 3: case 5:
      p = {(w2 + xb) * s, (w1 + yb) * s};
      break;
    case 4: case 10: case 12: case 13: case 14: case 15: case 16: case 17: case 18:
      p = {(xb - w1) * s, (w2 + yb) * s};
      break;
    case 6:
      p = {(xb - w1) * s, (yb - w2) * s * ys};
      break;
    case 7:
      p = {(w2 + xb) * s, (yb - w1) * s * ys};
      break;
    case 8: case 9:
      p = {(xb - w2) * s, (w1 + yb) * s * ys};
      break;
    case 11:
      p = {(w1 + xb) * s, (w2 + yb) * s};
      break;
    default:  // a DIP2000: its film rotation says which way the plate is read
      if (xfile.film_rotation_deg == -kFilmRotationDeg) {
        p = {(w1 + xb) * s, (yb - w2) * s};
      } else {
        p = {(xb - w1) * s, (w2 + yb) * s};
        p.film_rotation_checked = xfile.film_rotation_deg == kFilmRotationDeg;
      }
      break;
  }
  return p;
}

std::string write_new_xfile(int pass, const KeywordSettings& settings, const XFileData& xfile,
                            const DetectorModel& detector, const ImagePredictions& image, std::ostream& out) {
  out << '\n';
  const float start = xfile.oscillation_start_deg, end = xfile.oscillation_end_deg;
  if (start < 0.0f || start > kFullTurnDeg || end < 0.0f || end > kFullTurnDeg) {
    out << "ERROR: Cannot calculate a new x-file if the oscillation start and/or end are smaller than zero or "
           "larger than 360 degrees.\n"
        << common::line("The actual values are: ", F{start, 8, 2}, F{end, 8, 2}) << '\n';
    return "";
  }
  const std::string source = settings.xfile_name[pass - 1].str();
  const std::string name = source + ".mer";
  out << "Start of writing of a new x-file called " << name << '\n';
  common::TextLines in(source, kLineLength);
  if (!in.is_open()) fail({"ERROR: The denzo x-file " + source + " can not be opened. PROGRAM STOPS."});
  std::ofstream file(name, std::ios::out | std::ios::trunc);
  if (!file.is_open()) fail({"ERROR: The new x-file " + name + " can not be written.", "PROGRAM STOPS"});
  std::string line;
  auto next = [&] {
    const auto read = in.next(line);
    if (read == common::TextLines::Read::failed)
      fail({"ERROR: x-file " + source + ", line " + std::to_string(in.line_number() + 1) + ": " + in.failure(),
            "PROGRAM STOPS."});
    return read == common::TextLines::Read::line;
  };
  auto unexpected_end = [&] {
    out << "ERROR: Unexpected end of the x-file " << source << '\n' << "       Cannot write a correct new x-file.\n";
    return std::string();
  };
  for (int n = 0; n < kCopiedHeaderLines; ++n) {
    if (!next()) return unexpected_end();
    file << line << '\n';
  }
  // The old reflection list is passed over up to the line that closes it: three integers, as
  // " 999  10  10" is. Three angles on a line of their own (after an oscillation line of four
  // numbers) are no end of the list and are passed over with it.
  do {
    if (!next()) return unexpected_end();
  } while (!closes_reflection_list(line));
  const std::string list_end = line;
  for (const ImagePrediction& r : image.list) {
    const PixelPosition p = detector_pixel(detector, xfile, r.point);
    if (!p.film_rotation_checked)
      out << "WARNING: check the film rotation. It is not equal to +/- 90 degrees. This could give wrong "
             "results.\n";
    file << common::line(I{r.hkl[0], 4}, I{r.hkl[1], 4}, I{r.hkl[2], 4}, kPredictedColumns, F{p.x, 7, 1},
                         F{p.y, 7, 1}, kPredictedTail)
         << '\n';
  }
  file << list_end << '\n';
  while (next()) file << line << '\n';
  if (!file.good()) fail({"ERROR: The new x-file " + name + " can not be written.", "PROGRAM STOPS"});
  out << common::line("End of writing. Number of reflections written: ", I{static_cast<long long>(image.list.size()), 6})
      << '\n';
  return name;
}

}  // namespace meridant
