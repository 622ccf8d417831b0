// Reads SCALEPACK .sca files: merged test reflections, with or without anomalous pairs.
#include "corvan/input/scalepack_reader.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/geometry.hpp"
#include "common/text_lines.hpp"
#include "corvan/records/run_stop.hpp"
#include "corvan/symmetry/anisotropy.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace corvan {
namespace {

constexpr float kRadPerDeg = common::kRadiansPerDegree<float>;

const char* const kOpeningMessage = " ERROR IN OPENING .sca-file";
const char* const kReadingMessage = " ERROR IN READING .sca.file";
const char* const kKind = ".sca-file";

// Columns of a reflection line: h, k, l in I4, then I+, sigma+, I-, sigma- in eight columns
// each. SCALEPACK writes a value with one decimal when it fits and as a whole number when it
// does not (100000 and more), so the column of the decimal point decides.
constexpr int kIndexWidth = 4;
constexpr int kValueWidth = 8;
constexpr int kIPlusColumn = 13;
constexpr int kSigmaPlusColumn = 21;
constexpr int kIMinusColumn = 29;
constexpr int kSigmaMinusColumn = 37;
constexpr int kPointOffset = 6;  // the point of Fw.1 in an eight-column field: column 19, 27, ...

// Cell of line 3: six F10.3 fields.
constexpr int kCellColumn = 1;
constexpr int kCellWidth = 10;
constexpr int kCellDecimals = 3;

const char* const kCellNames[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
const char* const kCellUnits[6] = {"A", "A", "A", "degrees", "degrees", "degrees"};
const char* const kValueNames[4] = {"I+", "sigma of I+", "I-", "sigma of I-"};

// A .sca file being read line by line; its messages name the file and the line.
class ScaLines {
 public:
  explicit ScaLines(const std::string& name) : file_(name, kScaLineLength) {
    if (!file_.is_open()) fail({common::free_line(kOpeningMessage), file_.place(kKind)});
  }

  // The next line; false at the end of the file.
  bool next(std::string& line) {
    const common::TextLines::Read read = file_.next(line);
    if (read == common::TextLines::Read::failed)
      fail({common::free_line(kOpeningMessage), file_.failure_place(kKind)});
    return read == common::TextLines::Read::line;
  }

  // Where a field that does not read stands, and what it holds.
  std::string field_place(const std::string& line, int col, int w, const char* what) const {
    const std::string field =
        line.size() >= static_cast<std::size_t>(col)
            ? line.substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(w))
            : std::string();
    return file_.place(kKind) + common::free_line("columns",
                                                  std::to_string(col) + "-" + std::to_string(col + w - 1),
                                                  std::string("(") + what + "):", "\"" + field + "\"");
  }

  // Fw.d that must fit single precision.
  std::optional<float> real(const std::string& line, int col, int w, int d) const {
    const std::optional<double> value = common::read_F(line, col, w, d);
    if (!value || !(std::fabs(*value) <= std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(*value);
  }

  [[noreturn]] void fail_file(const std::string& what) const {
    fail({common::free_line(std::string("*** ") + kKind, file_.path() + ":", what)});
  }

  int line_number() const { return file_.line_number(); }

 private:
  common::TextLines file_;
};

bool is_blank(const std::string& line) { return common::trimmed_length(line) == 0; }

// A cell has positive edges and angles that close a parallelepiped of positive volume.
bool is_cell(const std::array<float, 6>& cell) {
  for (std::size_t i = 0; i < 3; ++i)
    if (!(cell[i] > 0.0f && std::isfinite(cell[i]))) return false;
  for (std::size_t i = 3; i < 6; ++i)
    if (!(cell[i] > 0.0f && cell[i] < 180.0f)) return false;
  const double ca = std::cos(cell[3] * kRadPerDeg), cb = std::cos(cell[4] * kRadPerDeg),
               cg = std::cos(cell[5] * kRadPerDeg);
  return 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg > 0.0;
}

using Cell = std::array<float, 6>;  // a, b, c in A; alpha, beta, gamma in degrees

// Lines 1 to 3; the cell on line 3. The first two lines (the count of "1" and the -987 or -985
// with whatever comment follows) carry nothing the plan needs, nor does the space group of
// line 3: the crystal was set up from the x-file.
Cell read_header(ScaLines& file) {
  std::string line;
  for (int n = 1; n <= kScaHeaderLines; ++n)
    if (!file.next(line))
      file.fail_file(std::string("ends at line ") + std::to_string(file.line_number()) +
                     ", before the cell on line 3");
  std::array<float, 6> cell{};
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const int col = kCellColumn + kCellWidth * static_cast<int>(i);
    const std::optional<float> value = file.real(line, col, kCellWidth, kCellDecimals);
    if (!value)
      fail({common::free_line(kReadingMessage), common::free_line(kOpeningMessage),
            file.field_place(line, col, kCellWidth, kCellNames[i])});
    cell[i] = *value;
  }
  if (!is_cell(cell)) file.fail_file("line 3 gives no valid unit cell");
  return cell;
}

// The reflections' resolutions come from the file's own cell, the plan's coverage from the
// x-file's: a file of another crystal or setting would plan one crystal from another's data.
// The parameter furthest from the x-file's (relatively) is named.
void warn_cell_against_xfile(const std::string& name, const Cell& cell, const TestData& test_data,
                             std::ostream& warnings) {
  Cell xfile_cell = test_data.cell;
  for (std::size_t i = 3; i < 6; ++i) xfile_cell[i] /= kRadPerDeg;  // the crystal keeps radians
  std::size_t worst = 0;
  double largest = 0.0;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const double difference = std::fabs(cell[i] - xfile_cell[i]) / xfile_cell[i];
    if (difference > largest) {
      largest = difference;
      worst = i;
    }
  }
  if (!(largest > kScaCellTolerance)) return;
  warnings << common::free_line("***WARNING*** .sca-file", name + ":", "unit cell", kCellNames[worst],
                                cell[worst], kCellUnits[worst], "differs by more than 1 % from the",
                                xfile_cell[worst], kCellUnits[worst], "of the x-file")
           << '\n';
}

struct Measurement {
  float intensity = 0;
  float sigma = 0;
};

// One eight-column value: one decimal when its decimal point stands in the Fw.1 place,
// otherwise a whole number.
float read_value(const ScaLines& file, const std::string& line, int col, int which) {
  const std::size_t point = static_cast<std::size_t>(col - 1 + kPointOffset);
  const int decimals = point < line.size() && line[point] == '.' ? 1 : 0;
  const std::optional<float> value = file.real(line, col, kValueWidth, decimals);
  if (!value)
    fail({common::free_line(kReadingMessage), file.field_place(line, col, kValueWidth, kValueNames[which])});
  // A larger value (an exponent squeezed into the columns) is no measurement.
  if (!(std::fabs(*value) <= kLargestReflectionValue))
    fail({common::free_line(kReadingMessage), file.field_place(line, col, kValueWidth, kValueNames[which]) +
                                                  " is beyond 1e8 in size, no measurement"});
  return *value;
}

int read_index(const ScaLines& file, const std::string& line, int col, const char* what) {
  const std::optional<long long> value = common::read_I(line, col, kIndexWidth);
  if (!value) fail({common::free_line(kReadingMessage), file.field_place(line, col, kIndexWidth, what)});
  return static_cast<int>(*value);  // at most four columns
}

// The intensity of a reflection line: I+ alone when the line has no I- (a crystal merged
// without anomalous pairs); otherwise the mean of the mates that were measured. SCALEPACK
// and the programs writing its format mark a mate not measured with sigma -1 ("0 -1") or 0
// ("0.0 0.0"), or cut the line after I+; with one mate measured its own value is the
// reflection's. Empty when neither mate was measured.
std::optional<Measurement> merged_mates(const ScaLines& file, const std::string& line) {
  const Measurement plus{read_value(file, line, kIPlusColumn, 0),
                         read_value(file, line, kSigmaPlusColumn, 1)};
  const std::size_t minus_marker =
      static_cast<std::size_t>(kSigmaPlusColumn - 1 + kValueWidth + kPointOffset);
  if (minus_marker >= line.size() || line[minus_marker] == ' ') return plus;
  const Measurement minus{read_value(file, line, kIMinusColumn, 2),
                          read_value(file, line, kSigmaMinusColumn, 3)};
  const bool plus_measured = plus.sigma > 0.0f, minus_measured = minus.sigma > 0.0f;
  if (plus_measured && minus_measured)
    return Measurement{(plus.intensity + minus.intensity) / 2.0f,
                       std::sqrt(plus.sigma * plus.sigma + minus.sigma * minus.sigma) / 2.0f};
  if (plus_measured) return plus;
  if (minus_measured) return minus;
  return std::nullopt;
}

}  // namespace

TestReflectionList read_sca_file(const std::string& name, const TestData& test_data,
                                 const SpaceGroupSymmetry& symmetry, std::ostream& warnings) {
  ScaLines file(name);
  const Cell cell = read_header(file);
  warn_cell_against_xfile(name, cell, test_data, warnings);
  const Matrix3 basis = reciprocal_basis_from_cell(cell[0], cell[1], cell[2], cell[3] * kRadPerDeg,
                                                   cell[4] * kRadPerDeg, cell[5] * kRadPerDeg);
  TestReflectionList reflections;

  std::string line;
  int reflection_lines = 0;
  while (file.next(line)) {
    if (is_blank(line)) continue;  // a trailing empty line holds no reflection
    if (++reflection_lines > kLinesPerReflectionFile)
      file.fail_file(std::string("more than ") + std::to_string(kLinesPerReflectionFile) +
                     std::string(" reflection lines; the limit is reached at line ") +
                     std::to_string(file.line_number()));
    const int h = read_index(file, line, 1, "h");
    const int k = read_index(file, line, 1 + kIndexWidth, "k");
    const int l = read_index(file, line, 1 + 2 * kIndexWidth, "l");
    const std::optional<Measurement> measured = merged_mates(file, line);
    if (!measured) continue;
    const common::Vec3f s = common::multiply(
        basis, common::Vec3f{static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)});
    // Reflections on symmetry elements are epsilon times stronger on average.
    const float epsilon = static_cast<float>(symmetry.epsilon(h, k, l));
    reflections.items.push_back({measured->intensity * test_data.lattice_factor / epsilon,
                                 measured->sigma * test_data.lattice_factor / epsilon,
                                 s[0] * s[0] + s[1] * s[1] + s[2] * s[2],
                                 anisotropy_terms(test_data.model.crystal_class, s)});
  }
  return reflections;
}

}  // namespace corvan
