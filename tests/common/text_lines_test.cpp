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

#include "tests/fixtures/hostile_inputs.hpp"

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

TEST(TextLines, LinesAcrossThePiecesReadWholeAndCutExactlyAtTheLength) {
  // Lengths around the piece size, read with a line length above them and with one inside them.
  constexpr std::size_t p = TextLines::kPieceLength;
  const std::size_t lengths[] = {p - 2, p - 1, p, p + 1, 2 * p - 1, 2 * p, 3 * p + 7};
  for (const std::size_t max_length : {4 * p, p + 3}) {
    std::string text;
    std::vector<std::string> expected;
    for (std::size_t n : lengths) {
      const std::string line(n, static_cast<char>('a' + n % 26));
      text += line + (n % 2 == 0 ? "\n" : "\r\n");  // DOS line ends on every other line
      expected.push_back(line.substr(0, max_length));
    }
    text += std::string(p - 1, 'z');  // the last line without its end, exactly one piece
    expected.push_back(std::string(p - 1, 'z').substr(0, max_length));
    std::istringstream input(text);
    TextLines lines(input, "pieces", max_length);
    TextLines::Read last{};
    EXPECT_EQ(all_lines(lines, last), expected) << "line length " << max_length;
    EXPECT_EQ(last, TextLines::Read::end_of_file);
    EXPECT_EQ(lines.failure(), "");
  }
}

TEST(TextLines, ACarriageReturnJustBeyondTheLengthIsTheLineEndNotALongerLine) {
  std::istringstream input("abcdef\r\nabcdefg\r\n");
  TextLines lines(input, "dos", 6);
  TextLines::Read last{};
  EXPECT_EQ(all_lines(lines, last), (std::vector<std::string>{"abcdef", "abcdef"}));
}

TEST(TextLines, ALineWithoutEndIsCutAndTheRestReadPastWithoutKeepingIt) {
  // Ten megabytes on one line, then a short line: the reader goes through all of it and
  // keeps no more than the line length.
  constexpr std::size_t kLineBytes = 10u << 20;
  fixtures::MadeStream made('a', kLineBytes, "\nnext\n");
  std::istream input(&made);
  TextLines lines(input, "endless", 1024);
  std::string line;
  ASSERT_EQ(lines.next(line), TextLines::Read::line);
  EXPECT_EQ(line, std::string(1024, 'a'));
  EXPECT_LE(line.capacity(), 2u * (1024 + 1));  // never grew towards the line
  EXPECT_EQ(made.handed_out(), kLineBytes + 6);
  ASSERT_EQ(lines.next(line), TextLines::Read::line);
  EXPECT_EQ(line, "next");
  EXPECT_EQ(lines.line_number(), 2);
  EXPECT_EQ(lines.next(line), TextLines::Read::end_of_file);
}

TEST(TextLines, NulBytesMakeTheInputNoTextAndItIsRefusedAtOnce) {
  // Sixty-four megabytes of NUL bytes, as /dev/zero gives them: refused at the first piece.
  fixtures::MadeStream zeros('\0', 64u << 20);
  std::istream input(&zeros);
  TextLines lines(input, "zeros", 1024);
  std::string line;
  EXPECT_EQ(lines.next(line), TextLines::Read::failed);
  EXPECT_LE(zeros.handed_out(), 2 * TextLines::kPieceLength);
  EXPECT_EQ(lines.line_number(), 0);
  EXPECT_EQ(lines.failure(), "not a text file (it holds a NUL byte)");
  EXPECT_EQ(lines.failure_place("input"), " input zeros, line 1: not a text file (it holds a NUL byte)");
}

TEST(TextLines, BadInputsAndWhatTheReaderMakesOfThem) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;  // read before the failure or the end
    std::string failure;             // empty: the input ends normally
  };
  const std::string not_text = "not a text file (it holds a NUL byte)";
  const Case cases[] = {
      {"a NUL byte on the first line", std::string("abc\0def\n", 8), {}, not_text},
      {"a NUL byte on the second line", "good\nba" + std::string(1, '\0') + "d\nmore\n", {"good"}, not_text},
      {"a NUL byte in the part of a long line that is cut off",
       std::string(5000, 'x') + std::string(1, '\0') + "\n",
       {},
       not_text},
      {"a NUL byte as the whole last line", std::string("a\n\0", 3), {"a"}, not_text},
      {"control characters and high bytes are text", "a\x01\x7f\xff b\n", {"a\x01\x7f\xff b"}, ""},
      {"a file without any line end", std::string(100, 'q'), {std::string(80, 'q')}, ""},
      {"nothing at all", "", {}, ""},
  };
  for (const Case& c : cases) {
    const TextFileOnDisk file(c.text);
    TextLines lines(file.path(), 80);
    TextLines::Read last{};
    EXPECT_EQ(all_lines(lines, last), c.lines) << c.what;
    EXPECT_EQ(last, c.failure.empty() ? TextLines::Read::end_of_file : TextLines::Read::failed) << c.what;
    EXPECT_EQ(lines.failure(), c.failure) << c.what;
    if (c.failure.empty()) continue;
    EXPECT_EQ(lines.failure_place("file"),
              " file " + file.path() + ", line " + std::to_string(c.lines.size() + 1) + ": " + c.failure)
        << c.what;
    std::string line;  // a failure stays
    EXPECT_EQ(lines.next(line), TextLines::Read::failed) << c.what;
  }
}

TEST(TextLines, AFileOfNulBytesLikeDevZeroIsRefusedAfterOnePiece) {
  const TextFileOnDisk file("");
  fixtures::write_nul_file(file.path(), std::uintmax_t{1} << 30);  // a gigabyte, sparse
  TextLines lines(file.path(), 1024);
  ASSERT_TRUE(lines.is_open());
  std::string line;
  EXPECT_EQ(lines.next(line), TextLines::Read::failed);
  EXPECT_EQ(lines.failure(), "not a text file (it holds a NUL byte)");
}

TEST(TextLines, NamesTheSystemCannotLookUpDoNotOpenAndDoNotThrow) {
  const TextFileOnDisk file("");
  const std::string loop = file.path() + "-loop";
  fixtures::make_link_to_itself(loop);
  const std::string folder = std::filesystem::temp_directory_path().string();
  for (const std::string& path :
       {loop, fixtures::overlong_name(folder), fixtures::overlong_name(folder, 5000)}) {
    TextLines lines(path, 80);
    EXPECT_FALSE(lines.is_open()) << path;
    EXPECT_EQ(lines.failure(), "the file cannot be opened") << path;
  }
  std::filesystem::remove(loop);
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
