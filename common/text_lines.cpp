// Line-numbered reading of text input files, and the splitting of their lines into words.
#include "common/text_lines.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/input_files.hpp"

namespace common {

namespace {

const char* const kCannotOpen = "the file cannot be opened";
const char* const kCannotRead = "the system cannot read it";
const char* const kNotText = "not a text file (it holds a NUL byte)";

}  // namespace

TextLines::TextLines(std::string path, std::size_t max_length)
    : path_(std::move(path)), max_length_(max_length) {
  if (!is_folder(path_)) file_.open(path_);
  if (file_.is_open())
    input_ = &file_;
  else
    failure_ = kCannotOpen;
}

TextLines::TextLines(std::istream& stream, std::string name, std::size_t max_length)
    : path_(std::move(name)), max_length_(max_length), input_(&stream) {}

TextLines::Read TextLines::next(std::string& line) {
  if (input_ == nullptr || !failure_.empty()) return Read::failed;
  line.clear();
  // One character more than the line length is kept: a carriage return there is the DOS
  // line end of a line that fits.
  const std::size_t kept_length = max_length_ + 1;
  bool cut = false;
  for (bool first_piece = true;; first_piece = false) {
    input_->getline(piece_.data(), static_cast<std::streamsize>(piece_.size()));
    if (input_->bad()) {
      failure_ = kCannotRead;
      return Read::failed;
    }
    const auto taken = static_cast<std::size_t>(input_->gcount());
    const bool at_end = input_->eof();
    // Without the end of the input, a failure means the piece filled before the line ended.
    const bool piece_full = !at_end && input_->fail();
    if (first_piece && at_end && taken == 0) return Read::end_of_file;
    const std::size_t characters = at_end || piece_full ? taken : taken - 1;  // without the line end
    if (std::memchr(piece_.data(), '\0', characters) != nullptr) {
      failure_ = kNotText;
      return Read::failed;
    }
    const std::size_t room = kept_length - std::min(kept_length, line.size());
    line.append(piece_.data(), std::min(characters, room));
    cut = cut || characters > room;
    if (!piece_full) break;
    input_->clear();
  }
  ++line_number_;
  if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > max_length_) line.resize(max_length_);
  return Read::line;
}

std::string TextLines::place(std::string_view kind, int line) const {
  if (line > 0) return free_line(kind, path_ + ",", "line", line);
  return free_line(kind, path_);
}

std::string TextLines::failure_place(std::string_view kind) const {
  return place(kind, line_number_ + 1) + ": " + failure_;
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
