// Line-numbered reading of text input files, and the splitting of their lines into words.
#include "common/text_lines.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"

namespace common {

TextLines::TextLines(std::string path, std::size_t max_length)
    : path_(std::move(path)), max_length_(max_length) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path_, ignored)) return;
  file_.open(path_);
  if (file_.is_open()) input_ = &file_;
}

TextLines::TextLines(std::istream& stream, std::string name, std::size_t max_length)
    : path_(std::move(name)), max_length_(max_length), input_(&stream) {}

TextLines::Read TextLines::next(std::string& line) {
  if (input_ == nullptr) return Read::failed;
  if (!std::getline(*input_, line)) return input_->bad() ? Read::failed : Read::end_of_file;
  ++line_number_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > max_length_) line.resize(max_length_);
  return Read::line;
}

std::string TextLines::place(std::string_view kind, int line) const {
  if (line > 0) return free_line(kind, path_ + ",", "line", line);
  return free_line(kind, path_);
}

std::vector<std::string_view> split_words(std::string_view line, WordRule rule, std::size_t max_words) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size() && words.size() < max_words) {
    while (i < line.size() && !is_word_character(line[i], rule)) ++i;
    const std::size_t begin = i;
    while (i < line.size() && is_word_character(line[i], rule)) ++i;
    if (i > begin) words.push_back(line.substr(begin, i - begin));
  }
  return words;
}

int word_count(std::string_view line, WordRule rule) {
  int words = 0;
  bool inside_word = false;
  for (char c : line) {
    const bool word_char = is_word_character(c, rule);
    if (word_char && !inside_word) ++words;
    inside_word = word_char;
  }
  return words;
}

int get_word(int n, std::string_view line, std::span<char> field) {
  const std::size_t length = trimmed_length(line);
  // n words need at least 2n - 1 characters: a line shorter than that is not searched.
  if (n < 1 || static_cast<std::size_t>(n) > (length + 2) / 2) return kTooFewWords;
  int words = 0;
  std::size_t k = 1;  // position in the current word, counted from 1
  bool inside_word = false;
  // The character after the last non-blank one always ends the last word.
  for (std::size_t i = 0; i <= length; ++i) {
    const char c = i < length ? line[i] : ' ';
    if (is_word_character(c, WordRule::printable)) {
      if (!inside_word) {
        inside_word = true;
        ++words;
      }
      if (k <= field.size())
        field[k - 1] = c;
      else if (words == n)
        return kWordTooLong;
      ++k;
    } else {
      if (words == n) {
        for (std::size_t j = k - 1; j < field.size(); ++j) field[j] = ' ';
        return kWordFound;
      }
      inside_word = false;
      k = 1;
    }
  }
  return kTooFewWords;
}

}  // namespace common
