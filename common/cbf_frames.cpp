// CBF frames through the CBF library: the miniCBF header values and the byte-offset compressed array.
#include <cbflib/cbf.h>
#include <cbflib/cbf_binary.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/frame_codecs.hpp"
#include "common/input_files.hpp"

namespace common {
namespace {

struct CbfHandle {
  cbf_handle h = nullptr;
  CbfHandle() {
    if (cbf_make_handle(&h) != 0) h = nullptr;
  }
  ~CbfHandle() {
    if (h != nullptr) cbf_free_handle(h);
  }
  CbfHandle(const CbfHandle&) = delete;
  CbfHandle& operator=(const CbfHandle&) = delete;
};

std::string library_error(const char* what, int code) {
  return std::string(what) + " (CBF library error " + std::to_string(code) + ")";
}

// What follows the name on each miniCBF header line "# Name ..." that starts with it, in order.
std::vector<std::string_view> header_lines_after(std::string_view text, std::string_view name) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.front() == '#' || line.front() == ' ')) line.remove_prefix(1);
    if (line.substr(0, name.size()) == name) found.push_back(line.substr(name.size()));
  }
  return found;
}

// A miniCBF header line "# Name value unit": the value after the name, if it reads as a number.
std::optional<double> header_number(std::string_view text, std::string_view name) {
  for (std::string_view line : header_lines_after(text, name)) {
    // "Count_cutoff 115897 counts", also "Exposure_time = 0.1 s" in some writers.
    while (!line.empty() && (line.front() == ' ' || line.front() == '=' || line.front() == ':'))
      line.remove_prefix(1);
    const std::size_t word_end = line.find_first_of(" \t\r");
    const auto value = parse_real(line.substr(0, word_end));
    if (value && std::isfinite(*value)) return value;
  }
  return std::nullopt;
}

// The text of a miniCBF header line "# Name: text" (Pilatus writes "# Detector: PILATUS3 6M, S/N
// 60-0119"), without the blanks around it; empty when there is no such line.
std::string header_text(std::string_view text, std::string_view name) {
  const std::vector<std::string_view> lines = header_lines_after(text, name);
  if (lines.empty()) return {};
  std::string_view line = lines.front();
  while (!line.empty() && (line.front() == ' ' || line.front() == ':')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
    line.remove_suffix(1);
  return std::string(line);
}

// The bytes of a CBF file, read whole before the library sees them, or why they are not.
struct FileBytes {
  std::vector<char> bytes;
  std::string problem;
};

// The first bytes of every CBF file.
constexpr std::string_view kCbfMagic = "###CBF:";
// Room for a CBF file's text around its array: a miniCBF header and the MIME lines take a few
// kilobytes and the padding 4 kB; a full imgCIF file's categories stay well within a megabyte.
constexpr std::uint64_t kCbfTextAllowance = std::uint64_t{1} << 20;
// The longest byte-offset code of one value: the escapes 0x80, 0x8000 and 0x80000000 and then
// 64 bits. Every value takes at least one byte.
constexpr std::uint64_t kByteOffsetLongestCode = 15;
constexpr std::size_t kReadPiece = std::size_t{1} << 16;

// The most bytes a CBF file of the frame can hold: its array with every value in the longest
// code, and the text. A file of the header alone may hold a frame of the largest size.
std::uint64_t byte_capacity(const std::optional<FrameSize>& pixels) {
  const auto values = static_cast<std::uint64_t>(pixels ? pixels->fast * pixels->slow : kFramePixelCapacity);
  return kCbfTextAllowance + kByteOffsetLongestCode * values;
}

std::string beyond_capacity(std::uint64_t capacity) {
  return "it holds more than " + std::to_string(capacity) +
         " bytes, more than a CBF file of its frame can (an endless stream?)";
}

// Reads the file, up to `capacity` bytes: a regular file longer than that is refused before
// it is read, a stream (a device, a FIFO) when it goes on past it. A file that does not begin
// as CBF files do is refused at its first bytes, /dev/zero among them.
FileBytes read_cbf_bytes(const std::string& path, std::uint64_t capacity) {
  FileBytes file;
  if (is_folder(path)) return {{}, "the file cannot be opened"};
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!stream) return {{}, "the file cannot be opened"};
  struct stat status {};
  const bool regular = ::fstat(::fileno(stream.get()), &status) == 0 && S_ISREG(status.st_mode);
  if (regular && static_cast<std::uint64_t>(status.st_size) > capacity)
    return {{}, beyond_capacity(capacity)};
  if (regular) file.bytes.reserve(static_cast<std::size_t>(status.st_size) + kReadPiece);
  file.bytes.resize(kCbfMagic.size());
  if (std::fread(file.bytes.data(), 1, file.bytes.size(), stream.get()) != file.bytes.size() ||
      std::string_view(file.bytes.data(), file.bytes.size()) != kCbfMagic)
    return {{}, "it does not read as CBF (it does not begin with " + std::string(kCbfMagic) + ")"};
  while (true) {
    const std::size_t at = file.bytes.size();
    file.bytes.resize(at + kReadPiece);
    const std::size_t got = std::fread(file.bytes.data() + at, 1, kReadPiece, stream.get());
    file.bytes.resize(at + got);
    if (file.bytes.size() > capacity) return {{}, beyond_capacity(capacity)};
    if (got < kReadPiece) break;
  }
  if (std::ferror(stream.get())) return {{}, "the file does not read to its end"};
  return file;
}

// The array as its header declares it, checked against the detector's frame before anything
// is allocated for it, and the byte count of its compressed stream.
struct DeclaredArray {
  int id = 0;
  std::size_t elements = 0;
  std::size_t stream_bytes = 0;
  std::string problem;
};

// A size as the messages print it; no file declares one beyond the signed range that is not damage.
std::int64_t as_count(std::size_t n) {
  return static_cast<std::int64_t>(std::min<std::size_t>(n, std::numeric_limits<std::int64_t>::max()));
}

DeclaredArray declared_array(cbf_handle h, FrameSize detector, std::size_t file_bytes) {
  DeclaredArray array;
  unsigned int compression = 0;
  int elsigned = 0, elunsigned = 0, minelem = 0, maxelem = 0;
  std::size_t elsize = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
  const char* byteorder = nullptr;
  if (const int e = cbf_get_integerarrayparameters_wdims_fs(
          h, &compression, &array.id, &elsize, &elsigned, &elunsigned, &array.elements, &minelem, &maxelem,
          &byteorder, &dimfast, &dimmid, &dimslow, &padding);
      e != 0)
    return {0, 0, 0, library_error("its image array has no integer parameters", e)};
  // A frame is one plane: its rows are the second dimension, the third is 1 or not given
  // (some writers give the rows as the third).
  if (dimmid > 1 && dimslow > 1) return {0, 0, 0, "its array has three dimensions, not one frame"};
  dimslow = std::max(dimmid, dimslow);
  if (dimfast != static_cast<std::size_t>(detector.fast) ||
      dimslow != static_cast<std::size_t>(detector.slow))
    return {0, 0, 0, frame_size_problem(as_count(dimfast), as_count(dimslow), detector)};
  if (dimfast * dimslow != array.elements)
    return {0, 0, 0,
            "its array sizes (" + std::to_string(dimfast) + " x " + std::to_string(dimslow) +
                ") do not give its " + std::to_string(array.elements) + " elements"};
  // The library decodes the whole compressed stream, whatever count it is given: the room
  // it needs follows from the stream's length, one value per byte at most.
  int type = 0, checked = 0, bits = 0, sign = 0, real = 0;
  cbf_file* stream = nullptr;
  long start = 0;
  char digest[25] = {};
  const char* order = nullptr;
  std::size_t dimover = 0, d1 = 0, d2 = 0, d3 = 0, pad = 0;
  unsigned int coding = 0;
  if (const int e = cbf_get_bintext(h->node, static_cast<unsigned int>(h->row), &type, &array.id, &stream,
                                    &start, &array.stream_bytes, &checked, digest, &bits, &sign, &real,
                                    &order, &dimover, &d1, &d2, &d3, &pad, &coding);
      e != 0)
    return {0, 0, 0, library_error("its image array has no binary section", e)};
  if (array.stream_bytes > file_bytes)
    return {0, 0, 0,
            "its array's stream is said to take " + std::to_string(array.stream_bytes) +
                " bytes, the file holds " + std::to_string(file_bytes)};
  if (array.stream_bytes > kByteOffsetLongestCode * array.elements)
    return {0, 0, 0,
            "its array's stream of " + std::to_string(array.stream_bytes) + " bytes is longer than its " +
                std::to_string(array.elements) + " values can take"};
  return array;
}

// Decodes the array into room for every value its stream can hold, and keeps it only when
// the stream held the values the header declares.
FrameStatus decode_array(cbf_handle h, const DeclaredArray& array, std::vector<std::int32_t>& values) {
  const std::size_t room = std::max(array.elements, array.stream_bytes);
  try {
    values.resize(room);
  } catch (const std::exception&) {  // bad_alloc, or length_error beyond what a vector holds
    return {"no memory for its " + std::to_string(room) + " values"};
  }
  int id = array.id;
  std::size_t read = 0;
  const int e = cbf_get_integerarray(h, &id, values.data(), sizeof(std::int32_t), 1, array.elements, &read);
  if (e != 0 || read != array.elements) {
    values.clear();
    if (e != 0) return {library_error("its image array does not decode", e)};
    return {"its image array holds " + std::to_string(read) + " values, its header declares " +
            std::to_string(array.elements)};
  }
  values.resize(array.elements);
  return {};
}

}  // namespace

}  // namespace common

namespace common::codecs {

// Significant digits of a sweep's beam position and angles: a hundredth of a pixel or of a
// millidegree on any detector.
constexpr int kSweepHeaderDigits = 10;

FrameStatus read_cbf_frame(const std::string& path, const std::optional<FrameSize>& pixels,
                           DetectorFrame& frame) {
  frame = DetectorFrame{};
  FileBytes file = read_cbf_bytes(path, byte_capacity(pixels));
  if (!file.problem.empty()) return {file.problem};
  CbfHandle cbf;
  if (cbf.h == nullptr) return {"the CBF library has no memory for it"};
  // The library's own notes on a damaged file would go to standard error ahead of the one
  // message the caller prints; the reason comes back in the status instead.
  cbf_set_cbf_logfile(cbf.h, nullptr);
  // The library parses its own copy of the bytes. The digest is checked when the array is
  // read, so that a damaged array is refused rather than decoded.
  if (const int e = cbf_read_buffered_file(cbf.h, nullptr, MSG_DIGEST | CBF_PARSE_WIDE, file.bytes.data(),
                                           file.bytes.size());
      e != 0)
    return {library_error("it does not read as CBF", e)};
  const std::size_t file_bytes = file.bytes.size();
  file.bytes = {};
  if (const int e = cbf_rewind_datablock(cbf.h); e != 0) return {library_error("it holds no data block", e)};
  if (cbf_find_category(cbf.h, "array_data") != 0) return {"it has no array_data category"};
  const char* header = nullptr;
  if (cbf_find_column(cbf.h, "header_contents") == 0 && cbf_rewind_row(cbf.h) == 0 &&
      cbf_get_value(cbf.h, &header) == 0 && header != nullptr) {
    const std::string_view text(header);
    frame.exposure_time = header_number(text, "Exposure_time");
    frame.count_cutoff = header_number(text, "Count_cutoff");
    frame.description = header_text(text, "Detector:");
  }
  if (!pixels) return {};
  if (cbf_find_column(cbf.h, "data") != 0 || cbf_rewind_row(cbf.h) != 0) return {"it has no image array"};
  const auto declared = declared_array(cbf.h, *pixels, file_bytes);
  if (!declared.problem.empty()) return {declared.problem};
  FrameStatus decoded = decode_array(cbf.h, declared, frame.values);
  if (!decoded) return decoded;
  frame.fast = pixels->fast;
  frame.slow = pixels->slow;
  return {};
}

FrameStatus write_cbf_frame(const std::string& path, const DetectorFrame& frame, double wavelength_a,
                            double distance_mm, double pixel_size_mm,
                            const std::optional<MiniCbfSweep>& sweep) {
  const auto elements = static_cast<std::size_t>(frame.fast * frame.slow);
  if (frame.fast <= 0 || frame.slow <= 0 || frame.values.size() != elements)
    return {"the frame has no pixels"};
  CbfHandle cbf;
  if (cbf.h == nullptr) return {"the CBF library has no memory"};
  // The Pilatus header as the detectors write it; readers find the values by their names. A
  // sweep's image names no Pilatus, whose readers would mask the module gaps of its size.
  std::ostringstream header;
  const char* const unnamed_detector =
      sweep ? "generic test detector, S/N 0-0000" : "PILATUS-like test detector, S/N 0-0000";
  header << "\n# Detector: " << (frame.description.empty() ? unnamed_detector : frame.description) << "\n"
         << "# Pixel_size " << pixel_size_mm * 1e-3 << " m x " << pixel_size_mm * 1e-3 << " m\n"
         << "# Exposure_time " << frame.exposure_time.value_or(0.0) << " s\n"
         << "# Exposure_period " << frame.exposure_time.value_or(0.0) << " s\n";
  if (frame.count_cutoff)
    header << "# Count_cutoff " << static_cast<long long>(*frame.count_cutoff) << " counts\n";
  header << "# Wavelength " << wavelength_a << " A\n"
         << "# Detector_distance " << distance_mm * 1e-3 << " m\n";
  if (sweep) {
    header.precision(kSweepHeaderDigits);
    header << "# Beam_xy (" << sweep->beam_fast_px << ", " << sweep->beam_slow_px << ") pixels\n"
           << "# Start_angle " << sweep->start_angle_deg << " deg.\n"
           << "# Angle_increment " << sweep->angle_increment_deg << " deg.\n";
  }
  const std::string header_text = header.str();
  int e = cbf_new_datablock(cbf.h, "image_1");
  if (e == 0) e = cbf_new_category(cbf.h, "array_data");
  if (e == 0) e = cbf_new_column(cbf.h, "header_convention");
  if (e == 0) e = cbf_set_value(cbf.h, sweep ? "GENERIC_MINI" : "PILATUS_1.2");
  if (e == 0) e = cbf_new_column(cbf.h, "header_contents");
  if (e == 0) e = cbf_set_value(cbf.h, header_text.c_str());
  if (e == 0) e = cbf_new_column(cbf.h, "data");
  // The library only reads the array while it writes.
  if (e == 0)
    e = cbf_set_integerarray_wdims_fs(cbf.h, CBF_BYTE_OFFSET, 1,
                                      const_cast<std::int32_t*>(frame.values.data()), sizeof(std::int32_t), 1,
                                      elements, "little_endian", static_cast<std::size_t>(frame.fast),
                                      static_cast<std::size_t>(frame.slow), 1, 0);
  if (e != 0) return {library_error("the CBF array cannot be built", e)};
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return {"cannot write " + path};
  // Written as a stream, not kept as the library's buffer: the stream stays ours to close.
  e = cbf_write_file(cbf.h, file, 0, CBF, MSG_DIGEST | MIME_HEADERS | PAD_4K, 0);
  const bool closed = std::fclose(file) == 0;
  if (e != 0) return {library_error(("cannot write " + path).c_str(), e)};
  if (!closed) return {"cannot write " + path};
  return {};
}

}  // namespace common::codecs
