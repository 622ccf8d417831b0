// Fixed-length, blank-padded text fields, compared as the records store them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/fixed_input.hpp"

namespace common {

template <std::size_t N>
struct FixedText {
  std::array<char, N> chars = blank();

  static constexpr std::array<char, N> blank() {
    std::array<char, N> a{};
    a.fill(' ');
    return a;
  }
  // Stores text cut or padded with blanks to N characters; returns false when it was cut.
  bool assign(std::string_view text) {
    chars = blank();
    const std::size_t n = text.size() < N ? text.size() : N;
    for (std::size_t i = 0; i < n; ++i) chars[i] = text[i];
    return text.size() <= N;
  }
  std::string_view padded_view() const { return {chars.data(), N}; }
  // The text without its trailing blanks.
  std::string_view view() const { return {chars.data(), trimmed_length(padded_view())}; }
  std::string str() const { return std::string(view()); }
  bool operator==(std::string_view other) const { return padded_equal(padded_view(), other); }
  char operator[](std::size_t i) const { return chars[i]; }
};

}  // namespace common
