// Random changes to a reader's input: flipped bits, changed bytes and words, inserted and deleted chunks,
// numbers replaced by extreme values, very long lines, lost line ends and NUL bytes.
#include "tools/fuzz/mutations.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

namespace fuzz {
namespace {

constexpr std::size_t kMaxChunk = 256;         // inserted, deleted or copied bytes
constexpr std::size_t kMinLongLine = 200;      // beyond every format's line length
constexpr std::size_t kMaxLongLine = 1 << 20;  // a line the reader must not keep whole
constexpr std::size_t kMaxNulRun = 1 << 16;    // a run of NUL bytes, as /dev/zero gives
constexpr std::size_t kWordBytes = 4;          // headers hold little-endian 32-bit words

// Bytes that mean something to a reader: field and line separators, signs, exponents.
constexpr std::array<char, 16> kTellingBytes{'\0', '\n', '\r', '\t', ' ', '-', '+',    '.',
                                             'e',  'E',  'd',  '9',  '0', '*', '\xff', '\x7f'};

// 32-bit values at the edges of the integers a header word may hold.
constexpr std::array<std::uint32_t, 10> kExtremeWords{0u,          1u,          0xffffffffu, 0x7fffffffu,
                                                      0x80000000u, 0x0000ffffu, 0x00010000u, 0xfffffc00u,
                                                      0x40000000u, 0x00001000u};

bool number_byte(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
         c == 'E';
}

// The numbers of a text: [begin, end) of each run of number characters that holds a digit.
std::vector<std::pair<std::size_t, std::size_t>> number_tokens(const std::string& s) {
  std::vector<std::pair<std::size_t, std::size_t>> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!number_byte(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    bool digit = false;
    while (j < s.size() && number_byte(s[j])) digit |= std::isdigit(static_cast<unsigned char>(s[j++])) != 0;
    if (digit) tokens.emplace_back(i, j);
    i = j;
  }
  return tokens;
}

// [begin, end) of each line, its line end included.
std::vector<std::pair<std::size_t, std::size_t>> lines_of(const std::string& s) {
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t end = s.find('\n', begin);
    const std::size_t stop = end == std::string::npos ? s.size() : end + 1;
    lines.emplace_back(begin, stop);
    begin = stop;
  }
  return lines;
}

}  // namespace

std::string Mutator::multiple_of(const std::string& number) {
  // Another sign or another size of the same number: sizes that no longer agree with each
  // other, a negative count, a shape of the same product.
  static constexpr std::array<double, 8> kFactors{-1.0, 2.0, 0.5, 10.0, 0.1, 1000.0, 0.001, -2.0};
  const double factor = kFactors[below_or_at(0, kFactors.size() - 1)];
  const bool whole = number.find_first_of(".eE") == std::string::npos;
  const double value = std::strtod(number.c_str(), nullptr) * factor;
  constexpr double kLargestWhole = 9e18;  // still a long long
  if (whole && std::fabs(value) < kLargestWhole) return std::to_string(static_cast<long long>(value));
  std::ostringstream text;
  text << value;
  return text.str();
}

const std::vector<std::string>& extreme_numbers() {
  static const std::vector<std::string> numbers{"0",
                                                "-0",
                                                "-1",
                                                "1",
                                                "1e30",
                                                "-1e30",
                                                "1e-30",
                                                "3e38",
                                                "-3e38",
                                                "1e39",
                                                "1e308",
                                                "4.9e-324",
                                                "NaN",
                                                "nan",
                                                "-nan",
                                                "inf",
                                                "-inf",
                                                "Infinity",
                                                "2147483647",
                                                "2147483648",
                                                "-2147483648",
                                                "-2147483649",
                                                "4294967296",
                                                "9223372036854775808",
                                                "99999999999999999999999999",
                                                "0.00001",
                                                "1e-5",
                                                "1e5",
                                                "65535",
                                                "65536",
                                                "-32769",
                                                "360",
                                                "-360",
                                                "720",
                                                "0.0001",
                                                "00792e+22",
                                                "1.",
                                                ".",
                                                "-",
                                                "+",
                                                "e",
                                                "1e",
                                                "1d3",
                                                "0x10",
                                                "",
                                                "1e-45",
                                                "-1e-45"};
  return numbers;
}

std::size_t Mutator::below_or_at(std::size_t low, std::size_t high) {
  return std::uniform_int_distribution<std::size_t>(low, high)(rng_);
}

bool Mutator::chance(double p) { return std::bernoulli_distribution(p)(rng_); }

// A position in the input; in a binary input most positions fall into the header.
std::size_t Mutator::position(const std::string& s, const InputShape& shape, bool inclusive_end) {
  const std::size_t size = s.size();
  if (size == 0) return 0;
  const std::size_t last = inclusive_end ? size : size - 1;
  if (shape.trailer_bytes > 0 && chance(0.35))
    return below_or_at(size - std::min(size, shape.trailer_bytes), last);
  if (shape.header_bytes > 0 && chance(0.7)) return below_or_at(0, std::min(last, shape.header_bytes));
  return below_or_at(0, last);
}

std::string Mutator::mutate(const std::string& input, const InputShape& shape,
                            std::vector<std::string>& applied) {
  std::string s = input;
  const std::size_t count = below_or_at(1, kMaxStackedMutations);
  for (std::size_t i = 0; i < count; ++i) {
    applied.push_back(mutate_once(s, shape));
    if (s.size() > kMaxInputBytes) s.resize(kMaxInputBytes);
  }
  return s;
}

std::string Mutator::mutate_once(std::string& s, const InputShape& shape) {
  // Text readers meet numbers and lines more often than stray bits; binary readers the reverse.
  static constexpr std::array<double, 13> kTextWeights{2, 2, 2, 2, 1, 8, 2, 1, 1, 1, 3, 0.5, 0.2};
  static constexpr std::array<double, 13> kBinaryWeights{6, 4, 1, 2, 1, 2, 1, 0.3, 1, 2, 0.5, 6, 0.2};
  const auto& weights = shape.text ? kTextWeights : kBinaryWeights;
  const std::size_t kind = std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(rng_);
  switch (kind) {
    case 0: {  // one bit flipped
      if (s.empty()) break;
      const std::size_t at = position(s, shape, false);
      s[at] = static_cast<char>(static_cast<unsigned char>(s[at]) ^ (1u << below_or_at(0, 7)));
      return "flip a bit at " + std::to_string(at);
    }
    case 1: {  // one byte changed, to a telling byte or any byte
      if (s.empty()) break;
      const std::size_t at = position(s, shape, false);
      s[at] = chance(0.5) ? kTellingBytes[below_or_at(0, kTellingBytes.size() - 1)]
                          : static_cast<char>(below_or_at(0, 255));
      return "change the byte at " + std::to_string(at);
    }
    case 2: {  // a chunk inserted: random bytes or a copy of another part
      const std::size_t at = position(s, shape, true);
      const std::size_t n = below_or_at(1, kMaxChunk);
      std::string chunk;
      if (!s.empty() && chance(0.5)) {
        const std::size_t from = below_or_at(0, s.size() - 1);
        chunk = s.substr(from, n);
      } else {
        for (std::size_t i = 0; i < n; ++i) chunk += static_cast<char>(below_or_at(0, 255));
      }
      s.insert(at, chunk);
      return "insert " + std::to_string(chunk.size()) + " bytes at " + std::to_string(at);
    }
    case 3: {  // a chunk deleted
      if (s.empty()) break;
      const std::size_t at = position(s, shape, false);
      const std::size_t n = chance(0.1) ? s.size() - at : below_or_at(1, kMaxChunk);
      s.erase(at, n);
      return "delete " + std::to_string(n) + " bytes at " + std::to_string(at);
    }
    case 4: {  // cut short
      const std::size_t at = position(s, shape, true);
      s.resize(at);
      return "cut at " + std::to_string(at);
    }
    case 5: {  // a number replaced by an extreme one or by a multiple of itself, in its field or wider
      auto tokens = number_tokens(shape.text ? s : s.substr(0, shape.header_bytes));
      if (shape.text && shape.header_bytes + shape.trailer_bytes > 0 && chance(0.6)) {
        const std::size_t trailer = s.size() - std::min(s.size(), shape.trailer_bytes);
        std::erase_if(tokens, [&](const auto& token) {
          return token.first >= shape.header_bytes && token.first < trailer;
        });
      }
      if (tokens.empty()) break;
      const auto [begin, end] = tokens[below_or_at(0, tokens.size() - 1)];
      const std::size_t width = end - begin;
      std::string value = chance(0.5) ? extreme_numbers()[below_or_at(0, extreme_numbers().size() - 1)]
                                      : multiple_of(s.substr(begin, width));
      if (chance(0.5) && value.size() < width)
        value.insert(0, width - value.size(), ' ');  // keeps the columns
      s.replace(begin, width, value);
      return "replace the number at " + std::to_string(begin) + " by \"" + value + "\"";
    }
    case 6: {  // a line or a word made very long
      const std::size_t at = position(s, shape, true);
      const std::size_t n = below_or_at(kMinLongLine, chance(0.7) ? 4 * kMinLongLine : kMaxLongLine);
      static constexpr std::array<char, 5> kFill{'x', '9', ' ', '0', '-'};
      s.insert(at, std::string(n, kFill[below_or_at(0, kFill.size() - 1)]));
      return "insert a run of " + std::to_string(n) + " at " + std::to_string(at);
    }
    case 7: {  // no line ends at all
      const char instead = chance(0.5) ? ' ' : '\r';
      std::replace(s.begin(), s.end(), '\n', instead);
      return "replace every line end";
    }
    case 8: {  // NUL bytes: a run of them, or nothing else, as /dev/zero gives
      const std::size_t n = below_or_at(1, kMaxNulRun);
      if (chance(0.2)) {
        s.assign(n, '\0');
        return "only " + std::to_string(n) + " NUL bytes";
      }
      const std::size_t at = position(s, shape, true);
      s.insert(at, std::string(n, '\0'));
      return "insert " + std::to_string(n) + " NUL bytes at " + std::to_string(at);
    }
    case 9: {  // lines deleted, doubled or swapped
      auto lines = lines_of(s);
      if (lines.size() < 2) break;
      const std::size_t a = below_or_at(0, lines.size() - 1), b = below_or_at(0, lines.size() - 1);
      const std::string line_a = s.substr(lines[a].first, lines[a].second - lines[a].first);
      const std::string line_b = s.substr(lines[b].first, lines[b].second - lines[b].first);
      switch (below_or_at(0, 2)) {
        case 0:
          s.erase(lines[a].first, line_a.size());
          return "delete line " + std::to_string(a + 1);
        case 1:
          s.insert(lines[b].first, line_a);
          return "copy line " + std::to_string(a + 1) + " before line " + std::to_string(b + 1);
        default: {
          if (a == b) break;
          const auto first = std::min(a, b), second = std::max(a, b);
          const std::string text_first = first == a ? line_a : line_b,
                            text_second = first == a ? line_b : line_a;
          s.replace(lines[second].first, text_second.size(), text_first);
          s.replace(lines[first].first, text_first.size(), text_second);
          return "swap lines " + std::to_string(first + 1) + " and " + std::to_string(second + 1);
        }
      }
      break;
    }
    case 10: {  // a word of the text doubled, as a line that runs on
      const auto tokens = number_tokens(s);
      if (tokens.empty()) break;
      const auto [begin, end] = tokens[below_or_at(0, tokens.size() - 1)];
      const std::string word = s.substr(begin, end - begin);
      std::string run;
      const std::size_t n = below_or_at(2, 64);
      for (std::size_t i = 0; i < n; ++i) run += ' ' + word;
      s.insert(end, run);
      return "repeat the number at " + std::to_string(begin) + " " + std::to_string(n) + " times";
    }
    case 11: {  // a 32-bit word set to an extreme value
      if (s.size() < kWordBytes) break;
      const std::size_t words =
          std::min(s.size(), shape.header_bytes > 0 ? shape.header_bytes : s.size()) / kWordBytes;
      const std::size_t at = below_or_at(0, words - 1) * kWordBytes;
      std::uint32_t value = chance(0.7) ? kExtremeWords[below_or_at(0, kExtremeWords.size() - 1)]
                                        : static_cast<std::uint32_t>(rng_());
      for (std::size_t i = 0; i < kWordBytes; ++i) s[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
      return "set the word at " + std::to_string(at) + " to " + std::to_string(value);
    }
    default:  // nothing left
      s.clear();
      return "empty";
  }
  // The chosen change had nothing to work on: flip a bit of what there is, or leave it empty.
  if (s.empty()) return "empty";
  const std::size_t at = below_or_at(0, s.size() - 1);
  s[at] = static_cast<char>(static_cast<unsigned char>(s[at]) ^ 1u);
  return "flip a bit at " + std::to_string(at);
}

}  // namespace fuzz
