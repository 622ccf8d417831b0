// Reads MOSFLM test data: the parameter file, the background per resolution, the intensity files.
#include "corvan/input/mosflm_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/geometry.hpp"
#include "common/text_lines.hpp"
#include "corvan/input/background_analysis.hpp"
#include "corvan/input/xfile_reader.hpp"
#include "corvan/records/run_stop.hpp"
#include "corvan/symmetry/anisotropy.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace corvan {
namespace {

constexpr float kRadPerDeg = common::kRadiansPerDegree<float>;
constexpr int kShellCount = kShells;
constexpr std::size_t kSpaceGroupLength = 10;
// The spot peak stands above the background by this much per unit of the box's spot width.
constexpr float kPeakRatioNumerator = 3.0f;
// MOSFLM's gain of a MAR detector is one count per photon, whatever GAIN says.
constexpr float kMarGain = 1.0f;

const char* const kParameterName = "MOSFLM-PARAMETER.dat";
const char* const kBackgroundName = "MOSFLM-BACKGROUND.dat";
const char* const kIntensityName = "mosflm_intensity-file";
const char* const kBackgroundOpening = " ERROR IN OPENING - MOSFLM-BACKGROUND.dat";
const char* const kParameterOpening = " ERROR IN OPENING - MOSFLM-PARAMETER.dat";
const char* const kNoStartLine = " problems with MOSFLM-PARAMETER.dat";
const char* const kParameterReading = " ERROR IN reading MOSFLM-PARAMETER.dat";
const char* const kParameterMissing = " ERROR IN MOSFLM-PARAMETER.dat";
const char* const kBackgroundReading = " ERROR IN reading MOSFLM-BACKGROUND.dat";
const char* const kIntensityOpening = " ERROR IN OPENING mosflm_intensity-file";
const char* const kIntensityReading = " ERROR IN READING mosflm_intensity-file";

// The keywords in the order of their check: the first one missing is named.
enum Keyword {
  kTitle,
  kDetector,
  kSite,
  kDiameter,
  kPixel,
  kRotaxis,
  kPolaxis,
  kGain,
  kCmosaic,
  kPhiwidth,
  kDistance,
  kWavelength,
  kPolarisation,
  kSymmetry,
  kUb,
  kCell,
  kRaster,
  kSeparation,
  kBeam
};
constexpr std::array<const char*, kMosflmKeywords> kKeywordNames = {
    "TITLE", "DETECTOR", "SITE",     "DIAMETER",   "PIXEL",      "ROTAXIS",      "POLAXIS",
    "GAIN",  "CMOSAIC",  "PHIWIDTH", "DISTANCE",   "WAVELENGTH", "POLARISATION", "SYMMETRY",
    "UB",    "CELL",     "RASTER",   "SEPARATION", "BEAM"};
constexpr std::size_t kKeywordFieldWidth = 20;  // the keyword's field in the missing-keyword line

// What the parameter file gives.
struct MosflmParameters {
  std::array<bool, kMosflmKeywords> present{};
  common::FixedText<kMosflmDetectorWordLength> detector;
  float diameter = 0, pixel = 0;
  std::array<float, 3> rotation_axis{}, polarisation_axis{};
  float gain = 0, mosaicity = 0, phi_width = 0, distance_mm = 0, wavelength = 0, polarisation = 0;
  common::FixedText<kSpaceGroupLength> space_group;
  std::array<std::array<float, 3>, 3> u{};  // U row by row
  std::array<float, 6> cell{};
  MeasurementBox box;
  float separation_1 = 0, separation_2 = 0;
  common::FixedText<kMosflmKeywordLength> separation_direction;
  float beam_x_mm = 0, beam_y_mm = 0;
};

// A MOSFLM text file being read; its messages name the file and, where one is at fault, the line.
class MosflmLines {
 public:
  MosflmLines(const std::string& path, std::size_t line_length, const char* kind, const char* opening)
      : file_(path, line_length), kind_(kind), opening_(opening) {
    if (!file_.is_open()) fail({common::free_line(opening_), file_.place(kind_)});
  }

  // The next line; false at the end of the file.
  bool next(std::string& line) {
    const common::TextLines::Read read = file_.next(line);
    if (read == common::TextLines::Read::failed)
      fail({common::free_line(opening_), file_.failure_place(kind_)});
    return read == common::TextLines::Read::line;
  }

  // A fault of the line last read: the reading message, then where and what.
  [[noreturn]] void fail_line(const char* message, const std::string& what) const {
    fail({common::free_line(message), file_.place(kind_) + (what.empty() ? "" : ": " + what)});
  }
  // A fault of the file as a whole, in one line naming it.
  [[noreturn]] void fail_file(const std::string& what) const {
    fail({common::free_line(std::string("*** ") + std::string(kind_), file_.path() + ":", what)});
  }

  int line_number() const { return file_.line_number(); }
  const std::string& path() const { return file_.path(); }

 private:
  common::TextLines file_;
  const char* kind_;
  const char* opening_;
};

// Word n of a line as a number of single precision; empty when it is missing or does not read.
std::optional<float> real_word(const std::string& line, int n) {
  common::FixedText<kMosflmKeywordLength> word;
  if (common::get_word(n, line, word) != common::kWordFound) return std::nullopt;
  const std::optional<double> value = common::parse_real(word.view());
  if (!value || !(std::fabs(*value) <= std::numeric_limits<float>::max())) return std::nullopt;
  return static_cast<float>(*value);
}

std::optional<int> integer_word(const std::string& line, int n) {
  common::FixedText<kMosflmKeywordLength> word;
  if (common::get_word(n, line, word) != common::kWordFound) return std::nullopt;
  const std::optional<long long> value = common::parse_int(word.view());
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(*value);
}

// The values of one keyword line; a value missing or unreadable ends the run naming the
// keyword and the word.
class KeywordLine {
 public:
  KeywordLine(const MosflmLines& file, const std::string& line, const char* keyword)
      : file_(file), line_(line), keyword_(keyword) {}

  float real(int n) const {
    const std::optional<float> value = real_word(line_, n);
    if (!value) fail_word(n, "a number");
    return *value;
  }
  int integer(int n) const {
    const std::optional<int> value = integer_word(line_, n);
    if (!value) fail_word(n, "a whole number");
    return *value;
  }
  std::array<float, 3> three_reals(int first) const {
    return {real(first), real(first + 1), real(first + 2)};
  }

  [[noreturn]] void fail_word(int n, const char* what) const {
    file_.fail_line(kParameterReading,
                    std::string(keyword_) + " word " + std::to_string(n) + " must be " + what);
  }

 private:
  const MosflmLines& file_;
  const std::string& line_;
  const char* keyword_;
};

bool starts_parameter_file(const std::string& path) {
  MosflmLines file(path, kMosflmLineLength, "MOSFLM file", kBackgroundOpening);
  std::string line;
  if (!file.next(line))
    fail({common::free_line(kParameterOpening), " MOSFLM file " + path + ": the file is empty"});
  return common::padded_equal(line, kMosflmStartLine);
}

void read_ub(MosflmLines& file, const std::string& first_line, MosflmParameters& p) {
  p.u[0] = KeywordLine(file, first_line, "UB").three_reals(2);
  for (std::size_t row = 1; row < 3; ++row) {
    std::string line;
    if (!file.next(line))
      file.fail_file(std::string("ends inside UB at line ") + std::to_string(file.line_number()) +
                     ": UB takes three lines of three numbers");
    p.u[row] = KeywordLine(file, line, "UB").three_reals(1);
  }
}

// One keyword line; returns the keyword's index, or -1 for a line of no keyword.
int read_keyword_line(MosflmLines& file, const std::string& line, MosflmParameters& p) {
  common::FixedText<kMosflmKeywordLength> first;
  // A word longer than any keyword is no keyword; only a line without words is a fault.
  if (common::get_word(1, line, first) == common::kTooFewWords)
    file.fail_line(kParameterReading, "a line without a word");
  int keyword = -1;
  for (std::size_t i = 0; i < kKeywordNames.size(); ++i)
    if (first == kKeywordNames[i]) keyword = static_cast<int>(i);
  if (keyword < 0) return -1;
  const KeywordLine values(file, line, kKeywordNames[static_cast<std::size_t>(keyword)]);
  switch (keyword) {
    case kDetector:
      if (common::get_word(2, line, p.detector) == common::kTooFewWords) values.fail_word(2, "the detector");
      break;
    case kDiameter:
      p.diameter = values.real(2);
      break;
    case kPixel:
      p.pixel = values.real(2);
      break;
    case kRotaxis:
      p.rotation_axis = values.three_reals(2);
      break;
    case kPolaxis:
      p.polarisation_axis = values.three_reals(2);
      break;
    case kGain:
      p.gain = values.real(2);
      break;
    case kCmosaic:
      p.mosaicity = values.real(2);
      break;
    case kPhiwidth:
      p.phi_width = values.real(2);
      break;
    case kDistance:
      p.distance_mm = values.real(2);
      break;
    case kWavelength:
      p.wavelength = values.real(2);
      break;
    case kPolarisation:
      p.polarisation = values.real(2);
      break;
    case kSymmetry:
      // A name cut to the field could be another space group's.
      if (common::get_word(2, line, p.space_group) != common::kWordFound)
        values.fail_word(2, "a space-group name of at most 10 characters");
      break;
    case kUb:
      read_ub(file, line, p);
      break;
    case kCell:
      for (int i = 0; i < 6; ++i) p.cell[static_cast<std::size_t>(i)] = values.real(2 + i);
      break;
    case kRaster:
      p.box = {values.integer(2), values.integer(3), values.integer(4), values.integer(5), values.integer(6)};
      break;
    case kSeparation:
      p.separation_1 = values.real(2);
      p.separation_2 = values.real(3);
      // Without a direction word the separations are given fast direction first.
      if (common::get_word(4, line, p.separation_direction) != common::kWordFound)
        p.separation_direction.assign("");
      break;
    case kBeam:
      p.beam_x_mm = values.real(2);
      p.beam_y_mm = values.real(3);
      break;
    default:
      break;  // TITLE and SITE: their presence is all
  }
  return keyword;
}

MosflmParameters read_parameter_file(const std::string& path) {
  MosflmLines file(path, kMosflmLineLength, kParameterName, kBackgroundOpening);
  MosflmParameters p;
  std::string line;
  file.next(line);  // the start line
  for (;;) {
    if (!file.next(line))
      file.fail_file(std::string("ends at line ") + std::to_string(file.line_number()) +
                     " before its end line \"" + kMosflmEndLine + "\"");
    if (common::padded_equal(line, kMosflmEndLine)) break;
    const int keyword = read_keyword_line(file, line, p);
    if (keyword >= 0) p.present[static_cast<std::size_t>(keyword)] = true;  // the last values hold
  }
  for (std::size_t i = 0; i < kKeywordNames.size(); ++i)
    if (!p.present[i])
      fail(
          {common::free_line(kParameterMissing),
           std::string(" ") + common::line(" value of ", common::padded(kKeywordNames[i], kKeywordFieldWidth),
                                           " is missing"),
           std::string(" ") + kParameterName + " " + path});
  return p;
}

// Resolution d (A) and background of each line used, from low to high resolution.
struct BackgroundLines {
  std::vector<float> d;
  std::vector<float> level;
};

BackgroundLines read_background_file(const std::string& path) {
  MosflmLines file(path, kMosflmLineLength, kBackgroundName, kBackgroundOpening);
  BackgroundLines lines;
  std::string line;
  while (file.next(line)) {
    if (common::trimmed_length(line) == 0) continue;  // a blank line holds no value
    const std::optional<float> d = real_word(line, 1);
    const std::optional<float> level = real_word(line, 2);
    if (!d || !level) file.fail_line(kBackgroundReading, "a resolution and a background level are expected");
    // A line of no background ends the list, as MOSFLM closes it.
    if (!(*level > 0.0f)) break;
    if (!(*d > 0.0f))
      file.fail_line(kBackgroundReading, "the resolution must be a positive number of angstroms");
    if (static_cast<int>(lines.d.size()) >= kMosflmBackgroundLines)
      file.fail_file(std::string("more than ") + std::to_string(kMosflmBackgroundLines) +
                     " background lines");
    lines.d.push_back(*d);
    lines.level.push_back(*level);
  }
  if (lines.d.empty())
    file.fail_file("no background line before the end of the list: the resolution limit is not known");
  return lines;
}

// A keyword's values that make no physical sense, named with the file.
[[noreturn]] void fail_value(const std::string& path, const std::string& what) {
  fail({common::free_line(std::string("*** ") + kParameterName, path + ":", what)});
}

void check_values(const std::string& path, const MosflmParameters& p) {
  if (!(p.wavelength > 0.0f)) fail_value(path, "WAVELENGTH must be positive");
  if (!(p.distance_mm > 0.0f)) fail_value(path, "DISTANCE must be positive");
  if (!(p.phi_width > 0.0f)) fail_value(path, "PHIWIDTH must be positive");
  for (std::size_t i = 0; i < 3; ++i)
    if (!(p.cell[i] > 0.0f)) fail_value(path, "CELL edges must be positive");
  const double ca = std::cos(p.cell[3] * kRadPerDeg), cb = std::cos(p.cell[4] * kRadPerDeg),
               cg = std::cos(p.cell[5] * kRadPerDeg);
  for (std::size_t i = 3; i < 6; ++i)
    if (!(p.cell[i] > 0.0f && p.cell[i] < 180.0f))
      fail_value(path, "CELL angles must lie between 0 and 180 degrees");
  if (!(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg > 0.0))
    fail_value(path, "CELL angles close no cell");
  const MeasurementBox& b = p.box;
  if (b.nxs < 1 || b.nys < 1 || b.nxs > kProfileMaskSize || b.nys > kProfileMaskSize || b.nc < 0 ||
      b.nrx < 0 || b.nry < 0)
    fail_value(path, "RASTER must give a box of 1 to 50 cells each way and no negative rim or corner");
}

// UB is U times the reciprocal cell in units of the wavelength: over the wavelength it must
// give back the cell of CELL, or the three values describe no one crystal (a wavelength off by a
// factor would put every spot at another angle than the intensities were measured at).
void check_cell_against_ub(const std::string& path, const MosflmParameters& p, const Matrix3& orientation) {
  const auto implied = cell_of_orientation(orientation);
  if (!implied) fail_value(path, "UB is a singular matrix");
  static const char* const kNames[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
  for (std::size_t i = 0; i < 6; ++i) {
    const double given = p.cell[i];
    if (!(std::fabs(given - (*implied)[i]) <= kCellMatrixTolerance * (*implied)[i]))
      fail_value(path, std::string("UB over WAVELENGTH gives the cell parameter ") + kNames[i] +
                           common::free_line(static_cast<float>((*implied)[i])) + ", CELL gives" +
                           common::free_line(p.cell[i]) +
                           ": they differ by more than 1 % and describe no one crystal");
  }
}

}  // namespace

MeasurementBoxCells count_box_cells(const MeasurementBox& box) {
  MeasurementBoxCells cells;
  for (int j = 1; j <= box.nys; ++j)
    for (int i = 1; i <= box.nxs; ++i) {
      const bool inside = box.nrx < i && i <= box.nxs - box.nrx && box.nry < j && j <= box.nys - box.nry;
      // The four corners cut off diagonally, NC cells along each edge.
      const bool corner = (j <= box.nc && i <= box.nc - j + 1) ||
                          (j > box.nys - box.nc && i <= box.nc - (box.nys - j)) ||
                          (j <= box.nc && i > box.nxs - box.nc + j - 1) ||
                          (j > box.nys - box.nc && i > box.nxs - box.nc + box.nys - j);
      if (inside && !corner)
        ++cells.spot;
      else
        ++cells.background;
    }
  return cells;
}

TestExposureAnalysis read_mosflm_parameters(const std::string& first, const std::string& second,
                                            const DetectorConstants& detector, const TestExposure& exposure,
                                            std::ostream& warnings) {
  const bool first_is_parameters = starts_parameter_file(first);
  const bool second_is_parameters = starts_parameter_file(second);
  if (!first_is_parameters && !second_is_parameters)
    fail({common::free_line(kNoStartLine),
          common::free_line("neither", first, "nor", second,
                            std::string("starts with \"") + kMosflmStartLine + "\"")});
  const std::string& parameter_path = second_is_parameters ? second : first;
  const std::string& background_path = second_is_parameters ? first : second;

  const MosflmParameters p = read_parameter_file(parameter_path);
  check_values(parameter_path, p);
  if (p.diameter != detector.detector_diameter || p.pixel != detector.pixel_size)
    warnings << common::free_line("****** ERROR IN PARAMETERS *******") << '\n'
             << common::free_line(" Please check a correspondence between parameters") << '\n'
             << common::free_line("     in detector-inf.dat and MOSFLM-PARAMETER.dat") << '\n';
  const BackgroundLines background = read_background_file(background_path);

  TestExposureAnalysis analysis;
  BeamGeometry& beam = analysis.beam;
  TestData& test_data = analysis.crystal;
  BackgroundMeasurement& measurement = analysis.measurement;
  beam.wavelength = p.wavelength;
  beam.polarisation = p.polarisation;
  test_data.mosaicity = p.mosaicity;
  measurement.gain = p.gain;

  // Geometry on the detector, in pixels of the detector table.
  const float pixel_size = detector.pixel_size;
  const float xb = p.beam_x_mm / pixel_size, yb = p.beam_y_mm / pixel_size;
  beam.distance = p.distance_mm / pixel_size;
  // A beam off the detector leaves no part of it to plan with (and no pixel to count from).
  if (!(xb >= 0.0f && xb <= static_cast<float>(detector.pixels_x) && yb >= 0.0f &&
        yb <= static_cast<float>(detector.pixels_y)))
    fail_value(parameter_path, "BEAM lies off the detector");
  const int iu0 = static_cast<int>(std::trunc(xb + 0.5f)), iv0 = static_cast<int>(std::trunc(yb + 0.5f));
  const int r_max = std::min({detector.pixels_x - iu0, detector.pixels_y - iv0, iv0, iu0}) - kEdgeMargin;
  if (r_max <= 0) fail_value(parameter_path, "BEAM leaves no usable part of the detector");
  const float relative_wavelength = kAirLengthWavelength / beam.wavelength;
  measurement.air_length = kAirLengthMm * relative_wavelength * relative_wavelength * relative_wavelength;

  // The effective number of background pixels under a spot: the box's spot cells widened by
  // the spot's growth towards the detector's edge.
  const MeasurementBoxCells cells = count_box_cells(p.box);
  if (cells.spot == 0) fail_value(parameter_path, "RASTER leaves no spot cells in the measurement box");
  const float two_theta_max = std::atan(static_cast<float>(r_max) / beam.distance);
  const float root_spot = std::sqrt(static_cast<float>(cells.spot));
  const float w =
      0.2f * static_cast<float>(r_max) / (pixel_size * beam.distance) + root_spot / std::cos(two_theta_max);
  const float z = w * root_spot;
  const float y = static_cast<float>(cells.background) - (w - root_spot) * root_spot;
  // The spot grown to the edge covers the box's whole background: no pixels are left to
  // measure it from, and a count from a negative Y would be negative.
  if (!(y > 0.0f))
    fail_value(parameter_path,
               std::string("the measurement box of RASTER leaves no background pixels for a spot at the "
                           "detector's edge (Y =") +
                   common::free_line(y) + "); a larger box or rim is needed");
  measurement.background_pixels = (y + z) * z / y;

  const float t = exposure.exposure_time;
  const float reads = static_cast<float>(exposure.read_count);
  measurement.test_speed = reads * p.phi_width / t;
  measurement.dose_rate = exposure.beam_intensity;
  if (detector.rate_mode == 0.0f)
    measurement.dose_rate /= t;
  else if (detector.rate_mode == 1.0f)
    measurement.dose_rate *= p.phi_width / t;

  // The separation word names the direction the first value runs along.
  const bool fast_first = p.separation_direction == "fast" || p.separation_direction == "";
  beam.spot_axis_1 = (fast_first ? p.separation_2 : p.separation_1) / 2.0f;
  beam.spot_axis_2 = (fast_first ? p.separation_1 : p.separation_2) / 2.0f;
  beam.spot_angle = 0.0f;
  if (p.detector == "mar" || p.detector == "MAR") measurement.gain = kMarGain;

  // MOSFLM's laboratory axes are corvan's taken in turn: its U column 2 is corvan's first row.
  constexpr std::array<std::size_t, 3> kAxisOfRow = {1, 2, 0};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      test_data.orientation(static_cast<int>(i), static_cast<int>(j)) = p.u[j][kAxisOfRow[i]] / p.wavelength;

  check_cell_against_ub(parameter_path, p, test_data.orientation);
  test_data.space_group = p.space_group;
  test_data.cell = p.cell;
  analysis.symmetry = setup_space_group(test_data.space_group, test_data.cell, test_data.model.crystal_class,
                                        test_data.lattice_factor);
  for (std::size_t i = 3; i < 6; ++i) test_data.cell[i] *= kRadPerDeg;
  const auto& c = test_data.cell;
  test_data.reciprocal_basis = reciprocal_basis_from_cell(c[0], c[1], c[2], c[3], c[4], c[5]);
  // The lattice the plan walks is counted before any walk begins, as for an x-file.
  const double d_star = image_edge_d_star(detector, beam.distance, beam.wavelength);
  if (lattice_points_within(test_data.orientation, d_star) > kLatticePoints ||
      !(std::fabs(common::determinant(test_data.orientation)) > 0.0f))
    fail_value(parameter_path,
               std::string("UB and WAVELENGTH give no lattice the plan can walk (a singular matrix, or more "
                           "than ") +
                   common::format_E(kLatticePoints, 8, 2) + " reflections on the detector)");

  // Shells from 12 A to the last background line.
  const float d_last = background.d.back();
  // No reflection lies beyond d = lambda / 2, where 2 theta reaches 180 degrees.
  if (!(d_last > beam.wavelength / 2.0f))
    fail({common::free_line(std::string("*** ") + kBackgroundName, background_path + ":",
                            "the last background line at", d_last,
                            "A lies beyond the resolution the wavelength of", beam.wavelength, "A reaches")});
  measurement.s2_max = (1.0f / d_last) * (1.0f / d_last);
  measurement.s2_min = 1.0f / (kLowestResolution * kLowestResolution);
  measurement.s2_step = (measurement.s2_max - measurement.s2_min) / static_cast<float>(kShellCount);
  if (!(measurement.s2_step > 0.0f))
    fail({common::free_line(std::string("*** ") + kBackgroundName, background_path + ":",
                            "the last background line at", d_last, "A lies below 12 A resolution")});
  const float lambda = beam.wavelength;
  std::array<float, kShellCount> pol{}, air{};
  for (int j = 1; j <= kShellCount; ++j) {
    const float centre = measurement.s2_min + (static_cast<float>(j) - 0.5f) * measurement.s2_step;
    const float sin_2theta = std::sqrt(4.0f - centre * lambda * lambda) * std::sqrt(centre) * lambda / 2.0f;
    const float sin2_2theta = sin_2theta * sin_2theta;
    pol[static_cast<std::size_t>(j - 1)] = 1.0f - 0.5f * sin2_2theta;
    air[static_cast<std::size_t>(j - 1)] =
        std::exp(-beam.distance * pixel_size / (std::sqrt(1.0f - sin2_2theta) * measurement.air_length));
  }

  // The background lines, averaged per shell.
  std::array<float, kShellCount> sum{};
  std::array<int, kShellCount> count{};
  for (std::size_t k = 0; k < background.d.size(); ++k) {
    const float s2 = (1.0f / background.d[k]) * (1.0f / background.d[k]);
    if (!(s2 >= measurement.s2_min)) continue;
    float i = std::trunc((s2 - measurement.s2_min) / measurement.s2_step);
    // The line that sets the limit lies on the last shell's outer edge: it is that shell's.
    if (s2 <= measurement.s2_max) i = std::min(i, static_cast<float>(kShellCount - 1));
    if (!(i + 1.0f <= static_cast<float>(kShellCount))) continue;
    sum[static_cast<std::size_t>(i)] += background.level[k];
    count[static_cast<std::size_t>(i)] += 1;
  }
  // A shell without a line takes the level of the shell inside it; the innermost shells,
  // before the first line, that of the first shell with one.
  const auto first_measured = std::find_if(count.begin(), count.end(), [](int n) { return n > 0; });
  if (first_measured == count.end())
    fail({common::free_line(std::string("*** ") + kBackgroundName, background_path + ":",
                            "no background line lies between 12 A and the last line's resolution")});
  float level =
      sum[static_cast<std::size_t>(first_measured - count.begin())] / static_cast<float>(*first_measured);
  const float reads_per_image = static_cast<float>(exposure.read_count);
  for (std::size_t j = 0; j < static_cast<std::size_t>(kShellCount); ++j) {
    if (count[j] > 0) level = sum[j] / static_cast<float>(count[j]);
    // Per pixel per second of the crystal's own scatter: offset and dark signal taken off,
    // polarisation and air put back.
    const float v = (level - detector.read_offset_per_read - detector.dark_rate * t / reads_per_image) /
                    (t * pol[j] * air[j] / reads_per_image);
    measurement.background[j] = v >= 0.0f ? v : 0.001f;
  }
  measurement.peak_ratio = kPeakRatioNumerator / z;
  return analysis;
}

void append_mosflm_intensities(const std::string& name, const DetectorConstants& detector,
                               const TestExposureAnalysis& exposure, TestReflectionList& reflections) {
  const TestData& test_data = exposure.crystal;
  const SpaceGroupSymmetry& symmetry = exposure.symmetry;
  const float lambda = exposure.beam.wavelength;
  MosflmLines file(name, kMosflmIntensityLineLength, kIntensityName, kIntensityOpening);
  {
    std::string line;
    int lines_read = 0;
    while (file.next(line)) {
      if (common::trimmed_length(line) == 0) continue;  // a blank line holds no reflection
      if (++lines_read > kLinesPerReflectionFile)
        file.fail_file(std::string("more than ") + std::to_string(kLinesPerReflectionFile) +
                       " reflection lines");
      const std::optional<int> h = integer_word(line, 1), k = integer_word(line, 2),
                               l = integer_word(line, 3);
      const std::optional<float> intensity = real_word(line, 4), sigma = real_word(line, 5);
      if (!h || !k || !l || !intensity || !sigma)
        file.fail_line(kIntensityReading, "h, k, l, I and sigma are expected");
      if (!(std::fabs(*intensity) <= kLargestReflectionValue && std::fabs(*sigma) <= kLargestReflectionValue))
        file.fail_line(kIntensityReading, "I and sigma beyond 1e8 in size are no measurement");
      if (reflections.count() >= kTestReflections)
        file.fail_file(std::string("more than ") + std::to_string(kTestReflections) +
                       " test reflections from all intensity files; the limit is reached at line " +
                       std::to_string(file.line_number()));
      const common::Vec3f s = common::multiply(
          test_data.reciprocal_basis,
          common::Vec3f{static_cast<float>(*h), static_cast<float>(*k), static_cast<float>(*l)});
      const float s2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
      // The scattered ray crosses D / cos(2 theta) of air, which MOSFLM leaves in.
      const float sin_2theta = std::sqrt(4.0f - s2 * lambda * lambda) * std::sqrt(s2) * lambda / 2.0f;
      const float path_mm =
          exposure.beam.distance * detector.pixel_size / std::sqrt(1.0f - sin_2theta * sin_2theta);
      const float correction = std::exp(path_mm / exposure.measurement.air_length) * test_data.lattice_factor;
      if (!std::isfinite(correction))
        file.fail_line(kIntensityReading, "the reflection lies beyond the resolution the wavelength reaches");
      const float epsilon = static_cast<float>(symmetry.epsilon(*h, *k, *l));
      reflections.items.push_back({*intensity * correction / epsilon, *sigma * correction / epsilon, s2,
                                   anisotropy_terms(test_data.model.crystal_class, s)});
    }
  }
}

TestReflectionList read_mosflm_intensities(const std::vector<std::string>& names,
                                           const DetectorConstants& detector,
                                           const TestExposureAnalysis& exposure) {
  TestReflectionList reflections;
  for (const std::string& name : names) append_mosflm_intensities(name, detector, exposure, reflections);
  return reflections;
}

}  // namespace corvan
