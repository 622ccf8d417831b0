// Cutting keyword and x-file lines into words and numbers, and upper-casing them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace meridant {

constexpr int kLineLength = 132;  // characters of an input line; the rest of a longer line is lost
constexpr int kMaxWords = 40;     // words kept from one line

// Runs of non-blank characters (a tab counts as a blank), at most kMaxWords of them.
std::vector<std::string> split_words(std::string_view line);

// Words for number reading: blanks separate, and a minus sign starts a new number unless the
// character before it is an exponent letter (D, E, d, e), so "0-1-1" gives 0, -1, -1 as
// DENZO writes packed integer columns.
std::vector<std::string> split_numbers(std::string_view line);

// Only a-z change; everything else is kept.
std::string to_upper(std::string_view text);

// The first n characters of text (all of it when shorter).
std::string_view leading(std::string_view text, size_t n);

// An input line as the program holds it: cut to kLineLength characters, without a carriage
// return left by a DOS line end.
std::string input_line(std::string_view raw);

}  // namespace meridant
