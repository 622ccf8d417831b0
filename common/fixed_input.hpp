// Fixed-column and free-format number reading, and blank-padded text helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// Fw.d from columns col .. col+w-1 (col counts from 1). A decimal point written in the
// field overrides d; without one the last d digits are decimals. Blanks count for nothing;
// a line shorter than the field reads its missing columns as blanks, and an all-blank field
// reads as 0. A field that is not a number gives no value.
std::optional<double> read_F(std::string_view line, int col, int w, int d);
// Fw.d as a file that writes its numbers in fixed point holds them: the same reading, but a
// field with an exponent ("00792e+22") is no number of such a file and gives no value.
std::optional<double> read_fixed_point(std::string_view line, int col, int w, int d);
// Iw from columns col .. col+w-1, with the same blank rules.
std::optional<long long> read_I(std::string_view line, int col, int w);

// One free-format (list-directed) number from a word; leading and trailing blanks are
// allowed, any other trailing character is an error. An empty or blank word gives no value.
std::optional<double> parse_real(std::string_view word);
std::optional<long long> parse_int(std::string_view word);

// Length of a text without its trailing blanks.
size_t trimmed_length(std::string_view text);
// Blank-padded comparison: "none" equals "none   ".
bool padded_equal(std::string_view a, std::string_view b);
// The text cut or padded with blanks on the right to exactly n characters (a fixed field).
std::string padded(std::string_view text, size_t n);

}  // namespace common
