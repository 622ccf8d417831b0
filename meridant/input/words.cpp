// Cutting keyword and x-file lines into words and numbers, and upper-casing them.
#include "meridant/input/words.hpp"

#include "common/text_lines.hpp"

namespace meridant {
namespace {

constexpr common::WordRule kWordRule = common::WordRule::non_blank;

bool is_exponent_letter(char c) { return c == 'D' || c == 'E' || c == 'd' || c == 'e'; }

}  // namespace

std::vector<std::string_view> split_words(std::string_view line) {
  return common::split_words(line, kWordRule, kMaxWords);
}

std::vector<std::string_view> split_numbers(std::string_view line) {
  std::vector<std::string_view> numbers;
  for (std::string_view word : common::split_words(line, kWordRule)) {
    // Inside a word a minus sign begins the next number of a packed column, except where it
    // is the sign of an exponent.
    std::size_t begin = 0;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (word[i] == '-' && !is_exponent_letter(word[i - 1])) {
        numbers.push_back(word.substr(begin, i - begin));
        begin = i;
      }
    }
    numbers.push_back(word.substr(begin));
  }
  return numbers;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace meridant
