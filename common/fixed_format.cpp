// Fixed-field output in edit-descriptor notation and list-directed items.
#include "common/fixed_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace common {
namespace {

std::string asterisks(int w) { return std::string(static_cast<size_t>(w > 0 ? w : 1), '*'); }

// Right-justify body in w columns; a body that does not fit becomes asterisks. w = 0 is
// the minimal width (the body as it stands).
std::string right_justified(const std::string& body, int w) {
  if (w == 0) return body;
  if (static_cast<int>(body.size()) > w) return asterisks(w);
  return std::string(static_cast<size_t>(w) - body.size(), ' ') + body;
}

// The digits of |value| with d decimals, rounded from the exact binary value (the C
// library rounds exactly, ties to even, as the Fortran runtime does).
std::string fixed_digits(double magnitude, int d) {
  std::vector<char> buf(static_cast<size_t>(d) + 400);  // the largest double has 309 integer digits
  std::snprintf(buf.data(), buf.size(), "%.*f", d, magnitude);
  std::string out(buf.data());
  if (d == 0) out += '.';
  return out;
}

}  // namespace

std::string format_I(long long value, int w) { return right_justified(std::to_string(value), w); }

std::string format_F(double value, int w, int d) {
  if (!std::isfinite(value) || d < 0) return asterisks(w);
  const std::string sign = std::signbit(value) ? "-" : "";
  std::string digits = fixed_digits(std::fabs(value), d);
  // The leading zero of a value below 1 is optional: dropped only when it does not fit.
  if (w > 0 && d > 0 && digits.size() > 1 && digits[0] == '0' && digits[1] == '.' &&
      static_cast<int>(sign.size() + digits.size()) > w) {
    digits.erase(0, 1);
  }
  return right_justified(sign + digits, w);
}

bool fits_F(double value, int w, int d) { return format_F(value, w, d).find('*') == std::string::npos; }

std::string largest_F(int w, int d) {
  const auto nines = [](int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), '9'); };
  return nines(w - d - 1) + "." + nines(d);
}

std::string format_E(double value, int w, int d) {
  if (!std::isfinite(value) || d < 0) return asterisks(w);
  const std::string sign = std::signbit(value) ? "-" : "";
  std::string mantissa;
  int exponent = 0;
  if (value == 0.0) {
    mantissa.assign(static_cast<size_t>(d), '0');
  } else {
    // Round to d significant digits: d.ddd e x  ->  0.dddd E (x+1).
    const int digits = d > 0 ? d : 1;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, std::fabs(value));
    std::string text(buf);
    const size_t e_pos = text.find('e');
    exponent = std::atoi(text.c_str() + e_pos + 1) + 1;
    for (size_t i = 0; i < e_pos; ++i)
      if (text[i] != '.') mantissa += text[i];
    if (d == 0) mantissa.clear();
  }
  // Exponents of up to two digits carry the letter E; three digits replace it.
  char exp_buf[16];
  const int abs_exp = std::abs(exponent);
  if (abs_exp <= 99) {
    std::snprintf(exp_buf, sizeof exp_buf, "E%c%02d", exponent < 0 ? '-' : '+', abs_exp);
  } else if (abs_exp <= 999) {
    std::snprintf(exp_buf, sizeof exp_buf, "%c%03d", exponent < 0 ? '-' : '+', abs_exp);
  } else {
    return asterisks(w);
  }
  std::string body = sign + "0." + mantissa + exp_buf;
  if (w > 0 && static_cast<int>(body.size()) > w) body = sign + "." + mantissa + exp_buf;
  return right_justified(body, w);
}

std::string format_A(std::string_view text, int w) {
  if (w <= 0) return std::string(text);
  if (text.size() >= static_cast<size_t>(w)) return std::string(text.substr(0, static_cast<size_t>(w)));
  return std::string(static_cast<size_t>(w) - text.size(), ' ') + std::string(text);
}

std::string format_L(bool value, int w) {
  return std::string(static_cast<size_t>(w > 1 ? w - 1 : 0), ' ') + (value ? "T" : "F");
}

std::string list_item(long long value) { return std::to_string(value); }
std::string list_item(int value) { return std::to_string(value); }
std::string list_item(std::string_view text) { return std::string(text); }
std::string list_item(const char* text) { return std::string(text); }
std::string list_item(const std::string& text) { return text; }

namespace {

// Shortest round-trip text of a real, in fixed notation for ordinary magnitudes and in
// exponent form otherwise; always with a decimal point so that it reads as a real.
template <typename Real>
std::string shortest_real(Real value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  char buf[64];
  const Real magnitude = std::fabs(value);
  const bool fixed = magnitude == 0 || (magnitude >= Real(1e-4) && magnitude < Real(1e15));
  auto result = std::to_chars(buf, buf + sizeof buf, value,
                              fixed ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buf, result.ptr);
  const size_t e_pos = text.find('e');
  std::string mantissa = e_pos == std::string::npos ? text : text.substr(0, e_pos);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  if (e_pos == std::string::npos) return mantissa;
  return mantissa + "E" + text.substr(e_pos + 1);
}

}  // namespace

std::string list_item(double value) { return shortest_real(value); }
std::string list_item(float value) { return shortest_real(value); }

}  // namespace common
