// Cutting keyword and x-file lines into words and numbers, and upper-casing them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixed_input.hpp"

namespace meridant {

constexpr std::size_t kLineLength = 132;  // characters of an input line; the rest of a longer line is lost
constexpr std::size_t kMaxWords = 40;     // words kept from one line

// Runs of non-blank characters (a tab counts as a blank), at most kMaxWords of them; the
// words are views into the line.
std::vector<std::string_view> split_words(std::string_view line);

// Words for number reading: blanks separate, and a minus sign starts a new number unless the
// character before it is an exponent letter (D, E, d, e), so "0-1-1" gives 0, -1, -1 as
// DENZO writes packed integer columns. The words are views into the line.
std::vector<std::string_view> split_numbers(std::string_view line);

// Only a-z change; everything else is kept.
std::string to_upper(std::string_view text);

// Length of a text without its trailing blanks.
using common::trimmed_length;

}  // namespace meridant
