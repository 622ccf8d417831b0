// Fixed-field output in edit-descriptor notation (Iw, Fw.d, Ew.d, Aw, nX, Lw) and list-directed lines.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace common {

// Single fields, as a Fortran runtime writes them: right-justified, w asterisks when the
// value does not fit, the binary value rounded to nearest (ties to even on exact halves),
// the leading zero of |x| < 1 only where there is room, the sign of a negative value that
// rounds to zero kept where there is room. Values that are not finite print as asterisks.
std::string format_I(long long value, int w);
std::string format_F(double value, int w, int d);
// Whether an Fw.d field prints the value as a number rather than as asterisks.
bool fits_F(double value, int w, int d);
// The largest value an Fw.d field prints, as it prints it: "9.99" for F4.2.
std::string largest_F(int w, int d);
std::string format_E(double value, int w, int d);
std::string format_A(std::string_view text, int w);  // cut on the right, padded on the left
std::string format_L(bool value, int w);

// List-directed items: integers in decimal, reals in the shortest form that reads back to
// the same binary value (single-precision values are shortest as single precision).
std::string list_item(long long value);
std::string list_item(int value);
std::string list_item(double value);
std::string list_item(float value);
std::string list_item(std::string_view text);
std::string list_item(const char* text);
std::string list_item(const std::string& text);

// Descriptors as values, so that a line reads like its format: Line() << I(n, 5) << X(2) << F(x, 8, 2).
struct I { long long value; int w; };
struct F { double value; int w; int d; };
struct E { double value; int w; int d; };
struct A { std::string_view text; int w = -1; };  // w < 0: the text at its full length
struct X { int n; };
struct L { bool value; int w; };

// One output line built from edit descriptors; quoted texts stand for themselves.
class Line {
 public:
  Line& operator<<(const I& f) { text_ += format_I(f.value, f.w); return *this; }
  Line& operator<<(const F& f) { text_ += format_F(f.value, f.w, f.d); return *this; }
  Line& operator<<(const E& f) { text_ += format_E(f.value, f.w, f.d); return *this; }
  Line& operator<<(const A& f) {
    text_ += f.w < 0 ? std::string(f.text) : format_A(f.text, f.w);
    return *this;
  }
  Line& operator<<(const X& f) { text_.append(static_cast<size_t>(f.n > 0 ? f.n : 0), ' '); return *this; }
  Line& operator<<(const L& f) { text_ += format_L(f.value, f.w); return *this; }
  Line& operator<<(std::string_view literal) { text_ += literal; return *this; }
  Line& operator<<(const char* literal) { text_ += literal; return *this; }
  Line& operator<<(const std::string& literal) { text_ += literal; return *this; }

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }

 private:
  std::string text_;
};

// A list-directed (free-format) line: one leading blank, items separated by blanks.
class FreeLine {
 public:
  template <typename T>
  FreeLine& operator<<(const T& item) {
    text_ += ' ';
    text_ += list_item(item);
    return *this;
  }
  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }

 private:
  std::string text_;
};

// A whole line from its pieces: out << common::line(" shell", I{n, 4}, F{x, 8, 2}) << '\n';
template <typename... Pieces>
std::string line(const Pieces&... pieces) {
  Line l;
  (l << ... << pieces);
  return l.str();
}

// A whole list-directed line: common::free_line("*** bad value", x) gives " *** bad value 2.5".
template <typename... Items>
std::string free_line(const Items&... items) {
  FreeLine l;
  (l << ... << items);
  return l.str();
}

inline std::ostream& operator<<(std::ostream& out, const Line& l) { return out << l.str(); }
inline std::ostream& operator<<(std::ostream& out, const FreeLine& l) { return out << l.str(); }

}  // namespace common
