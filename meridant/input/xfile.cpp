// Reading a DENZO x-file: orientation matrix, oscillation line, and the trailer keywords (XFileData).
#include "meridant/input/xfile.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/text_lines.hpp"
#include "meridant/input/crystal_setting.hpp"
#include "meridant/input/words.hpp"
#include "meridant/records/detector_formats.hpp"
#include "meridant/records/run_stop.hpp"

namespace meridant {
namespace {

constexpr int kMatrixLineNumbers = 6;       // three matrix elements and three unused numbers
constexpr int kShortOscillationLine = 4;    // angles then follow on the next line
constexpr int kFullOscillationLine = 8;     // start, end, unused, wavelength, A1, A2, A3, ...
constexpr int kReflectionListEndWords = 3;  // " 999  10  10" closes the reflection list

using Words = std::vector<std::string_view>;

// The x-file being read, with its line last read and that line's number, for messages.
struct XFileReader {
  common::TextLines file;
  std::string line;

  explicit XFileReader(std::string name) : file(std::move(name), kLineLength) {}

  const std::string& name() const { return file.path(); }
  // The next line; false at the end of the file. A file that the system cannot read further,
  // or that is not text, ends the run: what it holds past that point is unknown.
  bool next() {
    const common::TextLines::Read read = file.next(line);
    if (read == common::TextLines::Read::failed)
      fail({"ERROR: x-file " + name() + ", line " + std::to_string(file.line_number() + 1) + ": " +
            file.failure() + ". PROGRAM STOPS."});
    return read == common::TextLines::Read::line;
  }
  // Header lines must be there: a file that ends early is reported as such.
  void next_header_line() {
    if (!next()) fail({"ERROR: Unexpected end of the denzo x-file.", "PROGRAM STOPS."});
  }
  [[noreturn]] void number_stop(std::string_view what) const {
    fail({"ERROR: x-file " + name() + ", line " + std::to_string(file.line_number()) + ": " +
          std::string(what) + ". PROGRAM STOPS."});
  }
  float real(const Words& words, size_t n) const {
    if (n < 1 || n > words.size()) number_stop("a number is missing");
    const auto v = common::parse_real(words[n - 1]);
    if (!v || !std::isfinite(static_cast<float>(*v)))
      number_stop("the word \"" + std::string(words[n - 1]) + "\" can not be read as a number");
    return static_cast<float>(*v);
  }
  int integer(const Words& words, size_t n) const {
    if (n < 1 || n > words.size()) number_stop("a number is missing");
    const auto v = common::parse_int(words[n - 1]);
    if (!v || *v < -1000000 || *v > 1000000)
      number_stop("the word \"" + std::string(words[n - 1]) + "\" can not be read as an integer");
    return static_cast<int>(*v);
  }
};

// Three consecutive lines of six numbers hold the matrix rows in their first three numbers.
void read_orientation_matrix(XFileReader& x, XFileData& xfile) {
  int rows = 0;
  while (rows < 3) {
    x.next_header_line();
    const auto numbers = split_numbers(x.line);
    if (static_cast<int>(numbers.size()) != kMatrixLineNumbers) {
      rows = 0;
      continue;
    }
    for (int j = 0; j < 3; ++j) xfile.orientation(rows, j) = x.real(numbers, j + 1);
    ++rows;
  }
}

void read_oscillation_line(XFileReader& x, XFileData& xfile) {
  x.next_header_line();
  auto numbers = split_numbers(x.line);
  const int count = static_cast<int>(numbers.size());
  if (count != kShortOscillationLine && count < kFullOscillationLine)
    fail({"ERROR: Problems reading the first few lines of the denzo x-file.", "PROGRAM STOPS."});
  xfile.oscillation_start_deg = x.real(numbers, 1);
  xfile.oscillation_end_deg = x.real(numbers, 2);
  xfile.wavelength = x.real(numbers, 4);
  size_t first_angle = 5;
  if (count == kShortOscillationLine) {
    x.next_header_line();
    numbers = split_numbers(x.line);
    if (numbers.size() < 3)
      fail({"ERROR: Problems reading the first few lines of the denzo x-file.", "PROGRAM STOPS."});
    first_angle = 1;
  }
  for (size_t i = 0; i < 3; ++i) xfile.missetting_deg[i] = x.real(numbers, first_angle + i);
}

void skip_reflection_list(XFileReader& x) {
  do {
    x.next_header_line();
  } while (static_cast<int>(split_numbers(x.line).size()) != kReflectionListEndWords);
}

// Which trailer lines were present; SPINDLE, UNIT and DISTANCE have no sensible default.
struct TrailerSeen {
  bool spindle = false, unit = false, distance = false, beam = false;
};

TrailerSeen read_trailer(XFileReader& x, XFileData& xfile) {
  TrailerSeen seen;
  while (x.next()) {
    const auto w = split_words(x.line);
    if (w.empty()) continue;
    const std::string key = to_upper(w[0]);
    if (key == "SPINDLE") {
      xfile.spindle_axis = {x.integer(w, 3), x.integer(w, 4), x.integer(w, 5)};
      xfile.vertical_axis = {x.integer(w, 8), x.integer(w, 9), x.integer(w, 10)};
      seen.spindle = true;
    } else if (key == "X") {
      xfile.x_beam_mm = x.real(w, 3);
      xfile.y_beam_mm = x.real(w, 6);
      seen.beam = true;
    } else if (key == "UNIT") {
      xfile.cell = {x.real(w, 3), x.real(w, 4), x.real(w, 5), x.real(w, 6), x.real(w, 7), x.real(w, 8)};
      seen.unit = true;
    } else if (key == "CRYSTAL") {
      xfile.crystal_rot_deg = {x.real(w, 3), x.real(w, 5), x.real(w, 7)};
    } else if (key == "CASSETTE") {
      xfile.cassette_rot_deg = {x.real(w, 3), x.real(w, 5), x.real(w, 7)};
    } else if (key == "DISTANCE") {
      xfile.distance_mm = x.real(w, 2);
      seen.distance = true;
    } else if (key == "WAVELENGTH") {
      xfile.wavelength = x.real(w, 2);
    } else if (key == "RESOLUTION") {
      const float r1 = x.real(w, 3), r2 = x.real(w, 4);
      xfile.resolution_low = r2 > r1 ? r2 : r1;
      xfile.resolution_high = r2 > r1 ? r1 : r2;
    } else if (key == "FILM") {
      xfile.film_rotation_deg = x.real(w, 3);
    } else if (key == "Y") {
      xfile.y_scale = x.real(w, 3);
    }
  }
  return seen;
}

void require_trailer_line(bool seen, const std::string& name, std::string_view keyword) {
  if (!seen)
    fail(
        {"ERROR: The denzo x-file " + name + " has no " + std::string(keyword) + " line.", "PROGRAM STOPS."});
}

// The geometry that every later step divides by or takes roots of must make sense.
void check_crystal_and_beam(const XFileData& xfile, const std::string& name) {
  const UnitCell& c = xfile.cell;
  const bool edges_ok = c.a > 0.0f && c.b > 0.0f && c.c > 0.0f;
  const bool angles_ok = c.alpha > 0.0f && c.alpha < 180.0f && c.beta > 0.0f && c.beta < 180.0f &&
                         c.gamma > 0.0f && c.gamma < 180.0f;
  if (!edges_ok || !angles_ok || !reciprocal_cell_exists(c))
    fail({"ERROR: The unit cell of the denzo x-file " + name + " is not a possible cell.", "PROGRAM STOPS."});
  if (!(xfile.wavelength > 0.0f))
    fail({"ERROR: The wavelength of the denzo x-file " + name + " is not positive.", "PROGRAM STOPS."});
}

void print_parameters(const XFileData& x, std::ostream& out) {
  using common::F;
  using common::I;
  using common::X;
  out << x.title.view() << '\n';
  out << common::line("oscillation start ", F{x.oscillation_start_deg, 7, 2}, " end ",
                      F{x.oscillation_end_deg, 7, 2})
      << '\n';
  out << common::line("wavelength ", F{x.wavelength, 7, 5}) << '\n';
  out << common::line("resolution limits ", F{x.resolution_low, 6, 1}, " ", F{x.resolution_high, 6, 2})
      << '\n';
  const auto& s = x.spindle_axis;
  const auto& v = x.vertical_axis;
  out << common::line("spindle axis ", I{s[0], 3}, X{1}, I{s[1], 3}, X{1}, I{s[2], 3}, " vertical axis ",
                      I{v[0], 3}, X{1}, I{v[1], 3}, X{1}, I{v[2], 3})
      << '\n';
  const UnitCell& c = x.cell;
  out << common::line("unit cell", X{1}, F{c.a, 8, 3}, X{1}, F{c.b, 8, 3}, X{1}, F{c.c, 8, 3}, X{1},
                      F{c.alpha, 8, 3}, X{1}, F{c.beta, 8, 3}, X{1}, F{c.gamma, 8, 3})
      << '\n';
  const auto& cr = x.crystal_rot_deg;
  out << common::line("crystal rotx ", F{cr[0], 8, 3}, " roty ", F{cr[1], 8, 3}, " rotz ", F{cr[2], 8, 3})
      << '\n';
  const auto& ca = x.cassette_rot_deg;
  out << common::line("cassette rotx ", F{ca[0], 7, 2}, " roty ", F{ca[1], 7, 2}, " rotz ", F{ca[2], 7, 2})
      << '\n';
  out << common::line("distance ", F{x.distance_mm, 7, 2}) << '\n';
  out << common::line("x beam ", F{x.x_beam_mm, 8, 3}, " y beam ", F{x.y_beam_mm, 8, 3}) << '\n';
  out << common::line("film rotation ", F{x.film_rotation_deg, 8, 3}) << '\n';
  out << "End of list of parameters extracted from the denzo x-file.\n";
}

}  // namespace

void settle_resolution_limits(const XFileData& x, KeywordSettings& s, std::ostream& out) {
  if (s.resolution_low > 0.0f &&
      (s.resolution_low != x.resolution_low || s.resolution_high != x.resolution_high)) {
    out << "\nThe RESOLUTION LIMITS are overruled by the main input\n";
    out << common::line("resolution limits ", common::F{s.resolution_low, 6, 1}, " ",
                        common::F{s.resolution_high, 6, 2})
        << '\n';
  } else {
    s.resolution_low = x.resolution_low;
    s.resolution_high = x.resolution_high;
  }
  out << '\n';
  // Shells and index bounds divide by both limits.
  if (!(s.resolution_high > 0.0f) || !(s.resolution_low > 0.0f))
    fail(
        {"ERROR: No usable resolution limits: the x-file has none and the RESOLUTION command gives none "
         "above 0.",
         "PROGRAM STOPS."});
}

void fold_oscillation(XFileData& x) {
  if (x.oscillation_start_deg > -360.0f && x.oscillation_start_deg < 0.0f) {
    x.oscillation_start_deg += 360.0f;
    x.oscillation_end_deg += 360.0f;
  }
  if (x.oscillation_start_deg > 360.0f && x.oscillation_start_deg <= 720.0f) {
    x.oscillation_start_deg -= 360.0f;
    x.oscillation_end_deg -= 360.0f;
  }
}

// The echo prints every value of the crystal's file in the fixed field DENZO writes it in; a value
// beyond its field (a distance of 1e5 mm, a rotation of 4e9 degrees, a cell edge of 40000 A)
// is no x-file's, and the run would go on with it behind a field of asterisks. (The resolution
// limits are left to their own check: a file without them echoes its not-given mark.)
void refuse_values_beyond_their_fields(const XFileData& x, const std::string& file_named) {
  struct Field {
    const char* what;
    float value;
    int width, decimals;
  };
  const Field fields[] = {
      {"oscillation start", x.oscillation_start_deg, 7, 2},
      {"oscillation end", x.oscillation_end_deg, 7, 2},
      {"cell edge a", x.cell.a, 8, 3},
      {"cell edge b", x.cell.b, 8, 3},
      {"cell edge c", x.cell.c, 8, 3},
      {"cell angle alpha", x.cell.alpha, 8, 3},
      {"cell angle beta", x.cell.beta, 8, 3},
      {"cell angle gamma", x.cell.gamma, 8, 3},
      {"crystal rotx", x.crystal_rot_deg[0], 8, 3},
      {"crystal roty", x.crystal_rot_deg[1], 8, 3},
      {"crystal rotz", x.crystal_rot_deg[2], 8, 3},
      {"cassette rotx", x.cassette_rot_deg[0], 7, 2},
      {"cassette roty", x.cassette_rot_deg[1], 7, 2},
      {"cassette rotz", x.cassette_rot_deg[2], 7, 2},
      {"distance", x.distance_mm, 7, 2},
      {"x beam", x.x_beam_mm, 8, 3},
      {"y beam", x.y_beam_mm, 8, 3},
      {"film rotation", x.film_rotation_deg, 8, 3},
  };
  for (const Field& f : fields) {
    if (common::fits_F(f.value, f.width, f.decimals)) continue;
    fail({"ERROR: The " + std::string(f.what) + " " + common::list_item(f.value) + " of " + file_named +
              " is beyond any x-file's field.",
          "PROGRAM STOPS."});
  }
}

void echo_and_settle(XFileData& xfile, KeywordSettings& settings, std::ostream& out) {
  print_parameters(xfile, out);
  settle_resolution_limits(xfile, settings, out);
  fold_oscillation(xfile);
}

void read_xfile(int pass, KeywordSettings& settings, XFileData& xfile, std::ostream& out) {
  xfile = XFileData{};
  const std::string name = settings.xfile_name[pass - 1].str();
  out << "Start reading x-file " << name << '\n';
  // A folder named as the x-file is a file that cannot be opened, not an empty x-file.
  XFileReader x(name);
  if (!x.file.is_open()) fail({"ERROR: The denzo x-file " + name + " can not be opened. PROGRAM STOPS."});

  x.next_header_line();
  xfile.title.assign(x.line);
  read_orientation_matrix(x, xfile);
  read_oscillation_line(x, xfile);
  xfile.oscillation_range_deg = xfile.oscillation_end_deg - xfile.oscillation_start_deg;
  skip_reflection_list(x);
  const TrailerSeen seen = read_trailer(x, xfile);

  require_trailer_line(seen.spindle, name, "SPINDLE");
  require_trailer_line(seen.unit, name, "UNIT");
  require_trailer_line(seen.distance, name, "DISTANCE");
  check_crystal_and_beam(xfile, name);
  xfile.reciprocal = reciprocal_cell(xfile.cell);
  if (!seen.beam) {
    const BeamPosition centre = beam_at_detector_centre(settings.detector_format);
    xfile.x_beam_mm = centre.x_mm;
    xfile.y_beam_mm = centre.y_mm;
  }

  refuse_values_beyond_their_fields(xfile, "the denzo x-file " + name);
  print_parameters(xfile, out);
  if (!seen.beam)
    out << "WARNING: The denzo x-file " << name
        << " has no X BEAM line; the beam is taken at the centre of the detector.\n";
  settle_resolution_limits(xfile, settings, out);
  fold_oscillation(xfile);
}

}  // namespace meridant
