// Reads one diffraction image (raw with a fixed header, or CCP4 packed) into the program's pixel orientation.
#include "corvan/inputs/image_reader.hpp"

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "corvan/inputs/packed_image.hpp"

namespace corvan {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A reading order as a walk through the output array: file value t = q * row + r (q the file
// row, r the position in it) lands at first + q * row_step + r * value_step.
struct Walk {
  std::int64_t file_row = 0;  // values per file row
  std::int64_t first = 0;
  std::int64_t row_step = 0;
  std::int64_t value_step = 0;
};

// The output has `rows` = pixels_y rows of `row` = pixels_x values; element (u, v) is u * row + v.
Walk walk_of(int reading_order, int pixels_x, int pixels_y) {
  const std::int64_t row = pixels_x, rows = pixels_y;
  const std::int64_t last_row = (rows - 1) * row;  // first element of the last output row
  switch (reading_order) {
    case 1: return {row, 0, row, 1};                              // u = q, v = r
    case 3: return {row, row - 1, row, -1};                       // u = q, v = row-1-r
    case 6: return {row, last_row + row - 1, -row, -1};           // u = rows-1-q, v = row-1-r
    case 7: return {row, last_row, -row, 1};                      // u = rows-1-q, v = r
    case 4: return {rows, 0, 1, row};                             // u = r, v = q
    case 5: return {rows, last_row + row - 1, -1, -row};          // u = rows-1-r, v = row-1-q
    case 8: return {rows, last_row, 1, -row};                     // u = rows-1-r, v = q
    case 2: return {rows, row - 1, -1, row};                      // u = r, v = row-1-q
    default: throw std::logic_error("reading order outside 1..8 reached the image reader");
  }
}

bool is_packed(const ExperimentRecord& experiment) {
  return experiment.image_format.padded_view().find("pck") != std::string_view::npos;
}

ImageReadStatus failure(int code, std::string message) { return {code, std::move(message)}; }

ImageReadStatus allocation_failure() { return failure(kImageAllocationFailed, common::free_line("ERROR: malloc failed")); }

// The pixel count of the detector, or 0 when the detector's sizes cannot describe an array.
std::int64_t pixel_count(const ExperimentRecord& experiment) {
  if (experiment.pixels_x <= 0 || experiment.pixels_y <= 0) return 0;
  const std::int64_t n = std::int64_t{experiment.pixels_x} * experiment.pixels_y;
  return n > kMaxImagePixels ? 0 : n;
}

ImageReadStatus read_packed(ExperimentRecord& experiment, const std::string& name, std::vector<std::uint16_t>& words) {
  const PackedImageSize size = packed_image_size(name);
  if (std::int64_t{size.x} * size.y != std::int64_t{experiment.pixels_x} * experiment.pixels_y)
    return failure(kImagePackedSizeMismatch, common::free_line("ERROR: packed image size do not match"));
  if (!read_packed_words(name, size, words.data()))
    return failure(kImageReadFailed, common::free_line("ERROR: failed to read", 2 * static_cast<long long>(words.size()),
                                                       " bytes from image file"));
  experiment.byte_swap = 0;  // the packed format has one byte order of its own
  return {};
}

ImageReadStatus read_raw(const ExperimentRecord& experiment, const std::string& name, std::vector<std::uint16_t>& words) {
  const auto header = common::parse_int(experiment.image_format.view());
  if (!header || *header <= 0)
    return failure(kImageHeaderSizeUnreadable, common::free_line("ERROR: reading header size"));
  const long long record_bytes = *header + 2 * static_cast<long long>(words.size());
  File file(std::fopen(name.c_str(), "rb"));
  if (!file) return failure(kImageOpenFailed, common::free_line("ERROR: failed to open image file"));
  // One record: the header, then the pixels; a file shorter than the record does not read.
  const bool read = std::fseek(file.get(), static_cast<long>(*header), SEEK_SET) == 0 &&
                    std::fread(words.data(), sizeof(std::uint16_t), words.size(), file.get()) == words.size();
  if (!read)
    return failure(kImageReadFailed, common::free_line("ERROR: failed to read", record_bytes, " bytes from image file"));
  return {};
}

void place_pixels(const ExperimentRecord& experiment, const std::vector<std::uint16_t>& words,
                  std::vector<std::int32_t>& pixels) {
  const Walk walk = walk_of(experiment.reading_order, experiment.pixels_x, experiment.pixels_y);
  const bool swap = (experiment.byte_swap & 1) != 0;
  const std::int64_t file_rows = static_cast<std::int64_t>(words.size()) / walk.file_row;
  const std::uint16_t* in = words.data();
  for (std::int64_t q = 0; q < file_rows; ++q) {
    std::int32_t* out = pixels.data() + walk.first + q * walk.row_step;
    for (std::int64_t r = 0; r < walk.file_row; ++r, ++in, out += walk.value_step) {
      std::uint16_t value = *in;
      if (swap) value = static_cast<std::uint16_t>((value >> 8) | (value << 8));
      *out = value;  // unsigned: 0xFFFF is 65535
    }
  }
}

}  // namespace

std::int64_t image_element_of(int reading_order, std::int64_t t, int pixels_x, int pixels_y) {
  const Walk walk = walk_of(reading_order, pixels_x, pixels_y);
  return walk.first + (t / walk.file_row) * walk.row_step + (t % walk.file_row) * walk.value_step;
}

ImageReadStatus read_image(ExperimentRecord& experiment, std::string_view file_name, std::vector<std::int32_t>& pixels) {
  const std::int64_t count = pixel_count(experiment);
  if (count == 0) return allocation_failure();
  std::vector<std::uint16_t> words;
  try {
    words.resize(static_cast<std::size_t>(count));
    pixels.assign(static_cast<std::size_t>(count), 0);
  } catch (const std::bad_alloc&) {
    return allocation_failure();
  }
  // The name is used whole: a fixed-length field's trailing blanks are not part of it.
  const std::string name(file_name.substr(0, common::trimmed_length(file_name)));
  ImageReadStatus status = is_packed(experiment) ? read_packed(experiment, name, words) : read_raw(experiment, name, words);
  if (status.code != 0) return status;
  place_pixels(experiment, words, pixels);
  return {};
}

}  // namespace corvan
