// Sums of background pixel values along a row: the plain loop, and the SSE2 pass that must match it.
#include "corvan/input/background_sums.hpp"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvan {

void add_adjacent_pixels_plain(std::span<const std::int32_t> pixels, KeptRange range, PixelSums& s) {
  for (const std::int32_t w : pixels) add_pixel(w, range, s);
}

void add_adjacent_pixels(std::span<const std::int32_t> pixels, KeptRange range, PixelSums& s) {
  const std::int32_t* const p = pixels.data();
  const std::size_t n = pixels.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // The range tests in 32-bit lanes, the sums in exact 64-bit lanes, the squares as products
  // of magnitudes (SSE2 multiplies unsigned 32-bit numbers only).
  const __m128i lo = _mm_set1_epi32(range.lo), hi = _mm_set1_epi32(range.hi);
  const __m128i zero = _mm_setzero_si128();
  __m128i taken_count = zero, rejected_count = zero;  // lanes count down: a true test is -1
  __m128i sum = zero, sum_squares = zero;
  for (; i + 4 <= n; i += 4) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i out_of_range = _mm_or_si128(_mm_cmpgt_epi32(lo, w), _mm_cmpgt_epi32(w, hi));
    const __m128i is_zero = _mm_cmpeq_epi32(w, zero);
    const __m128i not_taken = _mm_or_si128(out_of_range, is_zero);
    taken_count = _mm_sub_epi32(taken_count, _mm_andnot_si128(not_taken, _mm_set1_epi32(-1)));
    rejected_count = _mm_add_epi32(rejected_count, _mm_andnot_si128(is_zero, out_of_range));
    const __m128i x = _mm_andnot_si128(not_taken, w);
    const __m128i negative = _mm_cmpgt_epi32(zero, x);
    sum = _mm_add_epi64(sum, _mm_unpacklo_epi32(x, negative));
    sum = _mm_add_epi64(sum, _mm_unpackhi_epi32(x, negative));
    const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(x, negative), negative);
    sum_squares = _mm_add_epi64(sum_squares, _mm_mul_epu32(magnitude, magnitude));
    const __m128i odd = _mm_srli_epi64(magnitude, 32);
    sum_squares = _mm_add_epi64(sum_squares, _mm_mul_epu32(odd, odd));
  }
  alignas(16) std::int32_t counts[2][4];
  alignas(16) std::int64_t sums[2][2];
  _mm_store_si128(reinterpret_cast<__m128i*>(counts[0]), taken_count);
  _mm_store_si128(reinterpret_cast<__m128i*>(counts[1]), rejected_count);
  _mm_store_si128(reinterpret_cast<__m128i*>(sums[0]), sum);
  _mm_store_si128(reinterpret_cast<__m128i*>(sums[1]), sum_squares);
  for (int k = 0; k < 4; ++k) {
    s.count += counts[0][k];
    s.rejected -= counts[1][k];
  }
  s.sum += sums[0][0] + sums[0][1];
  s.sum_squares += sums[1][0] + sums[1][1];
#endif
  add_adjacent_pixels_plain(pixels.subspan(i), range, s);
}

}  // namespace corvan
