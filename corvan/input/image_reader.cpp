// Reads one diffraction image (raw with a fixed header, or CCP4 packed) into the program's pixel orientation.
#include "corvan/input/image_reader.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

#include "common/detector_frames.hpp"
#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/input_files.hpp"
#include "corvan/input/packed_image.hpp"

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
    case 1:
      return {row, 0, row, 1};  // u = q, v = r
    case 3:
      return {row, row - 1, row, -1};  // u = q, v = row-1-r
    case 6:
      return {row, last_row + row - 1, -row, -1};  // u = rows-1-q, v = row-1-r
    case 7:
      return {row, last_row, -row, 1};  // u = rows-1-q, v = r
    case 4:
      return {rows, 0, 1, row};  // u = r, v = q
    case 5:
      return {rows, last_row + row - 1, -1, -row};  // u = rows-1-r, v = row-1-q
    case 8:
      return {rows, last_row, 1, -row};  // u = rows-1-r, v = q
    case 2:
      return {rows, row - 1, -1, row};  // u = r, v = row-1-q
    default:
      throw std::logic_error("reading order outside 1..8 reached the image reader");
  }
}

bool format_holds(const DetectorConstants& detector, std::string_view letters) {
  return detector.image_format.padded_view().find(letters) != std::string_view::npos;
}

ImageReadStatus failure(int code, std::string message, std::string detail = {}) {
  return {code, std::move(message), std::move(detail)};
}

ImageReadStatus allocation_failure() {
  return failure(kImageAllocationFailed, common::free_line("ERROR: malloc failed"));
}

// The pixel count of the detector, or 0 when the detector's sizes cannot describe an array.
std::int64_t pixel_count(const DetectorConstants& detector) {
  if (detector.pixels_x <= 0 || detector.pixels_y <= 0) return 0;
  const std::int64_t n = std::int64_t{detector.pixels_x} * detector.pixels_y;
  return n > kMaxImagePixels ? 0 : n;
}

// The image array of `count` pixels, its elements left for the reader to write.
bool make_room(PixelArray& pixels, std::int64_t count) {
  try {
    pixels.resize(static_cast<std::size_t>(count));
  } catch (const std::exception&) {  // bad_alloc, or length_error beyond what a vector holds
    return false;
  }
  return true;
}

// Places file values first_t .. first_t + n - 1 (file order) into the output array, one
// stretch of a file row at a time.
void place_values(const Walk& walk, bool swap, const std::uint16_t* in, std::int64_t first_t, std::int64_t n,
                  std::int32_t* pixels) {
  std::int64_t q = first_t / walk.file_row, r = first_t % walk.file_row;
  while (n > 0) {
    const std::int64_t stretch = std::min(n, walk.file_row - r);
    std::int32_t* out = pixels + walk.first + q * walk.row_step + r * walk.value_step;
    const std::int64_t step = walk.value_step;
    if (swap) {
      for (std::int64_t i = 0; i < stretch; ++i)
        out[i * step] = static_cast<std::uint16_t>((in[i] >> 8) | (in[i] << 8));
    } else if (step == 1) {
      for (std::int64_t i = 0; i < stretch; ++i) out[i] = in[i];  // unsigned: 0xFFFF is 65535
    } else {
      for (std::int64_t i = 0; i < stretch; ++i) out[i * step] = in[i];
    }
    in += stretch;
    n -= stretch;
    r = 0;
    ++q;
  }
}

// Places the values of a whole frame of today's detectors, signed as the frame gives them.
void place_frame_values(const Walk& walk, const std::int32_t* in, std::int64_t n, std::int32_t* pixels) {
  for (std::int64_t q = 0; q * walk.file_row < n; ++q) {
    std::int32_t* out = pixels + walk.first + q * walk.row_step;
    const std::int32_t* row = in + q * walk.file_row;
    for (std::int64_t r = 0; r < walk.file_row; ++r) out[r * walk.value_step] = row[r];
  }
}

std::string x_and_y(PackedImageSize size) {
  return "X: " + std::to_string(size.x) + ", Y: " + std::to_string(size.y);
}

// Why a packed file does not give the detector's image, for the line that names the file.
std::string packed_size_detail(const PackedHeader& header, PackedImageSize expected,
                               std::int64_t search_bytes) {
  switch (header.search) {
    case PackedHeaderSearch::cannot_open:
      return "the file cannot be opened";
    case PackedHeaderSearch::no_identifier:
      return "no \"CCP4 packed image\" line in its first " + std::to_string(search_bytes) + " bytes";
    case PackedHeaderSearch::found:
      break;
  }
  return "its header gives " + x_and_y(header.size) + ", the detector's images are " + x_and_y(expected);
}

ImageReadStatus read_packed(const DetectorConstants& detector, const std::string& name, PixelArray& pixels) {
  // Both sizes are the detector's, each in its place: the same pixel count in another shape
  // would lay the file's rows across the image's, and a negative pair would send the decoder
  // outside the array. The file's rows are those the reading order walks.
  const Walk walk = walk_of(detector.reading_order, detector.pixels_x, detector.pixels_y);
  const auto count = static_cast<std::int64_t>(pixels.size());
  const PackedImageSize expected{static_cast<int>(walk.file_row), static_cast<int>(count / walk.file_row)};
  const std::int64_t search_bytes = packed_identifier_search_bytes(count);
  const PackedHeader header = read_packed_header(name, search_bytes);
  if (header.search != PackedHeaderSearch::found || !(header.size == expected))
    return failure(kImagePackedSizeMismatch, common::free_line("ERROR: packed image size do not match"),
                   packed_size_detail(header, expected, search_bytes));
  const PackedImageSize size = header.size;
  // The library unpacks the whole image at once.
  std::vector<std::uint16_t> words;
  try {
    words.resize(pixels.size());
  } catch (const std::bad_alloc&) {
    return allocation_failure();
  }
  if (!read_packed_words(name, size, words.data(), search_bytes))
    return failure(kImageReadFailed,
                   common::free_line("ERROR: failed to read", 2 * static_cast<long long>(words.size()),
                                     " bytes from image file"));
  // The packed format has one byte order of its own: the table's byte swap does not apply.
  place_values(walk, false, words.data(), 0, static_cast<std::int64_t>(words.size()), pixels.data());
  return {};
}

// A CBF image or frame 1 of an Eiger master file, read by the format's own library. Gaps
// and bad pixels keep their negative marks; the header's count cut-off, where it gives one, is
// the overload level of this detector. The file's sizes are checked against the detector's
// before the image array is allocated: a file that is no such frame costs nothing.
ImageReadStatus read_detector_frame(const DetectorConstants& detector, const std::string& name,
                                    PixelArray& pixels, bool hdf5) {
  const Walk walk = walk_of(detector.reading_order, detector.pixels_x, detector.pixels_y);
  const std::int64_t count = pixel_count(detector);
  const std::string message =
      common::free_line(hdf5 ? "ERROR: failed to read HDF5 image" : "ERROR: failed to read CBF image");
  // The file's rows are those the reading order walks, as for a packed image.
  const common::FrameSize expected{walk.file_row, count / walk.file_row};
  if (count > common::kFramePixelCapacity)
    return failure(kImageFrameFailed, message,
                   "the detector's images of X: " + std::to_string(expected.fast) +
                       ", Y: " + std::to_string(expected.slow) + " are more than the " +
                       std::to_string(common::kFramePixelCapacity) + " pixels a frame may have");
  common::DetectorFrame frame;
  const common::FrameStatus status =
      hdf5 ? common::read_eiger_frame(name, expected, frame) : common::read_cbf_frame(name, expected, frame);
  if (!status) return failure(kImageFrameFailed, message, status.problem);
  if (!make_room(pixels, count)) return allocation_failure();
  place_frame_values(walk, frame.values.data(), count, pixels.data());
  ImageReadStatus read;
  if (frame.count_cutoff && *frame.count_cutoff > 0)
    read.overload_level = static_cast<float>(*frame.count_cutoff);
  return read;
}

// Values read from a raw file at a time: the pixels pass through a buffer that stays in cache.
constexpr std::int64_t kRawChunkValues = 1 << 15;

ImageReadStatus read_raw(const DetectorConstants& detector, const std::string& name, PixelArray& pixels) {
  const auto header = common::parse_int(detector.image_format.view());
  if (!header || *header <= 0)
    return failure(kImageHeaderSizeUnreadable, common::free_line("ERROR: reading header size"));
  const auto count = static_cast<std::int64_t>(pixels.size());
  const long long record_bytes = *header + 2 * static_cast<long long>(count);
  // A folder opens on Linux and fails at the first read: it is a file that cannot be opened.
  File file(common::is_folder(name) ? nullptr : std::fopen(name.c_str(), "rb"));
  if (!file) return failure(kImageOpenFailed, common::free_line("ERROR: failed to open image file"));
  const auto read_failure = [record_bytes] {
    return failure(kImageReadFailed,
                   common::free_line("ERROR: failed to read", record_bytes, " bytes from image file"));
  };
  // One record: the header, then the pixels; a file shorter than the record does not read.
  if (std::fseek(file.get(), static_cast<long>(*header), SEEK_SET) != 0) return read_failure();
  const Walk walk = walk_of(detector.reading_order, detector.pixels_x, detector.pixels_y);
  const bool swap = (detector.byte_swap & 1) != 0;
  std::vector<std::uint16_t> chunk(static_cast<std::size_t>(std::min(count, kRawChunkValues)));
  for (std::int64_t t = 0; t < count;) {
    const auto n = static_cast<std::size_t>(std::min(count - t, kRawChunkValues));
    if (std::fread(chunk.data(), sizeof(std::uint16_t), n, file.get()) != n) return read_failure();
    place_values(walk, swap, chunk.data(), t, static_cast<std::int64_t>(n), pixels.data());
    t += static_cast<std::int64_t>(n);
  }
  return {};
}

}  // namespace

namespace {
constexpr std::size_t kHugePage = std::size_t{1} << 21;
constexpr std::size_t kHugePageWorthwhile = 2 * kHugePage;  // smaller arrays take ordinary pages
}  // namespace

template <typename T>
void* ImageAllocator<T>::allocate_image_bytes(std::size_t bytes) {
  void* p = nullptr;
  if (bytes >= kHugePageWorthwhile) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint; without it, ordinary pages
  } else {
    p = std::malloc(bytes == 0 ? 1 : bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

template <typename T>
void ImageAllocator<T>::release_image_bytes(void* p) {
  std::free(p);
}

template struct ImageAllocator<std::int32_t>;

std::int64_t image_element_of(int reading_order, std::int64_t t, int pixels_x, int pixels_y) {
  const Walk walk = walk_of(reading_order, pixels_x, pixels_y);
  return walk.first + (t / walk.file_row) * walk.row_step + (t % walk.file_row) * walk.value_step;
}

ImageReadStatus read_image(const DetectorConstants& detector, std::string_view file_name,
                           PixelArray& pixels) {
  const std::int64_t count = pixel_count(detector);
  if (count == 0) return allocation_failure();
  // The order decides where every value goes; an unknown one is refused before any reading.
  (void)walk_of(detector.reading_order, detector.pixels_x, detector.pixels_y);
  // The name is used whole: a fixed-length field's trailing blanks are not part of it.
  const std::string name(file_name.substr(0, common::trimmed_length(file_name)));
  if (format_holds(detector, "pck")) {
    if (!make_room(pixels, count)) return allocation_failure();
    return read_packed(detector, name, pixels);
  }
  if (format_holds(detector, "cbf")) return read_detector_frame(detector, name, pixels, false);
  if (format_holds(detector, "h5")) return read_detector_frame(detector, name, pixels, true);
  if (!make_room(pixels, count)) return allocation_failure();
  return read_raw(detector, name, pixels);
}

}  // namespace corvan
