// Line-numbered text input and word splitting: line ends, cut lines, unreadable files, word rules.
#include "common/text_lines.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

using common::TextLines;
using common::WordRule;

// A file of the system's temporary folder, removed afterwards.
class TextFileOnDisk {
 public:
  explicit TextFileOnDisk(const std::string& text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "text-lines-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("no temporary file");
    ::close(fd);
    path_ = pattern;
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TextFileOnDisk() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every line of the reader in order, then what ended the reading.
std::vector<std::string> all_lines(TextLines& lines, TextLines::Read& last) {
  std::vector<std::string> out;
  std::string line;
  while ((last = lines.next(line)) == TextLines::Read::line) out.push_back(line);
  return out;
}

TEST(TextLines, LinesComeNumberedWithoutTheirEndsAndCutToLength) {
  // A DOS line end, an empty line, a line longer than the limit and no end on the last line.
  const TextFileOnDisk file("first\r\n\nabcdefghij\nlast");
  TextLines lines(file.path(), 6);
  ASSERT_TRUE(lines.is_open());
  EXPECT_EQ(lines.line_number(), 0);
  TextLines::Read last{};
  EXPECT_EQ(all_lines(lines, last), (std::vector<std::string>{"first", "", "abcdef", "last"}));
  EXPECT_EQ(last, TextLines::Read::end_of_file);
  EXPECT_EQ(lines.line_number(), 4);
  EXPECT_EQ(lines.path(), file.path());
}

TEST(TextLines, AStreamAlreadyOpenReadsLikeAFile) {
  std::istringstream input("SPACE GROUP P1\r\nEND\n");
  TextLines lines(input, "standard input", 132);
  ASSERT_TRUE(lines.is_open());
  TextLines::Read last{};
  EXPECT_EQ(all_lines(lines, last), (std::vector<std::string>{"SPACE GROUP P1", "END"}));
  EXPECT_EQ(last, TextLines::Read::end_of_file);
  EXPECT_EQ(lines.place("input"), " input standard input, line 2");
}

TEST(TextLines, MissingFilesAndFoldersDoNotOpen) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  for (const std::string& path : {folder + "/no-such-file-of-text-lines", folder, std::string()}) {
    TextLines lines(path, 80);
    EXPECT_FALSE(lines.is_open()) << path;
    std::string line = "untouched";
    EXPECT_EQ(lines.next(line), TextLines::Read::failed) << path;
    EXPECT_EQ(lines.line_number(), 0) << path;
  }
}

TEST(TextLines, PlaceNamesTheFileAndTheLine) {
  const TextFileOnDisk file("a\nb\n");
  TextLines lines(file.path(), 80);
  EXPECT_EQ(lines.place("x-file"), " x-file " + file.path());  // before the first line: the file
  std::string line;
  lines.next(line);
  lines.next(line);
  EXPECT_EQ(lines.place("x-file"), " x-file " + file.path() + ", line 2");
  EXPECT_EQ(lines.place("*** detector table", 3), " *** detector table " + file.path() + ", line 3");
  EXPECT_EQ(lines.place("table", 0), " table " + file.path());
}

struct SplitCase {
  std::string line;
  WordRule rule;
  std::vector<std::string_view> words;
};

TEST(SplitWords, EachRuleHasItsSeparators) {
  const SplitCase cases[] = {
      {"  abc def ", WordRule::printable, {"abc", "def"}},
      {"abc\tdef", WordRule::printable, {"abc", "def"}},
      {"abc~def\x7fghi", WordRule::printable, {"abc", "def", "ghi"}},  // "~" and DEL separate
      {"abc\xc3\xa9"
       "def",
       WordRule::printable,
       {"abc", "def"}},                         // bytes above 127 separate
      {"a}!b", WordRule::printable, {"a}!b"}},  // "!" and "}" belong to words
      {"  SPACE\tGROUP  P212121 ", WordRule::non_blank, {"SPACE", "GROUP", "P212121"}},
      {"abc~def\x7fghi", WordRule::non_blank, {"abc~def\x7fghi"}},
      {"", WordRule::printable, {}},
      {" \t ", WordRule::non_blank, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::split_words(c.line, c.rule), c.words) << "[" << c.line << "]";
    EXPECT_EQ(common::word_count(c.line, c.rule), static_cast<int>(c.words.size())) << "[" << c.line << "]";
  }
}

TEST(SplitWords, AtMostTheWordsAskedFor) {
  EXPECT_EQ(common::split_words("a b c d", WordRule::non_blank, 2),
            (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(common::split_words("a b", WordRule::non_blank, 0), (std::vector<std::string_view>{}));
}

struct WordCase {
  int n;
  std::string line;
  int status;
  std::string field;  // the 6-character field afterwards, starting as "zzzzzz"
};

TEST(GetWord, FindsWordsBetweenAnySeparators) {
  const WordCase cases[] = {
      {1, "  abc def", 1, "abc   "},
      {2, "  abc def", 1, "def   "},
      {3, "  abc def", 0, "defzzz"},  // not found; the words met were copied on the way
      {4, "ab c", 0, "zzzzzz"},       // more words asked than the line can hold: untouched
      {2, "abc\tdef", 1, "def   "},   // tab
      {2, "abc~def", 1, "def   "},    // "~" is outside "!".."}"
      {2,
       "abc\x7f"
       "def",
       1, "def   "},  // DEL
      {2,
       "abc\xc3\xa9"
       "def",
       1, "def   "},                    // bytes above 127
      {1, "a}!b", 1, "a}!b  "},         // "!" and "}" belong to words
      {1, "abcdefgh", -1, "abcdef"},    // too long: the field holds its first characters
      {2, "abcdefgh xy", 1, "xy    "},  // a long word that is not wanted does no harm
      {0, "abc", 0, "zzzzzz"},
      {1, "", 0, "zzzzzz"},
      {1, "      ", 0, "zzzzzz"},
      {2, "ab  ", 0, "abzzzz"},  // not found; the first word was copied on the way
  };
  for (const auto& c : cases) {
    std::string field = "zzzzzz";
    EXPECT_EQ(common::get_word(c.n, c.line, std::span<char>(field.data(), field.size())), c.status)
        << c.n << " [" << c.line << "]";
    EXPECT_EQ(field, c.field) << c.n << " [" << c.line << "]";
  }
}

}  // namespace
