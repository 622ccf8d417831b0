// The values an image header gives a plan, as the header tools print them.
#include "common/image_header.hpp"

#include <fstream>
#include <string_view>

#include "common/detector_frames.hpp"
#include "common/fixed_format.hpp"
#include "common/input_files.hpp"

namespace common {

// Builds each 32-bit word from four bytes, least significant first, so the result does not depend
// on the host's byte order; `bytes` must hold kHeaderBytes. For example, bytes E8 03 00 00 give
// word 1000.
ImageHeader decode_header(const unsigned char* bytes) {
  ImageHeader header;
  for (int i = 0; i < kHeaderWords; ++i) {
    const unsigned char* b = bytes + 4 * i;
    const std::uint32_t u = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                            static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    header.words[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(u);
  }
  return header;
}

// The seconds pass through float before formatting, so the printed value carries single precision,
// as the binary header's value does.
std::string exposure_time_text(double seconds) {
  return line(F{static_cast<float>(seconds), kExposureTimeWidth, kExposureTimeDecimals});
}

namespace {

// A CCP4 packed image begins with its own line ("CCP4 packed image V2, X: 1024, Y: 1024"),
// after a newline in the files the CCP4 library writes; it keeps no exposure time or read count.
constexpr std::string_view kPackedImageMark = "CCP4 packed image";

// One leading newline is skipped. `substr` clamps to `size`, so a file shorter than the mark
// simply fails to match.
bool is_packed_image(const unsigned char* bytes, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(bytes), size);
  const std::size_t start = head.substr(0, 1) == "\n" ? 1 : 0;
  return head.substr(start, kPackedImageMark.size()) == kPackedImageMark;
}

// On a read failure only `problem` is filled. The detector and read count are set before the
// exposure check, so a frame lacking an exposure time still reports them alongside its problem.
HeaderValues frame_header_values(const std::string& path, bool hdf5) {
  DetectorFrame frame;
  const FrameStatus status =
      hdf5 ? read_eiger_frame(path, std::nullopt, frame) : read_cbf_frame(path, std::nullopt, frame);
  HeaderValues values;
  if (!status) {
    values.problem = status.problem;
    return values;
  }
  values.detector_description = frame.description;
  values.read_count = std::to_string(kFrameReadCount);
  if (!frame.exposure_time) {
    values.problem = hdf5 ? "its header gives no exposure time (/entry/instrument/detector/count_time)"
                          : "its header gives no exposure time (Exposure_time)";
    return values;
  }
  values.exposure_time = exposure_time_text(*frame.exposure_time);
  return values;
}

HeaderValues binary_header_values(const std::string& path) {
  HeaderValues values;
  std::ifstream file;
  // A folder is left unopened and so gets the same "not found" message as a missing file.
  if (!is_folder(path)) file.open(path, std::ios::binary);
  unsigned char bytes[kHeaderBytes];
  if (file.is_open()) file.read(reinterpret_cast<char*>(bytes), kHeaderBytes);
  // A short file sets only eof and fail, not bad, so it reaches the checks below with `gcount`
  // telling how much arrived.
  if (!file.is_open() || file.bad()) {
    values.problem = "it is not found or does not read";
    return values;
  }
  // This comes before the length check because a packed image may be shorter than 4096 bytes.
  if (is_packed_image(bytes, static_cast<std::size_t>(file.gcount()))) {
    values.problem = "a CCP4 packed image keeps no exposure time or read count";
    return values;
  }
  if (file.gcount() != kHeaderBytes) {
    values.problem = "it is shorter than its 4096-byte header";
    return values;
  }
  const ImageHeader header = decode_header(bytes);
  // For example, 2500 ms times 0.001f gives 2.5 s, printed as 2.5000 in twelve columns.
  values.exposure_time =
      exposure_time_text(static_cast<float>(header.word(kExposureTimeWord)) * kSecondsPerMillisecond);
  values.read_count = std::to_string(header.word(kReadCountWord));
  return values;
}

}  // namespace

HeaderValues read_header_values(const std::string& path) {
  // Only a file not recognised as CBF or HDF5 is read as a binary header.
  switch (detector_file_kind(path)) {
    case DetectorFileKind::cbf:
      return frame_header_values(path, false);
    case DetectorFileKind::hdf5:
      return frame_header_values(path, true);
    case DetectorFileKind::other:
      break;
  }
  return binary_header_values(path);
}

}  // namespace common
