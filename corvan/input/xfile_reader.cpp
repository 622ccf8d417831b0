// Reads DENZO x-files: orientation, reflections, profile mask and trailer keywords.
#include "corvan/input/xfile_reader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/geometry.hpp"
#include "common/text_lines.hpp"
#include "corvan/records/run_stop.hpp"
#include "corvan/symmetry/anisotropy.hpp"
#include "corvan/symmetry/ewald_geometry.hpp"

namespace corvan {
namespace {

constexpr float kDegPerRad = common::kDegreesPerRadian<float>;
constexpr float kRadPerDeg = common::kRadiansPerDegree<float>;
// Below the 0.001 degree resolution of the file's angles: equal values stay equal even
// after single-precision differences (a mosaicity of exactly twice the width is no warning).
constexpr float kAngleToleranceDeg = 1e-4f;
constexpr int kRuleLength = 53;

const char* const kOpeningMessage = " ERROR IN OPENING .x-file ";
const char* const kReadingMessage = " ERROR IN READING .x-file";
const char* const kHeaderCapacityMessage = " ERROR IN OPENING .x-file";
const char* const kReflectionCapacityMessage = " ERROR IN OPENING  .x-file";
const char* const kCapacityDetail = " N.of reflections > max posible number";

common::Mat33d in_double(const Matrix3& m) {
  common::Mat33d d;
  for (std::size_t i = 0; i < d.e.size(); ++i) d.e[i] = static_cast<double>(m.e[i]);
  return d;
}

std::string rule() { return common::free_line(std::string(kRuleLength, '=')); }

// An x-file being read line by line; its messages name the file and the line.
class XFileLines {
 public:
  explicit XFileLines(const std::string& name) : file_(name, kXFileLineLength) {
    if (!file_.is_open()) corvan::fail({common::free_line(kOpeningMessage), file_.place("x-file")});
  }

  // The next line; false at the end of the file.
  bool next(std::string& line) {
    const common::TextLines::Read read = file_.next(line);
    if (read == common::TextLines::Read::failed)
      corvan::fail({common::free_line(kOpeningMessage), file_.failure_place("x-file")});
    return read == common::TextLines::Read::line;
  }

  // Fw.d from the current line; a field that is not a number ends the run. DENZO writes every
  // number in fixed point: an exponent ("00792e+22") is no value of an x-file.
  float real(const std::string& line, int col, int w, int d, const char* what) const {
    const std::optional<double> value = common::read_fixed_point(line, col, w, d);
    if (!value || !(std::fabs(*value) <= std::numeric_limits<float>::max())) fail_reading(line, col, w, what);
    return static_cast<float>(*value);
  }

  int integer(const std::string& line, int col, int w, const char* what) const {
    const std::optional<long long> value = common::read_I(line, col, w);
    if (!value) fail_reading(line, col, w, what);
    return static_cast<int>(*value);  // at most 4 digits wide
  }

  [[noreturn]] void fail_reading(const std::string& line, int col, int w, const char* what) const {
    const std::string field =
        line.size() >= static_cast<std::size_t>(col)
            ? line.substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(w))
            : std::string();
    corvan::fail({common::free_line(kReadingMessage),
                  file_.place("x-file") +
                      common::free_line("columns", std::to_string(col) + "-" + std::to_string(col + w - 1),
                                        "(" + std::string(what) + "):", "\"" + field + "\"")});
  }

  // A fault of the file as a whole, in one line naming it.
  [[noreturn]] void fail(const std::string& what) const {
    corvan::fail({common::free_line("*** x-file", file_.path() + ":", what)});
  }

  int line_number() const { return file_.line_number(); }
  const std::string& path() const { return file_.path(); }

 private:
  common::TextLines file_;
};

// Lines 1 to 5: title, orientation matrix, distance and wavelength.
struct XFileTop {
  Matrix3 orientation{};
  float distance_px = 0;
  float wavelength = 0;
};

XFileTop read_top(XFileLines& file) {
  XFileTop top;
  std::string line;
  const auto next_header_line = [&] {
    if (!file.next(line))
      file.fail("ends at line " + std::to_string(file.line_number()) + ", inside its header");
  };
  next_header_line();  // title
  // Line 1 + i holds row i of the matrix, in the columns 5-15, 20-30 and 35-45.
  for (int row = 0; row < 3; ++row) {
    next_header_line();
    for (int col = 0; col < 3; ++col)
      top.orientation(row, col) = file.real(line, 5 + 15 * col, 11, 8, "orientation matrix");
  }
  next_header_line();
  top.distance_px = file.real(line, 25, 12, 5, "distance");
  // The wavelength field is the twelve columns 37-48; column 49 begins the next number.
  top.wavelength = file.real(line, 37, 12, 5, "wavelength");
  if (!(top.wavelength > 0.0f)) file.fail("line 5 gives no positive wavelength");
  return top;
}

float wrapped_angle(float deg) { return deg < 0.0f ? deg + kFullTurnDeg : deg; }

OscillationRange read_oscillation(const XFileLines& file, const std::string& line) {
  return {wrapped_angle(file.real(line, 19, 7, 2, "oscillation start")),
          wrapped_angle(file.real(line, 31, 7, 2, "oscillation end"))};
}

float read_mosaicity(const XFileLines& file, const std::string& line) {
  return file.real(line, 11, 7, 3, "mosaicity");
}

// In the reflection columns DENZO writes overloaded and rejected reflections as whole
// numbers without a decimal point ("   36586", " -2393"); reading them with implied decimals
// would make them ten times too small, so every field without a point is a whole number.
constexpr int kWholeNumbers = 0;

bool is_terminator(const XFileLines& file, const std::string& line) {
  return file.integer(line, 1, 4, "h") == kXFileTerminator;
}

// Half-axes of the spot (mm) from the extent of the mask's spot cells along each image axis.
std::optional<std::array<float, 2>> spot_axes_from_mask(const ProfileMask& mask, float pixel_size_mm) {
  int first_b = mask.width + 1, last_b = 0, first_a = mask.height + 1, last_a = 0;
  for (int a = 1; a <= mask.height; ++a)
    for (int b = 1; b <= mask.width; ++b)
      if (mask.cell(a, b) == kSpotCell) {
        first_b = std::min(first_b, b);
        last_b = std::max(last_b, b);
        first_a = std::min(first_a, a);
        last_a = std::max(last_a, a);
      }
  if (last_a == 0) return std::nullopt;
  const float along_line = static_cast<float>(last_b - first_b + 1);    // first image axis
  const float across_lines = static_cast<float>(last_a - first_a + 1);  // second image axis
  return std::array<float, 2>{0.5f * along_line * pixel_size_mm, 0.5f * across_lines * pixel_size_mm};
}

// A cell has positive edges and angles that close a parallelepiped of positive volume.
bool is_cell(const std::array<float, 6>& cell) {
  for (int i = 0; i < 3; ++i)
    if (!(cell[static_cast<std::size_t>(i)] > 0.0f)) return false;
  const double ca = std::cos(cell[3] * kRadPerDeg), cb = std::cos(cell[4] * kRadPerDeg),
               cg = std::cos(cell[5] * kRadPerDeg);
  for (int i = 3; i < 6; ++i)
    if (!(cell[static_cast<std::size_t>(i)] > 0.0f && cell[static_cast<std::size_t>(i)] < 180.0f))
      return false;
  return 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg > 0.0;
}

const char* const kCellParameterNames[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
const char* const kCellParameterUnits[6] = {"A", "A", "A", "degrees", "degrees", "degrees"};

// The cell's line holds no edge shorter than an atom: such a cell is no crystal's.
void check_cell_edges(const XFileLines& file, int cell_line, const std::array<float, 6>& cell) {
  if (cell_line == 0) return;
  for (std::size_t i = 0; i < 3; ++i)
    if (!(cell[i] >= kShortestCellEdge))
      file.fail("line " + std::to_string(cell_line) + " gives the cell edge " + kCellParameterNames[i] +
                common::free_line(cell[i]) + " A; no crystal has an axis shorter than" +
                common::free_line(kShortestCellEdge) + " A");
}

// A cell that disagrees with the orientation matrix leaves the plan to guess which crystal it
// is for; the parameter furthest from the matrix's (relatively) is named.
void warn_cell_against_matrix(const XFileLines& file, const std::array<float, 6>& cell,
                              const Matrix3& orientation, std::ostream& warnings) {
  const auto implied = cell_of_orientation(orientation);
  if (!implied) return;  // a singular matrix is the coverage stage's stop
  std::size_t worst = 0;
  double largest = 0.0;
  for (std::size_t i = 0; i < 6; ++i) {
    const double difference = std::fabs(cell[i] - (*implied)[i]) / (*implied)[i];
    if (difference > largest) {
      largest = difference;
      worst = i;
    }
  }
  if (!(largest > kCellMatrixTolerance)) return;
  warnings << common::free_line("***WARNING*** x-file", file.path() + ":", "unit cell",
                                kCellParameterNames[worst], cell[worst], kCellParameterUnits[worst],
                                "differs by more than 1 % from the", static_cast<float>((*implied)[worst]),
                                kCellParameterUnits[worst], "its orientation matrix implies")
           << '\n';
}

// The lattice the plan walks must fit the run: its points up to the image's edge resolution
// are counted from the cell volume before any walk begins.
void check_lattice_size(const XFileLines& file, const DetectorConstants& detector, const XFileTop& top) {
  const double reciprocal_volume = std::fabs(common::determinant(in_double(top.orientation)));
  // A singular matrix has no lattice to count: the coverage stage stops on it.
  if (!(reciprocal_volume > 0.0) || !std::isfinite(reciprocal_volume)) return;
  const double d_star = image_edge_d_star(detector, top.distance_px, top.wavelength);
  const double points = lattice_points_within(top.orientation, d_star);
  if (!(points > kLatticePoints)) return;
  const double volume = 1.0 / reciprocal_volume;
  file.fail("wavelength" + common::free_line(top.wavelength) + " A and the cell volume " +
            common::format_E(volume, 9, 3) + " A^3 of its orientation matrix put about " +
            common::format_E(points, 8, 2) + " reflections within the" +
            common::free_line(static_cast<float>(1.0 / d_star)) +
            " A the image reaches; a run plans at most " + common::format_E(kLatticePoints, 8, 2));
}

void read_mask(XFileLines& file, const std::string& terminator, ProfileMask& mask) {
  const int width = file.integer(terminator, 5, 4, "mask width");
  const int height = file.integer(terminator, 9, 4, "mask height");
  if (width < 1 || width > kProfileMaskSize || height < 1 || height > kProfileMaskSize)
    file.fail("line " + std::to_string(file.line_number()) + " declares a profile mask of " +
              std::to_string(width) + " x " + std::to_string(height) +
              " cells; 1 to 50 cells each way are possible");
  mask.width = width;
  mask.height = height;
  std::string line;
  for (int a = 1; a <= height; ++a) {
    if (!file.next(line))
      file.fail("ends inside its profile mask after " + std::to_string(a - 1) + " of " +
                std::to_string(height) + " mask lines");
    for (int b = 1; b <= width; ++b) mask.set_cell(a, b, file.integer(line, b + 1, 1, "profile mask"));
  }
}

}  // namespace

float OscillationRange::width() const {
  const float w = end - start;
  return w < 0.0f ? w + kFullTurnDeg : w;
}

float OscillationRange::from_start(float phi_deg) const {
  // In double precision: across 0 the difference of angles near 360 and near 0 would
  // otherwise lose the digits that matter.
  double a = std::fmod(static_cast<double>(phi_deg) - static_cast<double>(start), double{kFullTurnDeg});
  if (a < 0.0) a += kFullTurnDeg;
  return static_cast<float>(a);
}

std::optional<float> reflection_width(float mosaicity_deg, float wavelength, const std::array<float, 3>& s) {
  const float s2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
  const float theta = std::asin(wavelength * std::sqrt(s2) / 2.0f);
  const float sin_2theta = std::sin(2.0f * theta);
  // The reflection sweeps through the sphere the slower the closer it lies to the spindle
  // axis: its speed across the sphere goes with sqrt(sin^2 2theta - (lambda s_y)^2).
  const float lambda_sy = wavelength * s[1];
  const float radicand = sin_2theta * sin_2theta - lambda_sy * lambda_sy;
  if (!(radicand > 0.0f)) return std::nullopt;  // at the blind region's edge: no defined width
  return mosaicity_deg * sin_2theta / std::sqrt(radicand);
}

std::optional<float> partiality_factor(const OscillationRange& range, float phi_deg, float width_w) {
  const float a = range.from_start(phi_deg);  // centre to the range's start
  const float b = range.width() - a;          // centre to the range's end
  const float w = width_w / 2.0f;
  const float ww = width_w * width_w;
  // Triangular profile of full width W: each end cuts off (w - x)^2 / (2 w^2) of it.
  if (w > b && w > a) return 0.5f * ww / (width_w * range.width() - b * b - a * a);
  if (w > b) return 2.0f * ww / (ww + 4.0f * b * (width_w - b));
  if (w > a) return 2.0f * ww / (ww + 4.0f * a * (width_w - a));
  return std::nullopt;
}

std::optional<std::array<double, 6>> cell_of_orientation(const Matrix3& orientation) {
  const common::Mat33d m = in_double(orientation);
  const double det = common::determinant(m);
  if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return std::nullopt;
  // Real axis i: the cross product of the other two reciprocal axes over the determinant.
  std::array<common::Vec3d, 3> axis;
  for (int i = 0; i < 3; ++i) {
    const common::Vec3d across =
        common::cross(common::column(m, (i + 1) % 3), common::column(m, (i + 2) % 3));
    axis[static_cast<std::size_t>(i)] = {across[0] / det, across[1] / det, across[2] / det};
  }
  const double a = common::length(axis[0]), b = common::length(axis[1]), c = common::length(axis[2]);
  const auto angle_deg = [](const common::Vec3d& u, const common::Vec3d& v, double lu, double lv) {
    return common::deg(std::acos(common::dot(u, v) / (lu * lv)));
  };
  return std::array<double, 6>{a,
                               b,
                               c,
                               angle_deg(axis[1], axis[2], b, c),
                               angle_deg(axis[0], axis[2], a, c),
                               angle_deg(axis[0], axis[1], a, b)};
}

double lattice_points_within(const Matrix3& orientation, double d_star) {
  const double reciprocal_volume = std::fabs(common::determinant(in_double(orientation)));
  const double sphere = 4.0 / 3.0 * common::kPi<double> * d_star * d_star * d_star;
  return sphere / reciprocal_volume;
}

double image_edge_d_star(const DetectorConstants& detector, float distance_px, float wavelength) {
  const double half_side_px = 0.5 * std::max(detector.pixels_x, detector.pixels_y);
  const double two_theta = std::atan(half_side_px / distance_px);
  return 2.0 * std::sin(0.5 * two_theta) / wavelength;
}

XFileHeader read_xfile_header(const std::string& name, const DetectorConstants& detector,
                              std::ostream& warnings) {
  XFileHeader header;
  header.path = name;
  BeamGeometry& parameters = header.beam;
  TestData& test_data = header.crystal;
  XFileLines file(name);
  const XFileTop top = read_top(file);
  test_data.orientation = top.orientation;
  parameters.distance = top.distance_px;
  if (!(parameters.distance > 0.0f)) file.fail("line 5 gives no positive crystal-to-detector distance");
  parameters.wavelength = top.wavelength;

  std::string line;
  bool terminated = false;
  while (file.next(line)) {
    if (is_terminator(file, line)) {
      terminated = true;
      break;
    }
    if (header.spots.size() >= static_cast<std::size_t>(kReflectionsPerXFile))
      fail({common::free_line(kHeaderCapacityMessage), common::free_line(kCapacityDetail),
            common::free_line("x-file", name)});
    XFileSpot spot;
    spot.intensity = file.real(line, 15, 8, kWholeNumbers, "intensity");
    spot.second_intensity = file.real(line, 23, 8, kWholeNumbers, "second intensity");
    spot.sigma = file.real(line, 38, 6, kWholeNumbers, "sigma");
    spot.u = file.real(line, 51, 6, kWholeNumbers, "spot centre u");
    spot.v = file.real(line, 58, 6, kWholeNumbers, "spot centre v");
    spot.scale = file.real(line, 65, 5, kWholeNumbers, "intensity scale");
    header.spots.push_back(spot);
  }
  // The image analysis needs the profile mask that follows the 999 line.
  if (!terminated)
    file.fail("ends at line " + std::to_string(file.line_number()) +
              " before the 999 line that closes its reflections");
  read_mask(file, line, header.mask);

  bool space_group_seen = false, spot_shape_seen = false;
  int cell_line = 0;
  for (int n = 0; n < kXFileTrailerLines && file.next(line); ++n) {
    const std::string_view text(line);
    if (text.starts_with("spot elliptical")) {
      parameters.spot_axis_1 = file.real(line, 17, 5, 3, "spot axis 1");
      parameters.spot_axis_2 = file.real(line, 23, 5, 3, "spot axis 2");
      parameters.spot_angle = file.real(line, 29, 6, 1, "spot angle");
      spot_shape_seen = true;
    } else if (text.starts_with("spot radius")) {
      parameters.spot_axis_1 = parameters.spot_axis_2 = file.real(line, 13, 5, 3, "spot radius");
      parameters.spot_angle = 0.0f;
      spot_shape_seen = true;
    } else if (text.starts_with("monochromator")) {
      parameters.polarisation = file.real(line, 16, 6, 3, "monochromator");
    } else if (text.starts_with("oscillation start")) {
      header.oscillation = read_oscillation(file, line);
    } else if (text.starts_with("mosaicity")) {
      test_data.mosaicity = read_mosaicity(file, line);
    } else if (text.starts_with("x beam")) {
      header.beam_x_mm = file.real(line, 8, 8, 3, "x beam");
      header.beam_y_mm = file.real(line, 24, 8, 3, "y beam");
    } else if (text.starts_with("space group")) {
      const std::string field = line.size() > 12 ? line.substr(12, 10) : std::string();
      test_data.space_group.assign(field.substr(std::min(field.find_first_not_of(' '), field.size())));
      space_group_seen = true;
    } else if (text.starts_with("unit cell")) {
      cell_line = file.line_number();
      for (int i = 0; i < 6; ++i)
        test_data.cell[static_cast<std::size_t>(i)] = file.real(line, 10 + 9 * i, 9, 3, "unit cell");
    }
  }

  if (!spot_shape_seen) {
    // Without a spot size the overlap calculation would divide zero by zero; the mask's spot
    // cells give the size DENZO integrated over.
    const auto axes = spot_axes_from_mask(header.mask, detector.pixel_size);
    if (!axes) file.fail("gives no spot size and its profile mask has no spot cells");
    parameters.spot_axis_1 = (*axes)[0];
    parameters.spot_axis_2 = (*axes)[1];
    parameters.spot_angle = 0.0f;
    warnings << common::free_line("***WARNING*** no spot size in x-file", name + ";", "spot half-axes",
                                  parameters.spot_axis_1, parameters.spot_axis_2,
                                  "mm taken from the profile mask")
             << '\n';
  }
  if (!space_group_seen) test_data.space_group.assign("P1");
  check_cell_edges(file, cell_line, test_data.cell);
  if (!is_cell(test_data.cell)) file.fail("gives no valid unit cell");
  warn_cell_against_matrix(file, test_data.cell, test_data.orientation, warnings);
  check_lattice_size(file, detector, top);

  header.symmetry = setup_space_group(test_data.space_group, test_data.cell, test_data.model.crystal_class,
                                      test_data.lattice_factor);
  for (int i = 3; i < 6; ++i) test_data.cell[static_cast<std::size_t>(i)] *= kRadPerDeg;
  const auto& c = test_data.cell;
  test_data.reciprocal_basis = reciprocal_basis_from_cell(c[0], c[1], c[2], c[3], c[4], c[5]);
  return header;
}

namespace {

// One reflection line as the reflection pass keeps it.
struct XFileReflection {
  int h = 0, k = 0, l = 0;
  int partial_flag = 0;  // 0 fully recorded on this image, otherwise partial
  float intensity = 0;
  float sigma = 0;
};

std::array<float, 3> times(const Matrix3& m, int h, int k, int l) {
  return common::multiply(m,
                          common::Vec3f{static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)});
}

// The spindle angle (degrees) at which a partial reflection was centred within this image.
std::optional<float> centre_in_range(const std::array<float, 3>& s, float wavelength,
                                     const OscillationRange& range) {
  const EwaldCrossing crossing = rotation_angles(s, wavelength);
  if (!crossing.reachable) return std::nullopt;
  for (float phi : {crossing.phi1 * kDegPerRad, crossing.phi2 * kDegPerRad})
    if (range.contains(phi)) return phi;
  return std::nullopt;
}

// The factor that turns the recorded part of a partial reflection into its full intensity;
// empty when the reflection cannot be used.
std::optional<float> full_intensity_factor(const std::array<float, 3>& s, float wavelength,
                                           float mosaicity_deg, const OscillationRange& range) {
  const auto phi = centre_in_range(s, wavelength, range);
  if (!phi) return std::nullopt;
  const auto width_w = reflection_width(mosaicity_deg, wavelength, s);
  if (!width_w) return std::nullopt;
  const auto factor = partiality_factor(range, *phi, *width_w);
  if (!factor || !usable_partiality_factor(*factor)) return std::nullopt;
  return factor;
}

void append_reflection(const XFileReflection& r, float intensity, float sigma, float s2,
                       const SpaceGroupSymmetry& symmetry, const TestData& test_data, const std::string& name,
                       TestReflectionList& reflections) {
  if (reflections.count() >= kTestReflections)
    fail({common::free_line("*** more than", kTestReflections,
                            "test reflections from the x-files; the limit is reached in", name)});
  // Reflections on symmetry elements are epsilon times stronger on average.
  const float epsilon = static_cast<float>(symmetry.epsilon(r.h, r.k, r.l));
  reflections.items.push_back(
      {intensity * test_data.lattice_factor / epsilon, sigma * test_data.lattice_factor / epsilon, s2,
       anisotropy_terms(test_data.model.crystal_class, times(test_data.reciprocal_basis, r.h, r.k, r.l))});
}

}  // namespace

float read_one_xfile(const std::string& name, const SpaceGroupSymmetry& symmetry, const TestData& test_data,
                     TestReflectionList& reflections, std::ostream& warnings) {
  XFileLines file(name);
  const XFileTop top = read_top(file);
  const float wavelength = top.wavelength;

  std::vector<XFileReflection> lines_read;
  std::string line;
  bool terminated = false;
  while (file.next(line)) {
    if (is_terminator(file, line)) {
      terminated = true;
      break;
    }
    if (lines_read.size() >= static_cast<std::size_t>(kReflectionsPerXFile))
      fail({common::free_line(kReflectionCapacityMessage), common::free_line(kCapacityDetail),
            common::free_line("x-file", name)});
    XFileReflection r;
    r.h = file.integer(line, 1, 4, "h");
    r.k = file.integer(line, 5, 4, "k");
    r.l = file.integer(line, 9, 4, "l");
    r.partial_flag = file.integer(line, 13, 2, "partiality flag");
    r.intensity = file.real(line, 15, 8, kWholeNumbers, "intensity");
    r.sigma = file.real(line, 38, 6, kWholeNumbers, "sigma");
    lines_read.push_back(r);
  }

  // The mask lines after the 999 line match no keyword and pass as trailer lines.
  OscillationRange range;
  float mosaicity_deg = 0.0f;
  for (int n = 0; terminated && n < kXFileTrailerLines && file.next(line); ++n) {
    const std::string_view text(line);
    if (text.starts_with("oscillation start"))
      range = read_oscillation(file, line);
    else if (text.starts_with("mosaicity"))
      mosaicity_deg = read_mosaicity(file, line);
  }

  if (mosaicity_deg - kMosaicityWidthRatio * range.width() > kAngleToleranceDeg) {
    warnings << common::free_line("***WARNING*** width of rotation smaller then 1/2 mosaicity") << '\n'
             << common::free_line(" reconstruction of partial reflections should be not accurate!") << '\n'
             << rule() << '\n';
  }

  for (const XFileReflection& r : lines_read) {
    if (r.sigma == 0.0f) continue;
    const std::array<float, 3> s = times(top.orientation, r.h, r.k, r.l);
    const float s2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    float intensity = r.intensity, sigma = r.sigma;
    // Overloaded or rejected reflections (negative sigma) and fully recorded ones are used
    // as they are; partial ones are scaled up to their full intensity.
    if (!(r.sigma < 0.0f || r.partial_flag == 0)) {
      const auto factor = full_intensity_factor(s, wavelength, mosaicity_deg, range);
      if (!factor) continue;
      intensity *= *factor;
      sigma *= *factor;
    }
    append_reflection(r, intensity, sigma, s2, symmetry, test_data, name, reflections);
  }
  return wavelength;
}

XFileReflections read_xfile_reflections(const std::vector<std::string>& xfile_names,
                                        const TestData& test_data, const SpaceGroupSymmetry& symmetry,
                                        std::ostream& warnings) {
  XFileReflections read;
  for (const std::string& name : xfile_names)
    read.wavelength = read_one_xfile(name, symmetry, test_data, read.reflections, warnings);
  if (read.reflections.items.empty())
    fail({common::free_line("number of available reflections from .x files  =", 0), rule()});
  return read;
}

}  // namespace corvan
