// Cutting keyword and x-file lines into words and numbers, and upper-casing them.
#include "meridant/input/words.hpp"

namespace meridant {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_exponent_letter(char c) { return c == 'D' || c == 'E' || c == 'd' || c == 'e'; }

}  // namespace

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size() && static_cast<int>(words.size()) < kMaxWords) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::vector<std::string> split_numbers(std::string_view line) {
  std::vector<std::string> words;
  std::string current;
  auto finish_word = [&] {
    if (!current.empty()) words.push_back(current);
    current.clear();
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (is_blank(c)) {
      finish_word();
    } else if (c == '-' && !current.empty() && !is_exponent_letter(current.back())) {
      finish_word();
      current += c;
    } else {
      current += c;
    }
  }
  finish_word();
  return words;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view leading(std::string_view text, size_t n) {
  return text.substr(0, n < text.size() ? n : text.size());
}

std::string input_line(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return std::string(leading(raw, kLineLength));
}

}  // namespace meridant
