// Sums of background pixel values along a row: the plain loop, and the SSE2 pass that must match it.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

namespace corvan {

// The values a background cell keeps in a pass, as the whole numbers lo..hi: every value in
// the first pass, those within five deviations of the cell's mean in the later ones.
struct KeptRange {
  std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  std::int32_t hi = std::numeric_limits<std::int32_t>::max();
};

// What pixels add to their cell. Pixel values are integers, so the sums are exact whatever
// the order of adding: any two ways of adding the same pixels give the same sums (64 bits
// hold the squares of 2^31 pixels of the largest 16-bit count, far more than an image has).
struct PixelSums {
  std::int64_t count = 0;        // kept pixels
  std::int64_t sum = 0;          // of their values
  std::int64_t sum_squares = 0;  // of their squared values
  std::int64_t rejected = 0;     // pixels outside the kept range, to be zeroed by the caller

  bool operator==(const PixelSums&) const = default;
};

// One pixel. A 0 is an excluded pixel (under a spot, or rejected by an earlier pass): it is
// neither kept nor rejected.
inline void add_pixel(std::int32_t w, KeptRange range, PixelSums& s) {
  const bool in_range = w >= range.lo && w <= range.hi;
  const std::int64_t x = (w != 0 && in_range) ? std::int64_t{w} : 0;
  s.count += x != 0;
  s.sum += x;
  s.sum_squares += x * x;
  s.rejected += w != 0 && !in_range;
}

// Adjacent pixels one at a time: the reference that the faster pass is held to.
void add_adjacent_pixels_plain(std::span<const std::int32_t> pixels, KeptRange range, PixelSums& s);

// Adjacent pixels four at a time where the machine has 128-bit integer lanes (SSE2), the rest
// one at a time; the same sums as the plain loop.
void add_adjacent_pixels(std::span<const std::int32_t> pixels, KeptRange range, PixelSums& s);

}  // namespace corvan
