// Reads the header of a detector image (4096-byte binary, CBF or Eiger HDF5): exposure time and number of reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace hdrtools {

constexpr int kHeaderWords = 1024;
constexpr int kHeaderBytes = 4 * kHeaderWords;
constexpr int kMaxFileNameLength = 200;
constexpr int kExposureTimeWord = 420;  // byte offset 1676: integration time in milliseconds
constexpr int kReadCountWord = 423;     // byte offset 1688: number of detector reads
constexpr float kSecondsPerMillisecond = 0.001f;
// A photon-counting detector (CBF, Eiger HDF5) reads each frame once.
constexpr int kFrameReadCount = 1;

// The header as the file stores it: 1024 little-endian signed 32-bit words.
struct ImageHeader {
  std::array<std::int32_t, kHeaderWords> words{};
  // Word n counting from 1, as the header layout documents it.
  std::int32_t word(int n) const { return words.at(static_cast<size_t>(n - 1)); }
};

enum class HeaderValue { exposure_time, read_count };

// Decodes 4096 header bytes whatever the byte order of the host.
ImageHeader decode_header(const unsigned char* bytes);

// The whole program: argument 1 is the image path (a CBF or HDF5 file is known by its first
// bytes and read through its library); one line goes to out, diagnostics to err.
// The status is 0 on every path.
int run_header_tool(HeaderValue which, int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace hdrtools
