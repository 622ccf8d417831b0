// The radiation-damage file: decay coefficients per resolution row, spread over the plan's shells.
#include "corvan/input/damage_table.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/text_lines.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

// One resolution row of the file: 1/d^2 and its coefficients.
struct DamageRow {
  float s2 = 0;
  std::array<float, kDamageColumns> c{};
  int line = 0;  // where the row stands in the file
};

// The damage file being read; its messages name the file and, where one is at fault, the line.
class DamageFile {
 public:
  explicit DamageFile(std::string path) : lines_(std::move(path), kDamageLineLength) {
    if (!lines_.is_open()) fail({common::free_line("ERROR IN OPENING - damage-file"), where()});
  }

  // The next line, cut to the line length; empty at the end of the file.
  std::optional<std::string> next_line() {
    std::string line;
    const common::TextLines::Read read = lines_.next(line);
    if (read == common::TextLines::Read::failed)
      fail({common::free_line("ERROR IN reading damage-file"),
            where(lines_.line_number() + 1, lines_.failure())});
    if (read == common::TextLines::Read::end_of_file) return std::nullopt;
    return line;
  }

  [[noreturn]] void bad_contents(std::string_view what) const { bad_contents_at(lines_.line_number(), what); }
  [[noreturn]] void bad_contents_at(int line, std::string_view what) const {
    fail({common::free_line("ERROR IN reading damage contens") + " ", where(line, what)});
  }
  [[noreturn]] void bad_file(std::string_view what) const { fail({where(lines_.line_number(), what)}); }
  [[noreturn]] void bad_whole_file(std::string_view what) const { fail({where(0, what)}); }

  int line_number() const { return lines_.line_number(); }

  std::string where(int line = 0, std::string_view what = {}) const {
    std::string text = " damage-file " + lines_.path();
    if (line > 0) text += " line " + std::to_string(line);
    if (!what.empty()) text += ": " + std::string(what);
    return text;
  }

 private:
  common::TextLines lines_;
};

// Word n of a line, as get_word copies it into a field of a number's length; empty when the
// line has fewer words. A longer word would be read cut short, another number: it stays whole
// here so that it fails to read as one.
std::optional<std::string> word(std::string_view line, int n) {
  common::FixedText<kDamageWordLength> field;
  const int found = common::get_word(n, line, field);
  if (found == common::kTooFewWords) return std::nullopt;
  if (found == common::kWordTooLong) return std::string(kDamageWordLength + 1, '?');
  return field.str();
}

struct DamageHeader {
  int rows = 0;
  int columns = 0;
};

DamageHeader read_header(DamageFile& file) {
  const std::optional<std::string> line = file.next_line();
  if (!line) file.bad_whole_file("the file is empty: no row and column counts");
  const std::optional<std::string> rows_word = word(*line, 1), columns_word = word(*line, 2);
  if (!rows_word || !columns_word) file.bad_contents("the row count and the column count are expected");
  const std::optional<long long> rows = common::parse_int(*rows_word);
  const std::optional<long long> columns = common::parse_int(*columns_word);
  if (!rows || !columns) file.bad_contents("the row count and the column count must be whole numbers");
  if (*rows < 0 || *columns < 0) file.bad_file("the row count and the column count cannot be negative");
  if (*rows > kDamageRows)
    file.bad_file(std::to_string(*rows) + " rows, at most " + std::to_string(kDamageRows) + " are allowed");
  if (*columns > kDamageColumns)
    file.bad_file(std::to_string(*columns) + " coefficient columns, at most " +
                  std::to_string(kDamageColumns) + " are allowed");
  return {static_cast<int>(*rows), static_cast<int>(*columns)};
}

DamageRow read_row(DamageFile& file, std::string_view line, int columns, const DamageRow* previous) {
  const int words = common::word_count(line, common::WordRule::printable);
  if (words < columns + 1)
    file.bad_contents("a resolution and " + std::to_string(columns) + " coefficients are expected, " +
                      std::to_string(words) + " words found");
  const std::optional<double> d = common::parse_real(*word(line, 1));
  if (!d) file.bad_contents("the resolution does not read as a number");
  // 1/d^2 must be finite and the rows must climb in it, or the interpolation divides by zero.
  if (!(*d > 0.0) || !std::isfinite(1.0f / static_cast<float>(*d)))
    file.bad_file("the resolution must be a positive number of angstroms");
  DamageRow row;
  row.line = file.line_number();
  const float inverse_d = 1.0f / static_cast<float>(*d);
  row.s2 = inverse_d * inverse_d;
  if (previous != nullptr && !(row.s2 > previous->s2))
    file.bad_file("rows must go from low to high resolution (decreasing d)");
  for (int k = 0; k < columns; ++k) {
    const std::optional<double> value = common::parse_real(*word(line, k + 2));
    if (!value || !std::isfinite(static_cast<float>(*value)))
      file.bad_contents("coefficient " + std::to_string(k + 1) + " does not read as a number");
    row.c[static_cast<std::size_t>(k)] = static_cast<float>(*value);
  }
  return row;
}

// Straight line through two rows in 1/d^2, evaluated at x (inside them or beyond the second).
float along_rows(const DamageRow& lower, const DamageRow& upper, int k, float x) {
  const auto column = static_cast<std::size_t>(k);
  return lower.c[column] + (x - lower.s2) * (upper.c[column] - lower.c[column]) / (upper.s2 - lower.s2);
}

// Coefficients that each fit single precision can still lie so far apart that the straight
// line between them does not (3e38 beside -3e38): the plan would then weigh its exposures with
// infinities. The row named is the second of the two the line runs through.
void check_finite(const DamageFile& file, const DamageRow& row, int k, float value, int shell) {
  if (std::isfinite(value)) return;
  file.bad_contents_at(row.line, "coefficient " + std::to_string(k + 1) + " and that of the row before give shell " +
                                     std::to_string(shell) + " no finite value in single precision");
}

void spread_over_shells(const DamageFile& file, const std::vector<DamageRow>& rows, int columns, float s2_min,
                        float s2_step, DamageTable& table) {
  const int n = static_cast<int>(rows.size());
  for (int j = 1; j <= kShells; ++j) {
    auto& out = table.coefficients(j);
    const float x = s2_min + (static_cast<float>(j) - 0.5f) * s2_step;
    for (int k = 0; k < columns; ++k) {
      const auto column = static_cast<std::size_t>(k);
      if (n < 2 || x < rows.front().s2) {
        // One row holds for every shell; below the first row the crystal decays as at the
        // first row rather than not at all.
        out[column] = rows.front().c[column];
      } else if (x >= rows.back().s2) {
        out[column] = along_rows(rows[static_cast<std::size_t>(n - 2)], rows.back(), k, x);
        check_finite(file, rows.back(), k, out[column], j);
      } else {
        std::size_t i = 0;
        while (!(rows[i].s2 <= x && x < rows[i + 1].s2)) ++i;
        out[column] = along_rows(rows[i], rows[i + 1], k, x);
        check_finite(file, rows[i + 1], k, out[column], j);
      }
    }
  }
}

}  // namespace

DamageTable read_damage_table(const common::FixedText<kFileNameLength>& damage_file, float s2_min,
                              float s2_step, std::ostream& err) {
  DamageTable table;
  if (damage_file == "none") return table;

  DamageFile file(damage_file.str());
  const DamageHeader header = read_header(file);
  std::vector<DamageRow> rows;
  rows.reserve(static_cast<std::size_t>(header.rows));
  for (int i = 1; i <= header.rows; ++i) {
    const std::optional<std::string> line = file.next_line();
    if (!line) break;
    rows.push_back(read_row(file, *line, header.columns, rows.empty() ? nullptr : &rows.back()));
  }
  if (header.rows > 0 && rows.empty())
    file.bad_whole_file(std::to_string(header.rows) + " rows declared, none found");
  if (static_cast<int>(rows.size()) < header.rows) {
    err << file.where(0, std::to_string(header.rows) + " rows declared, " + std::to_string(rows.size()) +
                             " found; the rows found are used")
        << '\n';
  }
  // No rows: the file itself says there is no measurable damage.
  if (rows.empty()) return table;
  spread_over_shells(file, rows, header.columns, s2_min, s2_step, table);
  return table;
}

float damage_factor(int shell, float exposure_s, const DamageTable& table) {
  const auto& c = table.coefficients(shell);
  float exponent = exposure_s * c[kPerSecondColumn] + exposure_s * exposure_s * c[kPerSecondSquaredColumn];
  // Coefficients near the single-precision limit with opposite signs overflow both terms
  // (inf - inf); the exponent they mean is finite and is found again in double precision.
  if (std::isnan(exponent)) {
    const double t = exposure_s;
    const double wide = t * c[kPerSecondColumn] + t * t * c[kPerSecondSquaredColumn];
    exponent = static_cast<float>(std::clamp(wide, -1.0, kBurntOutExponent + 1.0));
  }
  if (exponent > kBurntOutExponent) return kBurntOutFactor;
  // A falling exponent would let the crystal grow stronger with exposure: no damage instead.
  if (exponent < 0.0f) return 1.0f;
  return std::exp(-exponent);
}

}  // namespace corvan
