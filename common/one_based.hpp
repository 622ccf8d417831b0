// Fixed arrays counted from 1, as the plan counts its shells (1..50) and sectors (1..72).
#pragma once

#include <array>
#include <cassert>
#include <cstddef>

namespace common {

// a(j) is element j, j = 1..N; the 0-based std::array underneath stays for whole-array work
// (loops over every element, copies, spans). The one conversion from a count to a storage
// index lives here instead of at every use.
template <class T, std::size_t N>
struct OneBased : std::array<T, N> {
  static constexpr std::size_t index(int j) {
    assert(j >= 1 && static_cast<std::size_t>(j) <= N);
    return static_cast<std::size_t>(j - 1);
  }
  constexpr T& operator()(int j) { return (*this)[index(j)]; }
  constexpr const T& operator()(int j) const { return (*this)[index(j)]; }
};

}  // namespace common
