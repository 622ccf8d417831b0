// Reads one diffraction image (raw with a fixed header, or CCP4 packed) into the program's pixel orientation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvan/frame/run_state.hpp"

namespace corvan {

// Failure codes of the image reader; the test-image analysis ends the run with the code as
// exit status (-1 leaves the process as 255).
constexpr int kImageAllocationFailed = -1;
constexpr int kImagePackedSizeMismatch = 1;
constexpr int kImageHeaderSizeUnreadable = 2;
constexpr int kImageOpenFailed = 3;
constexpr int kImageReadFailed = 4;
constexpr int kAllocationExitStatus = 255;  // -1 as a process exit status

// The largest image the reader takes: its pixel count must index a 32-bit array.
constexpr std::int64_t kMaxImagePixels = 0x7fffffff;

struct ImageReadStatus {
  int code = 0;         // 0: the pixels are in place
  std::string message;  // the one list-directed message line of a failure
};

// Where file value t (0-based, file order) lands in the output array of `pixels_y` rows of
// `pixels_x` values (0-based element), for reading-order code 1..8.
//
// The corners: the output's first row starts at corner D and runs towards C; its rows
// advance towards A; B is the corner opposite D. Codes 1, 3, 5, 6 and 7 follow their
// corner pairs (DC DA, CD CB, BC BA, BA BC, AB AD) on any rectangle. Code 4 (CB CD) is the
// plain transpose, the orientation whose corner pair would be DA DC; so code 8 (AD AB)
// starts at A, runs towards D and advances towards B, and code 2 (DA DC) takes the other
// quarter turn: it starts at C, runs towards B and advances towards D. The codes 2, 4, 5
// and 8 have file rows of `pixels_y` values, the others of `pixels_x` values.
std::int64_t image_element_of(int reading_order, std::int64_t t, int pixels_x, int pixels_y);

// Reads `file_name` as `experiment.image_format` says into `pixels` (resized to
// pixels_x * pixels_y), placing the values by `experiment.reading_order`. For a packed
// image `experiment.byte_swap` is set to 0.
ImageReadStatus read_image(ExperimentRecord& experiment, std::string_view file_name,
                           std::vector<std::int32_t>& pixels);

}  // namespace corvan
