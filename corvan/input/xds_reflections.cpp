// Reads XDS' unmerged reflection files, INTEGRATE.HKL and XDS_ASCII.HKL: header keys and records.
#include "corvan/input/xds_reflections.hpp"

#include <cmath>
#include <map>
#include <string_view>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/text_lines.hpp"
#include "corvan/records/run_state.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

// Every refusal and read failure starts its message with this text, through `RecordLines::place`.
constexpr const char* kKind = "*** XDS reflection file";
// A Miller index beyond this belongs to no cell and no wavelength.
constexpr double kLargestIndex = 100000;
// INTEGRATE.HKL lists its items in a comment rather than as !ITEM_ keys; its first eight are
// H, K, L, IOBS, SIGMA, XCAL, YCAL, ZCAL.
constexpr int kIntegrateItems = 21;

// The columns (from 1) of the items the planner reads.
struct Columns {
  // Columns count from 1, and `item` subtracts 1 to index the record's words. A zero means the
  // item is absent, which only x, y and z can be, because `item_column` returns 0 only when the
  // item is not needed.
  int h = 0, k = 0, l = 0, intensity = 0, sigma = 0, x = 0, y = 0, z = 0;
};

// The header's keys: "!KEY=VALUE" and "!KEY= VALUE", several on one line.
struct Header {
  // `std::less<>` lets `find` take a `const char*` key without building a string. A key given
  // twice keeps its later value.
  std::map<std::string, std::string, std::less<>> keys;
  // Stays 0 until `read_xds_reflections` sets it from the header. `columns_of` and `item_column`
  // check columns against it, so it must be set before they run.
  int item_count = 0;
};

// Ends the run on any failure to open or read, naming the file and line. The constructor passes
// `kXdsLineLength` to the line reader as its line length.
class RecordLines {
 public:
  explicit RecordLines(const std::string& path) : lines_(path, kXdsLineLength) {
    if (!lines_.is_open()) fail({common::free_line(kKind, path, "cannot be opened")});
  }
  [[noreturn]] void refuse(const std::string& why) const { fail({lines_.place(kKind) + ": " + why}); }
  [[noreturn]] void refuse_end(const std::string& why) const { fail({lines_.place(kKind, 0) + ": " + why}); }
  // The next line, or false at the end of the file.
  bool next(std::string& line) {
    const common::TextLines::Read read = lines_.next(line);
    // A failed read ends the run. The end of the file only returns false.
    if (read == common::TextLines::Read::failed) fail({lines_.failure_place(kKind)});
    return read == common::TextLines::Read::line;
  }
  int line_number() const { return lines_.line_number(); }

 private:
  common::TextLines lines_;
};

// Skips the leading '!' and splits the rest into words. For "!SPACE_GROUP_NUMBER=   19" the word
// "SPACE_GROUP_NUMBER=" has an empty value, and the next word "19" has no '=', so it becomes the
// value and is consumed. Words without '=', or starting with it, are skipped.
void add_keys(std::string_view line, Header& header) {
  const auto words = common::split_words(line.substr(1), common::WordRule::printable);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const auto equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string value(word.substr(equals + 1));
    // The next word is taken only when it holds no '='. So "!A= B=2" stores A as empty and B as 2.
    if (value.empty() && i + 1 < words.size() && words[i + 1].find('=') == std::string_view::npos)
      value = std::string(words[++i]);
    header.keys[std::string(word.substr(0, equals))] = value;
  }
}

// The header up to !END_OF_HEADER.
Header read_header(RecordLines& in) {
  Header header;
  std::string line;
  bool first = true;
  while (in.next(line)) {
    // `rfind(..., 0) == 0` is a prefix test. Both INTEGRATE.HKL and XDS_ASCII.HKL must pass it.
    if (first && line.rfind("!FORMAT=XDS_ASCII", 0) != 0)
      in.refuse("the file does not begin with !FORMAT=XDS_ASCII: it is no reflection file of XDS");
    first = false;
    if (line.rfind("!END_OF_HEADER", 0) == 0) return header;
    // An empty line inside the header is refused like a data record.
    if (line.empty() || line[0] != '!') in.refuse("a record before !END_OF_HEADER: the header is not closed");
    add_keys(line, header);
  }
  in.refuse_end("the file ends before !END_OF_HEADER: it is cut short");
}

// A missing key gives 0 unless the item is needed. A given value must name a column from 1 to
// `item_count`: with 12 items, ITEM_IOBS=4 gives 4, while ITEM_IOBS=13 or ITEM_IOBS=x is refused.
int item_column(RecordLines& in, const Header& header, const char* key, bool needed) {
  const auto found = header.keys.find(key);
  if (found == header.keys.end()) {
    if (needed) in.refuse(std::string("the header names no !") + key + ": its column is unknown");
    return 0;
  }
  const auto column = common::parse_int(found->second);
  if (!column || *column < 1 || *column > header.item_count)
    in.refuse(std::string("!") + key + "=" + found->second + " names no column of the " +
              std::to_string(header.item_count) + " items each record holds");
  return static_cast<int>(*column);
}

Columns columns_of(RecordLines& in, const Header& header, bool integrate_file) {
  // An INTEGRATE.HKL header without !ITEM_ keys falls back to the fixed layout, which needs
  // exactly 21 items.
  if (integrate_file && !header.keys.contains("ITEM_H")) {
    if (header.item_count != kIntegrateItems)
      in.refuse("INTEGRATE.HKL holds " + std::to_string(kIntegrateItems) +
                " items per record, the header declares " + std::to_string(header.item_count));
    // Order h, k, l, intensity, sigma, x, y, z, matching the first eight items of the fixed
    // layout.
    return {1, 2, 3, 4, 5, 6, 7, 8};
  }
  Columns c;
  c.h = item_column(in, header, "ITEM_H", true);
  c.k = item_column(in, header, "ITEM_K", true);
  c.l = item_column(in, header, "ITEM_L", true);
  c.intensity = item_column(in, header, "ITEM_IOBS", true);
  c.sigma = item_column(in, header, "ITEM_SIGMA(IOBS)", true);
  // XDS_ASCII.HKL names the observed centre XD, YD, ZD; INTEGRATE.HKL the calculated XCAL, ...
  c.x = item_column(in, header, "ITEM_XD", false);
  c.y = item_column(in, header, "ITEM_YD", false);
  c.z = item_column(in, header, "ITEM_ZD", false);
  // XCAL, YCAL and ZCAL are tried only when XD is absent. Any of the three can still be 0, and
  // `read_record` then leaves the position empty.
  if (c.x == 0) {
    c.x = item_column(in, header, "ITEM_XCAL", false);
    c.y = item_column(in, header, "ITEM_YCAL", false);
    c.z = item_column(in, header, "ITEM_ZCAL", false);
  }
  return c;
}

// The index is in range because `column` lies within 1..`item_count` and `read_record` has already
// checked that the word count equals `item_count`. Infinite and NaN values are refused.
double item(RecordLines& in, const std::vector<std::string_view>& words, int column, const char* name) {
  const std::string_view word = words[static_cast<std::size_t>(column - 1)];
  const auto value = common::parse_real(word);
  if (!value || !std::isfinite(*value))
    in.refuse(std::string(name) + " (item " + std::to_string(column) + "): \"" + std::string(word) +
              "\" is not a number");
  return *value;
}

int index_item(RecordLines& in, const std::vector<std::string_view>& words, int column, const char* name) {
  const double value = item(in, words, column, name);
  // 3.0 gives 3, while 2.5 or 200000 is refused. The bound also keeps the cast to int within
  // range.
  if (value != std::floor(value) || std::fabs(value) > kLargestIndex)
    in.refuse(std::string(name) + " (item " + std::to_string(column) + ") is no Miller index");
  return static_cast<int>(value);
}

XdsRecord read_record(RecordLines& in, std::string_view line, const Header& header, const Columns& c) {
  const auto words = common::split_words(line, common::WordRule::printable, kXdsItems + 1);
  // Any record with an extra or a missing field is refused, not read.
  if (static_cast<int>(words.size()) != header.item_count)
    in.refuse("the record holds " + std::to_string(words.size()) + " items, the header declares " +
              std::to_string(header.item_count) + " (a cut or mixed file?)");
  XdsRecord r;
  r.hkl = {index_item(in, words, c.h, "H"), index_item(in, words, c.k, "K"), index_item(in, words, c.l, "L")};
  r.intensity = item(in, words, c.intensity, "IOBS");
  r.sigma = item(in, words, c.sigma, "SIGMA(IOBS)");
  // Only the magnitude is checked here. A negative sigma passes and is counted as rejected by the
  // caller.
  if (std::fabs(r.intensity) > kLargestReflectionValue || std::fabs(r.sigma) > kLargestReflectionValue)
    in.refuse(common::free_line("IOBS", static_cast<float>(r.intensity), "or its sigma",
                                static_cast<float>(r.sigma), "is beyond", kLargestReflectionValue,
                                "in size, no measurement")
                  .substr(1));
  // A position is kept only when all three coordinates have columns.
  if (c.x > 0 && c.y > 0 && c.z > 0)
    r.position = std::array<double, 3>{item(in, words, c.x, "X"), item(in, words, c.y, "Y"),
                                       item(in, words, c.z, "Z")};
  return r;
}

}  // namespace

XdsReflectionFile read_xds_reflections(const std::string& path, std::ostream& warnings) {
  RecordLines in(path);
  Header header = read_header(in);
  XdsReflectionFile file;
  file.path = path;
  const auto key = [&](const char* name) -> std::optional<std::string> {
    const auto found = header.keys.find(name);
    if (found == header.keys.end()) return std::nullopt;
    return found->second;
  };
  // An absent MERGE key gives an empty optional, which never equals "TRUE". A file without the key
  // therefore reads as unmerged.
  if (key("MERGE") == "TRUE")
    in.refuse_end(
        "holds merged reflections (MERGE=TRUE); the planner needs every observation with its place on the "
        "detector: give INTEGRATE.HKL or XDS_ASCII.HKL with MERGE=FALSE");
  file.integrate_file = key("OUTPUT_FILE") == "INTEGRATE.HKL";
  const auto count = key("NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD");
  const auto items = count ? common::parse_int(*count) : std::nullopt;
  // Five is the least a record can hold: H, K, L, IOBS and SIGMA(IOBS).
  if (!items || *items < 5 || *items > kXdsItems)
    in.refuse("the header declares no count of items per record from 5 to " + std::to_string(kXdsItems) +
              " (!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD)");
  header.item_count = static_cast<int>(*items);
  const Columns columns = columns_of(in, header, file.integrate_file);
  // Only positive finite values are stored. Any other value leaves the optional empty, without a
  // refusal.
  for (const auto& [name, value] : {std::pair{"REFLECTING_RANGE_E.S.D.", &file.reflecting_range_esd_deg},
                                    std::pair{"BEAM_DIVERGENCE_E.S.D.", &file.beam_divergence_esd_deg}})
    if (const auto text = key(name)) {
      const auto v = common::parse_real(*text);
      if (v && *v > 0.0 && std::isfinite(*v)) *value = *v;
    }

  std::string line;
  while (in.next(line)) {
    if (line.rfind("!END_OF_DATA", 0) == 0) {
      // The count of left-out records is reported once, when the data end.
      if (file.rejected > 0)
        warnings << common::free_line("***WARNING*** XDS reflection file", path + ":", file.rejected,
                                      "records with a negative sigma (rejected by XDS) are left out")
                 << '\n';
      return file;
    }
    // Lines starting with '!' are skipped without parsing, so they are neither counted nor checked
    // against the item count.
    if (!line.empty() && line[0] == '!') continue;  // a comment among the records
    const XdsRecord r = read_record(in, line, header, columns);
    // A sigma of zero, as well as a negative one, counts as rejected. NaN cannot reach this line,
    // because `item` refuses it.
    if (!(r.sigma > 0.0)) {
      ++file.rejected;
      continue;
    }
    // The limit is checked before the append, so at most `kXdsRecords` records are kept. Rejected
    // records do not count toward it.
    if (file.records.size() >= kXdsRecords)
      in.refuse("more than " + std::to_string(kXdsRecords) + " records: no sweep gives so many");
    file.records.push_back(r);
  }
  // `refuse_end` does not return, so the function needs no `return` after it.
  in.refuse_end("the file ends before !END_OF_DATA: it is cut short");
}

}  // namespace corvan
