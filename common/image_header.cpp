// The values an image header gives a plan, as the header tools print them.
#include "common/image_header.hpp"

#include <fstream>

#include "common/detector_frames.hpp"
#include "common/fixed_format.hpp"
#include "common/input_files.hpp"

namespace common {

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

std::string exposure_time_text(double seconds) {
  return line(F{static_cast<float>(seconds), kExposureTimeWidth, kExposureTimeDecimals});
}

namespace {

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
  if (!is_folder(path)) file.open(path, std::ios::binary);
  unsigned char bytes[kHeaderBytes];
  if (file.is_open()) file.read(reinterpret_cast<char*>(bytes), kHeaderBytes);
  if (!file.is_open() || file.bad()) {
    values.problem = "it is not found or does not read";
    return values;
  }
  if (file.gcount() != kHeaderBytes) {
    values.problem = "it is shorter than its 4096-byte header";
    return values;
  }
  const ImageHeader header = decode_header(bytes);
  values.exposure_time =
      exposure_time_text(static_cast<float>(header.word(kExposureTimeWord)) * kSecondsPerMillisecond);
  values.read_count = std::to_string(header.word(kReadCountWord));
  return values;
}

}  // namespace

HeaderValues read_header_values(const std::string& path) {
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
