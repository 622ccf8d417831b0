// Reads the header of a detector image (4096-byte binary, CBF or Eiger HDF5): exposure time and number of
// reads.
#pragma once

#include <ostream>

#include "common/image_header.hpp"

namespace hdrtools {

// The header layout and its decoding are shared with corvan, which reads the same values.
using common::decode_header;
using common::ImageHeader;
using common::kExposureTimeWord;
using common::kFrameReadCount;
using common::kHeaderBytes;
using common::kHeaderWords;
using common::kReadCountWord;
using common::kSecondsPerMillisecond;
constexpr int kMaxFileNameLength = 200;

enum class HeaderValue { exposure_time, read_count };

// The whole program: argument 1 is the image path (a CBF or HDF5 file is known by its first
// bytes and read through its library); one line goes to out, diagnostics to err.
// The status is 0 on every path.
int run_header_tool(HeaderValue which, int argc, const char* const* argv, std::ostream& out,
                    std::ostream& err);

}  // namespace hdrtools
