// Line-numbered reading of text input files, and the splitting of their lines into words.
#pragma once

#include <array>
#include <cstddef>
#include <fstream>
#include <istream>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixed_text.hpp"

namespace common {

// A text input read line by line, with the number of the line last read kept for messages.
// Lines longer than the reader's line length are cut to it, as a fixed-length record
// variable would hold them; a carriage return left by a DOS line end is dropped first.
// The rest of a long line is read past in pieces of a fixed size and never kept, so that a
// file without line ends costs no more memory than one line of the format. A NUL byte
// never stands in a text file: a file holding one (a binary file, /dev/zero) is refused.
class TextLines {
 public:
  enum class Read { line, end_of_file, failed };

  // Characters taken from the input at a time while a line is read.
  static constexpr std::size_t kPieceLength = 4096;

  // Opens the file at `path`. A folder is no input file: it opens as a stream on Linux but
  // reads as empty, so it counts as a file that cannot be opened.
  TextLines(std::string path, std::size_t max_length);
  // Reads a stream that is already open (standard input); `name` stands for it in messages.
  TextLines(std::istream& stream, std::string name, std::size_t max_length);

  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;

  // False when the file does not exist, cannot be read or is a folder.
  bool is_open() const { return input_ != nullptr; }
  // The next line without its line end; `failed` for a file that is not open, that the
  // system cannot read further or that is not text. After a failure every read fails.
  Read next(std::string& line);
  // Number of the line last read, counted from 1; 0 before the first. After a failure the
  // line that could not be read is line_number() + 1.
  int line_number() const { return line_number_; }
  const std::string& path() const { return path_; }
  // Why reading failed, in words that can follow the file's place in a message ("not a text
  // file (it holds a NUL byte)"); empty while nothing has failed.
  const std::string& failure() const { return failure_; }

  // Where a message points, as a list-directed line: " <kind> <path>, line <n>", or
  // " <kind> <path>" when n is 0 (the file as a whole). Further items of the message can
  // follow with common::free_line, which starts with the blank that separates them.
  std::string place(std::string_view kind, int line) const;
  // The same at the line last read.
  std::string place(std::string_view kind) const { return place(kind, line_number_); }
  // Where and why reading failed: " <kind> <path>, line <n>: <failure>", n being the line
  // that could not be read.
  std::string failure_place(std::string_view kind) const;

 private:
  std::string path_;
  std::size_t max_length_;
  std::ifstream file_;
  std::istream* input_ = nullptr;
  int line_number_ = 0;
  std::string failure_;
  std::array<char, kPieceLength> piece_{};  // the piece of the line being read
};

// How a line falls into words.
enum class WordRule {
  // Words are runs of the printable characters "!" to "}"; blanks, tabs, "~", DEL and bytes
  // of 128 and above all separate words (corvan's tables).
  printable,
  // Words are runs of any characters but the blank and the tab (keyword input).
  non_blank,
};

constexpr bool is_word_character(char c, WordRule rule) {
  if (rule == WordRule::non_blank) return c != ' ' && c != '\t';
  const auto code = static_cast<unsigned char>(c);
  return code >= 33 && code <= 125;
}

// The words of a line in order, at most max_words of them (the rest of the line is dropped).
std::vector<std::string_view> split_words(std::string_view line, WordRule rule,
                                          std::size_t max_words = std::numeric_limits<std::size_t>::max());

// Number of words of a line.
int word_count(std::string_view line, WordRule rule);

// get_word results.
constexpr int kWordFound = 1;
constexpr int kTooFewWords = 0;
constexpr int kWordTooLong = -1;

// Copies word n (counted from 1, printable words) of the line into a fixed field,
// blank-padded. Returns kWordFound; kTooFewWords when the line has fewer than n words (the
// field is not cleared: characters of the words met on the way may have been copied into
// it, and a line too short to hold n words leaves it untouched); kWordTooLong when word n
// does not fit (the field holds its first characters).
int get_word(int n, std::string_view line, std::span<char> field);

template <std::size_t N>
int get_word(int n, std::string_view line, FixedText<N>& field) {
  return get_word(n, line, std::span<char>(field.chars));
}

}  // namespace common
