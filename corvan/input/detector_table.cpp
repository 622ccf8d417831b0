// The detector table: the lookup of one detector's constants by its name.
#include "corvan/input/detector_table.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/text_lines.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {

std::int32_t reading_order_code(std::string_view first_corner, std::string_view second_corner) {
  struct Order {
    std::string_view first, second;
  };
  // The corner where the file starts with its fast direction, then the slow direction.
  constexpr std::array<Order, 8> kOrders = {{{"DC", "DA"},
                                             {"DA", "DC"},
                                             {"CD", "CB"},
                                             {"CB", "CD"},
                                             {"BC", "BA"},
                                             {"BA", "BC"},
                                             {"AB", "AD"},
                                             {"AD", "AB"}}};
  for (std::size_t i = 0; i < kOrders.size(); ++i)
    if (kOrders[i].first == first_corner && kOrders[i].second == second_corner)
      return static_cast<std::int32_t>(i + 1);
  return 0;
}

namespace {

const char* const kOpeningMessage = " ERROR IN OPENING - detector-inf.dat";
const char* const kReadingMessage = " ERROR IN reading detector-inf.dat";
const char* const kUnknownTypeMessage = "*** unknown detector type ***";
const char* const kUnknownOrderMessage = "*** unknown detector reading order ***";

// The table's own messages name no file; a second line says which file and line it was.
[[noreturn]] void fail_in_table(const char* message, const common::TextLines& table) {
  fail({common::free_line(message), table.place("detector table")});
}

[[noreturn]] void fail_unknown(const char* message) { fail({common::free_line(message)}); }

// The constants of the matched row, words 3 to 17 in file order.
class DetectorRow {
 public:
  DetectorRow(const std::string& line, const common::TextLines& table) : line_(line), table_(table) {}

  float real(int n) const {
    const double value = *number(n, common::parse_real);
    // A value beyond single precision would turn into infinity.
    if (!(std::fabs(value) <= std::numeric_limits<float>::max())) fail_in_table(kReadingMessage, table_);
    return static_cast<float>(value);
  }

  std::int32_t integer(int n) const {
    const long long value = *number(n, common::parse_int);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
      fail_in_table(kReadingMessage, table_);
    return static_cast<std::int32_t>(value);
  }

  template <std::size_t N>
  void text(int n, common::FixedText<N>& field) const {
    if (common::get_word(n, line_, field) != common::kWordFound) fail_in_table(kReadingMessage, table_);
  }

 private:
  // One free-format number from word n; a word longer than the field would be read cut
  // short, a different number, so it is refused like one that does not read.
  template <typename Parse>
  auto number(int n, Parse parse) const -> decltype(parse(std::string_view())) {
    common::FixedText<kNumberWordLength> word;
    if (common::get_word(n, line_, word) != common::kWordFound) fail_in_table(kReadingMessage, table_);
    const auto value = parse(word.view());
    if (!value) fail_in_table(kReadingMessage, table_);
    return value;
  }

  const std::string& line_;
  const common::TextLines& table_;
};

// A constant that reads but has no physical sense: the reading message, then the file, line
// and word with what the word holds.
[[noreturn]] void fail_constant(const std::string& line, const common::TextLines& table, int n,
                                std::string_view what, std::string_view rule) {
  const auto words = common::split_words(line, common::WordRule::printable);
  const std::string word = static_cast<std::size_t>(n) <= words.size()
                               ? std::string(words[static_cast<std::size_t>(n - 1)])
                               : std::string();
  fail({common::free_line(kReadingMessage),
        table.place("detector table") + common::free_line("word", n,
                                                          std::string("(").append(what).append("):"), word,
                                                          std::string(rule))});
}

// Constants outside their sense would give a plan from nonsense: a negative read time takes
// time off the collection, a face of no size or pixels of no size place no spot, an image
// without pixels holds nothing to measure.
void check_constants(const std::string& line, const common::TextLines& table, const DetectorConstants& e) {
  if (!(e.detector_diameter > 0.0f)) fail_constant(line, table, 3, "detector diameter", "is not positive");
  if (!(e.pixel_size > 0.0f)) fail_constant(line, table, 4, "pixel size", "is not positive");
  if (e.pixels_x <= 0) fail_constant(line, table, 5, "image width", "is not positive");
  if (e.pixels_y <= 0) fail_constant(line, table, 6, "image height", "is not positive");
  if (e.read_time_per_read < 0.0f) fail_constant(line, table, 7, "read time", "is negative");
  if (e.time_parameter < 0.0f) fail_constant(line, table, 8, "time constant", "is negative");
}

DetectorConstants read_matched_row(const std::string& line, const common::TextLines& table,
                                   std::string_view name) {
  // Missing words would leave constants unset; the whole row must be there.
  if (const int words = common::word_count(line, common::WordRule::printable); words < kDetectorRowWords)
    fail({table.place("*** detector table") +
          common::free_line("(detector " + std::string(name) + "):", words, "words, 17 expected")});
  const DetectorRow row(line, table);
  DetectorConstants detector;
  common::FixedText<kDetectorKindLength> kind;
  row.text(2, kind);
  detector.detector_diameter = row.real(3);
  detector.pixel_size = row.real(4);
  detector.pixels_x = row.integer(5);
  detector.pixels_y = row.integer(6);
  detector.read_time_per_read = row.real(7);
  detector.time_parameter = row.real(8);
  detector.noise_factor = row.real(9);
  detector.dark_rate = row.real(10);
  detector.read_offset_per_read = row.real(11);
  detector.relative_error_squared = row.real(12);
  row.text(13, detector.image_format);
  common::FixedText<kCornerCodeLength> first_corner, second_corner;
  row.text(14, first_corner);
  row.text(15, second_corner);
  detector.byte_swap = row.integer(16);
  detector.rate_mode = row.real(17);
  check_constants(line, table, detector);

  // The table gives the relative error; the error model uses its square.
  detector.relative_error_squared *= detector.relative_error_squared;
  detector.reading_order = reading_order_code(first_corner.padded_view(), second_corner.padded_view());
  if (detector.reading_order == 0) fail_unknown(kUnknownOrderMessage);
  return detector;
}

}  // namespace

DetectorConstants read_detector_table(const std::string& path, std::string_view detector_name) {
  common::TextLines table(path, kTableLineLength);
  if (!table.is_open()) fail_in_table(kOpeningMessage, table);
  common::FixedText<kDetectorNameLength> name;
  name.assign(detector_name);

  std::string line;
  const auto next_line = [&] {
    const common::TextLines::Read read = table.next(line);
    // A line that cannot be read, or a table that is not text, is one the table cannot open.
    if (read == common::TextLines::Read::failed)
      fail({common::free_line(kOpeningMessage), table.failure_place("detector table")});
    return read == common::TextLines::Read::line;
  };
  for (int i = 0; i < kTableHeaderLines; ++i)
    if (!next_line()) fail_unknown(kUnknownTypeMessage);

  for (int row = 0; row < kDetectorTableRows; ++row) {
    if (!next_line()) break;
    common::FixedText<kDetectorNameLength> first_word;
    if (common::get_word(1, line, first_word) != common::kWordFound) fail_in_table(kReadingMessage, table);
    if (first_word == "end") break;
    if (first_word.padded_view() == name.padded_view()) return read_matched_row(line, table, name.view());
  }
  fail_unknown(kUnknownTypeMessage);
}

}  // namespace corvan
