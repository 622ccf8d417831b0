// The SSE2 pass over background pixels against the plain loop: the same exact sums on every stretch.
#include "corvan/input/background_sums.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace corvan {

// Failures show the four sums.
static void PrintTo(const PixelSums& s, std::ostream* out) {
  *out << "{count " << s.count << ", sum " << s.sum << ", squares " << s.sum_squares << ", rejected "
       << s.rejected << "}";
}

}  // namespace corvan

namespace {

using corvan::KeptRange;
using corvan::PixelSums;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Values that wander over +-2^26 counts, with zeros among them (a fixed sequence): far beyond
// any detector's counts, yet a hundred squares of them still add up exactly in 64 bits.
std::vector<std::int32_t> wandering(int n) {
  std::vector<std::int32_t> v;
  std::uint32_t x = 12345;
  for (int i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    v.push_back(i % 7 == 3 ? 0 : static_cast<std::int32_t>(x) / 32);
  }
  return v;
}

constexpr std::int32_t kHalfWandering = 1 << 25;  // a range that keeps about half of them

struct Case {
  std::string what;
  std::vector<std::int32_t> pixels;
  KeptRange range;
};

std::vector<Case> cases() {
  std::vector<Case> c = {
      {"no pixel", {}, {}},
      {"one pixel", {7}, {}},
      {"three, fewer than one group of four", {1, 2, 3}, {}},
      {"one group of four", {10, 20, 30, 40}, {}},
      {"five: a group and one left over", {10, 20, 30, 40, 50}, {}},
      {"seven", {1, 2, 3, 4, 5, 6, 7}, {}},
      {"nine", {9, 8, 7, 6, 5, 4, 3, 2, 1}, {}},
      {"rejected at both ends of a group", {500, 12, 13, 500}, {10, 20}},
      {"rejected at both ends, odd length", {-90, 12, 13, 14, 15, 16, 17, 18, 500}, {10, 20}},
      {"rejected only in the left-over pixels", {12, 13, 14, 15, 16, 99}, {10, 20}},
      {"every pixel rejected", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {100, 200}},
      {"nothing can be kept (empty range)", {1, 0, 1, 0, 1}, {1, 0}},
      {"every pixel excluded (zero)", std::vector<std::int32_t>(13, 0), {}},
      {"zeros are never rejected, even outside the range", {0, 0, 50, 0, 0, 60}, {40, 45}},
      {"negative values kept", {-3, -1, -4, -1, -5, -9, -2}, {-10, 10}},
      {"range ends are kept", {10, 20, 9, 21, 10, 20, 10, 20}, {10, 20}},
      // The largest magnitudes in one group of four: the squares 2^62 and (2^31 - 1)^2 still
      // add up within 64 bits, and no more of them could.
      {"extreme values", {kMin, kMax, -1, 1, 0}, {}},
      {"long stretch, every value kept", wandering(101), {}},
      {"long stretch, about half rejected", wandering(67), {-kHalfWandering, kHalfWandering}},
  };
  return c;
}

TEST(BackgroundSums, ThePlainLoopGivesTheSumsWorkedByHand) {
  PixelSums s;
  // Kept: 5, 7, -3, 6; the 100 lies outside [-5, 10]; the 0 is an excluded pixel.
  corvan::add_adjacent_pixels_plain(std::vector<std::int32_t>{0, 5, 7, 100, -3, 6}, {-5, 10}, s);
  EXPECT_EQ(s, (PixelSums{4, 15, 25 + 49 + 9 + 36, 1}));
  // The extremes square exactly in 64 bits: 2^62 and (2^31 - 1)^2.
  PixelSums e;
  corvan::add_adjacent_pixels_plain(std::vector<std::int32_t>{kMin, kMax}, {}, e);
  EXPECT_EQ(e, (PixelSums{2, -1, (std::int64_t{1} << 62) + std::int64_t{kMax} * kMax, 0}));
}

TEST(BackgroundSums, TheFastPassMatchesThePlainLoopOnEveryStretch) {
  for (const Case& c : cases()) {
    PixelSums plain, fast;
    corvan::add_adjacent_pixels_plain(c.pixels, c.range, plain);
    corvan::add_adjacent_pixels(c.pixels, c.range, fast);
    EXPECT_EQ(fast, plain) << c.what;
  }
}

TEST(BackgroundSums, EveryStartAndLengthWithinARowAddsToEarlierSums) {
  // Stretches begin anywhere in a row, not on 16-byte boundaries, and add to a cell that
  // already holds pixels of other stretches.
  const std::vector<std::int32_t> row = wandering(40);
  const KeptRange range{-kHalfWandering, 2 * kHalfWandering};
  for (std::size_t first = 0; first < 9; ++first)
    for (std::size_t n = 0; first + n <= row.size(); ++n) {
      const std::span<const std::int32_t> stretch(row.data() + first, n);
      PixelSums plain{3, -7, 49, 1}, fast{3, -7, 49, 1};
      corvan::add_adjacent_pixels_plain(stretch, range, plain);
      corvan::add_adjacent_pixels(stretch, range, fast);
      EXPECT_EQ(fast, plain) << "first " << first << ", length " << n;
    }
}

}  // namespace
