// Fixed-column and free-format number reading, and blank-padded text helpers.
#include "common/fixed_input.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace common {
namespace {

// The characters of columns col .. col+w-1, with columns past the end of the line as blanks.
std::string_view field_of(std::string_view line, int col, int w) {
  // Columns are numbered from 1; a column before 1 or a width of zero or less yields an empty
  // field, which the readers below take as a blank field.
  if (col < 1 || w <= 0) return {};
  const size_t start = static_cast<size_t>(col - 1);
  // substr stops at the end of the line, so a field that runs past the line's end is shorter, and
  // once blanks are removed it reads the same as one padded with trailing blanks.
  if (start >= line.size()) return {};
  return line.substr(start, static_cast<size_t>(w));
}

// Blanks are dropped anywhere in the field, not only at its ends, so a field "1 2" reads as 12 and
// an all-blank field becomes empty.
std::string without_blanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

struct RealParts {
  bool negative = false;
  std::string digits;      // all mantissa digits, point removed
  int decimals = 0;        // digits after a written point
  bool has_point = false;
  bool has_exponent = false;
  long exponent = 0;
};

// Parses [sign] digits [. digits] [(E|D)[sign] digits | sign digits]; the whole text must match.
std::optional<RealParts> split_real(std::string_view s) {
  RealParts p;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) p.negative = s[i++] == '-';
  bool any_digit = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) { p.digits += s[i++]; any_digit = true; }
  if (i < s.size() && s[i] == '.') {
    p.has_point = true;
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      p.digits += s[i++];
      ++p.decimals;
      any_digit = true;
    }
  }
  if (!any_digit) return std::nullopt;
  if (i < s.size()) {
    if (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D') ++i;
    else if (s[i] != '+' && s[i] != '-') return std::nullopt;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    // An exponent needs at least one digit, so "1.5E" and "1.5E+" are rejected.
    if (i == s.size()) return std::nullopt;
    long e = 0;
    for (; i < s.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      // Once e reaches 100000, later digits are still checked but not added, so e stays at most
      // 999999 and the scale arithmetic in value_of cannot overflow.
      if (e < 100000) e = e * 10 + (s[i] - '0');
    }
    p.exponent = exp_negative ? -e : e;
    p.has_exponent = true;
  }
  return p;
}

// The value of mantissa digits × 10^(exponent - decimals), read by the C++ library so
// that the result is the correctly rounded binary value.
std::optional<double> value_of(const RealParts& p, int implied_decimals) {
  // Implied decimals count only when no point is written: "12345" with d = 2 gives scale -2,
  // "12345e-2", 123.45; "1.5" with d = 2 stays 1.5.
  const long scale = p.exponent - (p.has_point ? p.decimals : implied_decimals);
  std::string text = (p.digits.empty() ? std::string("0") : p.digits) + "e" + std::to_string(scale);
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // A result the library reports as out of range, or one that is not finite, gives no value.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return p.negative ? -v : v;
}

std::optional<long long> integer_of(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // A sign with no digits after it is rejected.
  if (i == s.size()) return std::nullopt;
  unsigned long long v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
  }
  return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Trailing carriage returns and newlines are stripped along with blanks; at the front only
  // spaces and tabs are.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<double> read_F(std::string_view line, int col, int w, int d) {
  const std::string s = without_blanks(field_of(line, col, w));
  // A blank fixed field reads as zero, as does a field beyond the line's end.
  if (s.empty()) return 0.0;
  auto parts = split_real(s);
  if (!parts) return std::nullopt;
  return value_of(*parts, d);
}

std::optional<double> read_fixed_point(std::string_view line, int col, int w, int d) {
  const std::string s = without_blanks(field_of(line, col, w));
  if (s.empty()) return 0.0;
  auto parts = split_real(s);
  // The same as read_F except that an exponent part, with or without a letter, is rejected.
  if (!parts || parts->has_exponent) return std::nullopt;
  return value_of(*parts, d);
}

std::optional<long long> read_I(std::string_view line, int col, int w) {
  const std::string s = without_blanks(field_of(line, col, w));
  if (s.empty()) return 0;
  return integer_of(s);
}

std::optional<double> parse_real(std::string_view word) {
  const std::string_view s = trimmed(word);
  // Unlike the fixed-column readers, an empty word is an error here, no decimals are implied, and
  // inner blanks are kept, so "1 2" fails.
  if (s.empty()) return std::nullopt;
  auto parts = split_real(s);
  if (!parts) return std::nullopt;
  return value_of(*parts, 0);
}

std::optional<long long> parse_int(std::string_view word) {
  const std::string_view s = trimmed(word);
  if (s.empty()) return std::nullopt;
  return integer_of(s);
}

size_t trimmed_length(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

bool padded_equal(std::string_view a, std::string_view b) {
  // Trailing blanks are ignored on both sides: "AB  " equals "AB".
  return a.substr(0, trimmed_length(a)) == b.substr(0, trimmed_length(b));
}

std::string padded(std::string_view text, size_t n) {
  std::string out(text.substr(0, n));
  // The text is cut or blank-padded to exactly n characters: padded("ABC", 2) is "AB", padded("A",
  // 3) is "A  ".
  out.resize(n, ' ');
  return out;
}

}  // namespace common
