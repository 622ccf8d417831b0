// Four single-precision lanes for the simulation's per-reflection arithmetic.
#pragma once

#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace meridant::lanes {

// GCC vector extension. Each operator is one IEEE operation per lane, so a lane gives what the
// same expression gives on one float; nothing is contracted or reassociated without fast-math.
using Float4 = float __attribute__((vector_size(16)));
using Mask4 = int __attribute__((vector_size(16)));  // -1 where a comparison holds, else 0
constexpr int kLanes = 4;

inline Float4 load(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

inline Float4 splat(float x) { return Float4{x, x, x, x}; }

// Correctly rounded, as std::sqrt on each lane.
inline Float4 square_root(Float4 x) {
#if defined(__SSE__)
  return _mm_sqrt_ps(x);
#else
  return Float4{std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
#endif
}

}  // namespace meridant::lanes
