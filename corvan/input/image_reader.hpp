// Reads one diffraction image (raw with a fixed header, CCP4 packed, CBF or Eiger HDF5) into the program's pixel orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvan/records/run_state.hpp"

namespace corvan {

// Failure codes of the image reader; the test-image analysis ends the run with the code as
// exit status (-1 leaves the process as 255).
constexpr int kImageAllocationFailed = -1;
constexpr int kImagePackedSizeMismatch = 1;
constexpr int kImageHeaderSizeUnreadable = 2;
constexpr int kImageOpenFailed = 3;
constexpr int kImageReadFailed = 4;
constexpr int kImageFrameFailed = 1;  // a CBF or HDF5 file that does not give the detector's frame
constexpr int kAllocationExitStatus = 255;  // -1 as a process exit status

// The largest image the reader takes: its pixel count must index a 32-bit array.
constexpr std::int64_t kMaxImagePixels = 0x7fffffff;

// Allocator of the image array. A large image lives in 2 MB pages where the system offers
// them: a 3072 x 3072 array is 38 MB, and bringing it in page by page in 4 KB pages can cost
// more than reading the file. New elements are left unset, as the reader writes every one.
template <typename T>
struct ImageAllocator {
  using value_type = T;
  ImageAllocator() = default;
  template <typename U>
  ImageAllocator(const ImageAllocator<U>&) {}

  T* allocate(std::size_t n) { return static_cast<T*>(allocate_image_bytes(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) { release_image_bytes(p); }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const ImageAllocator<U>&) const {
    return true;
  }

  static void* allocate_image_bytes(std::size_t bytes);  // throws std::bad_alloc
  static void release_image_bytes(void* p);
};

// The pixel array of an image: pixels_y rows of pixels_x values, 0..65535 from a raw or packed
// image; the full signed 32-bit counts of a CBF or HDF5 frame, where a negative value marks a
// pixel that measured nothing (a module gap, a bad or masked pixel).
using PixelArray = std::vector<std::int32_t, ImageAllocator<std::int32_t>>;

// Where a CBF or HDF5 header gives no count cut-off, 16-bit pixels saturate here.
constexpr float kOverloadLevel = 65000.0f;

struct ImageReadStatus {
  int code = 0;         // 0: the pixels are in place
  std::string message;  // the one list-directed message line of a failure
  std::string detail;   // what the message leaves out, for the line that names the file; may be empty
  float overload_level = kOverloadLevel;  // the header's count cut-off where it gives one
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

// Reads `file_name` as `detector.image_format` says ("pck" packed, "cbf" CBF, "h5" an
// Eiger master file, otherwise the raw header length) into `pixels` (resized to
// pixels_x * pixels_y, reused from call to call), placing the values by
// `detector.reading_order`. The byte swap applies to raw images only. The status carries the
// detector's overload level: a CBF or HDF5 header's count cut-off, else kOverloadLevel.
ImageReadStatus read_image(const DetectorConstants& detector, std::string_view file_name, PixelArray& pixels);

}  // namespace corvan
