// The values an image header gives a plan: the exposure time and the number of detector reads
// (4096-byte binary header, CBF or Eiger HDF5), and the detector a CBF or HDF5 header names.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace common {

constexpr int kHeaderWords = 1024;
constexpr int kHeaderBytes = 4 * kHeaderWords;
constexpr int kExposureTimeWord = 420;  // byte offset 1676: integration time in milliseconds
constexpr int kReadCountWord = 423;     // byte offset 1688: number of detector reads
constexpr float kSecondsPerMillisecond = 0.001f;
// A photon-counting detector (CBF, Eiger HDF5) reads each frame once.
constexpr int kFrameReadCount = 1;
// The exposure time is printed, and handed on, in F12.4: to 0.1 ms.
constexpr int kExposureTimeWidth = 12;
constexpr int kExposureTimeDecimals = 4;

// The header as the file stores it: 1024 little-endian signed 32-bit words.
struct ImageHeader {
  std::array<std::int32_t, kHeaderWords> words{};
  // Word n counting from 1, as the header layout documents it.
  std::int32_t word(int n) const { return words.at(static_cast<std::size_t>(n - 1)); }
};

// Decodes 4096 header bytes whatever the byte order of the host.
ImageHeader decode_header(const unsigned char* bytes);

// The exposure time as hdrtime prints it (F12.4, seconds).
std::string exposure_time_text(double seconds);

// What one image's header says, in the texts hdrtime and hdrreads print; an empty `problem`
// means both were read. `detector_description` is the detector a CBF or HDF5 header names
// ("PILATUS3 6M, S/N 60-0119", "Dectris EIGER2 X 16M"), empty for a binary header.
struct HeaderValues {
  std::string exposure_time;  // F12.4 seconds, blanks included
  std::string read_count;     // the whole number, without blanks
  std::string detector_description;
  std::string problem;  // why the header gives no values, in words for a line naming the file
};

// The header of the image at `path`: a CBF or HDF5 file is known by its first bytes and read
// through its library, anything else as a 4096-byte binary header.
HeaderValues read_header_values(const std::string& path);

}  // namespace common
