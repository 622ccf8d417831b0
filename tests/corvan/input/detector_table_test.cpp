// Detector table: reading-order codes and the lookup with its messages.
#include "corvan/input/detector_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvan/run/run_driver.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/fixtures/hostile_inputs.hpp"

namespace {

using run_test::ScratchFolder;
using run_test::stop_of;

// The table runs in code order, so pairs[i] must give i + 1; for instance {"CB", "CD"} sits at
// index 3 and gives 4, and {"AD", "AB"} at index 7 gives 8, as the later table tests expect.
TEST(ReadingOrder, EightCornerPairsAndNothingElse) {
  const char* pairs[8][2] = {{"DC", "DA"}, {"DA", "DC"}, {"CD", "CB"}, {"CB", "CD"},
                             {"BC", "BA"}, {"BA", "BC"}, {"AB", "AD"}, {"AD", "AB"}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(corvan::reading_order_code(pairs[i][0], pairs[i][1]), i + 1);
  // Zero is the refusal: corner letters must be upper case, the two words may not repeat, and a
  // pair outside the eight ({"AB", "DA"}) is refused too.
  EXPECT_EQ(corvan::reading_order_code("dc", "da"), 0);
  EXPECT_EQ(corvan::reading_order_code("DC", "DC"), 0);
  EXPECT_EQ(corvan::reading_order_code("AB", "DA"), 0);
}

const char* const kHeader = "detector constants\nname kind diameter pixel ...\n\n----\n";

// A complete row: every constant different, so that a field read from the wrong word shows.
std::string row(const std::string& name, const std::string& corners = "DC DA", const std::string& sep = " ") {
  // The row has 17 words: name, kind, then diameter (word 3), pixel size (4), width (5), height
  // (6), read time (7), time constant (8), noise, dark rate, read offset, relative error (squared
  // when read), image format (13), the two corner words, byte swap and rate mode (17).
  return name + sep + "ccd" + sep + "188.5" + sep + "0.0816" + sep + "2304" + sep + "2048" + sep + "9.25" +
         sep + "0.5" + sep + "1.5" + sep + "0.02" + sep + "10.5" + sep + "0.05" + sep + "512" + sep +
         corners + sep + "1" + sep + "1.0\n";
}

// Names run other0, other1 and so on, so they never match "q4" or "target"; n fillers put the
// wanted row at position n + 1.
std::string filler_rows(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += row("other" + std::to_string(i));
  return text;
}

corvan::DetectorConstants read_table(const std::string& path, const std::string& name) {
  return corvan::read_detector_table(path, name);
}

TEST(DetectorTable, MatchedRowFillsEveryConstant) {
  ScratchFolder folder;
  const auto table = folder.write("detector-inf.dat", kHeader + filler_rows(3) + row("q4") + "end\n");
  const auto e = read_table(table, "q4");
  EXPECT_FLOAT_EQ(e.detector_diameter, 188.5f);
  EXPECT_FLOAT_EQ(e.pixel_size, 0.0816f);
  EXPECT_EQ(e.pixels_x, 2304);
  EXPECT_EQ(e.pixels_y, 2048);
  EXPECT_FLOAT_EQ(e.read_time_per_read, 9.25f);
  EXPECT_FLOAT_EQ(e.time_parameter, 0.5f);
  EXPECT_FLOAT_EQ(e.noise_factor, 1.5f);
  EXPECT_FLOAT_EQ(e.dark_rate, 0.02f);
  EXPECT_FLOAT_EQ(e.read_offset_per_read, 10.5f);
  EXPECT_FLOAT_EQ(e.relative_error_squared, 0.0025f);  // 0.05 squared
  EXPECT_EQ(e.image_format, "512");
  EXPECT_EQ(e.reading_order, 1);
  EXPECT_EQ(e.byte_swap, 1);
  EXPECT_FLOAT_EQ(e.rate_mode, 1.0f);
}

// With 99 fillers the target is row 100 and is found; with 100 it is row 101, past the search, and
// the result is the same as an absent name.
TEST(DetectorTable, RowsAreSearchedUpToTheHundredth) {
  ScratchFolder folder;
  const auto at_100 = folder.write("a", kHeader + filler_rows(99) + row("target"));
  EXPECT_EQ(read_table(at_100, "target").pixels_x, 2304);

  const auto at_101 = folder.write("b", kHeader + filler_rows(100) + row("target"));
  const auto stop = stop_of([&] { read_table(at_101, "target"); });
  EXPECT_EQ(stop.exit_status, 1);
  EXPECT_EQ(stop.lines, std::vector<std::string>{" *** unknown detector type ***"});
}

// The 18-character name only matches the 15-character row if it is cut; reading order 4, from "CB
// CD", shows that this row was the one read.
TEST(DetectorTable, LongCommandLineNameIsCutToFifteenCharacters) {
  ScratchFolder folder;
  const auto table = folder.write("t", kHeader + row("ABCDEFGHIJKLMNO", "CB CD"));
  const corvan::CommandLine command_line{{"corvan", table, "ABCDEFGHIJKLMNOPQR"}};
  const corvan::DetectorConstants e = corvan::read_detector_description(command_line);
  EXPECT_EQ(e.reading_order, 4);
}

TEST(DetectorTable, TabsSeparateWordsLikeBlanks) {
  ScratchFolder folder;
  const auto table = folder.write("t", kHeader + row("q4", "AD\tAB", "\t"));
  const auto e = read_table(table, "q4");
  EXPECT_EQ(e.pixels_y, 2048);
  EXPECT_EQ(e.reading_order, 8);
}

TEST(DetectorTable, ImageFormatZeroIsAcceptedHere) {
  ScratchFolder folder;
  std::string r = row("q4");
  // The blank on each side keeps the match to the image-format word; 5 characters replace " 512 "
  // exactly.
  r.replace(r.find(" 512 "), 5, " 0 ");
  EXPECT_EQ(read_table(folder.write("t", kHeader + r), "q4").image_format, "0");
}

// When names_the_file is set, a second stop line must contain the table's path; otherwise only the
// first line is expected.
struct FailureCase {
  const char* what;
  std::string table;
  std::string first_line;
  bool names_the_file;
};

TEST(DetectorTable, EachFaultHasItsMessageAndStatusOne) {
  std::string short_row = row("q4");
  // The erase starts at the last " 1.0", so it drops both the rate-mode word and the line end,
  // leaving 16 words; the line end is then put back.
  short_row.erase(short_row.rfind(" 1.0"));
  short_row += "\n";
  std::string letters = row("q4");
  // The new word has the same length, 6 characters with its blanks, so the row's layout is
  // unchanged apart from the letter.
  letters.replace(letters.find(" 2304 "), 6, " 23x4 ");
  std::string real_pixels = row("q4");
  real_pixels.replace(real_pixels.find(" 2304 "), 6, " 2304.0 ");
  std::string long_number = row("q4");
  // The new word is 39 characters long, over the 32 a number word may hold.
  long_number.replace(long_number.find(" 9.25 "), 6, " 9.250000000000000000000000000000000000 ");

  // An empty line or a 16-character first word stops the search as a read error, while an "end"
  // row or the end of the file stops it as an unknown type.
  const FailureCase cases[] = {
      {"lower-case corners", kHeader + row("q4", "dc da"), " *** unknown detector reading order ***", false},
      {"empty row before the match", kHeader + row("x") + "\n" + row("q4"),
       "  ERROR IN reading detector-inf.dat", true},
      {"first word too long", kHeader + row("abcdefghijklmnop") + row("q4"),
       "  ERROR IN reading detector-inf.dat", true},
      {"letters in a number", kHeader + letters, "  ERROR IN reading detector-inf.dat", true},
      {"real in an integer word", kHeader + real_pixels, "  ERROR IN reading detector-inf.dat", true},
      {"number word over 32 characters", kHeader + long_number, "  ERROR IN reading detector-inf.dat", true},
      {"corner code of three letters", kHeader + row("q4", "DCA DA"), "  ERROR IN reading detector-inf.dat",
       true},
      {"end row", kHeader + row("x") + "end\n" + row("q4"), " *** unknown detector type ***", false},
      {"end of file", kHeader + row("x"), " *** unknown detector type ***", false},
      {"file shorter than its header", "one\ntwo\n", " *** unknown detector type ***", false},
  };
  ScratchFolder folder;
  for (const auto& c : cases) {
    const auto table = folder.write("t", c.table);
    const auto stop = stop_of([&] { read_table(table, "q4"); });
    EXPECT_EQ(stop.exit_status, 1) << c.what;
    EXPECT_EQ(stop.stream, common::Stream::standard_error) << c.what;
    ASSERT_FALSE(stop.lines.empty()) << c.what;
    EXPECT_EQ(stop.lines[0], c.first_line) << c.what;
    EXPECT_EQ(stop.lines.size(), c.names_the_file ? 2u : 1u) << c.what;
    if (c.names_the_file) {
      EXPECT_NE(stop.lines[1].find(table), std::string::npos) << c.what;
    }
  }

  const auto short_table = folder.write("short", kHeader + short_row);
  const auto stop = stop_of([&] { read_table(short_table, "q4"); });
  EXPECT_EQ(stop.exit_status, 1);
  ASSERT_EQ(stop.lines.size(), 1u);
  EXPECT_EQ(stop.lines[0],
            " *** detector table " + short_table + ", line 5 (detector q4): 16 words, 17 expected");
}

// The row of row() with word n replaced.
std::string row_with_word(int n, const std::string& word) {
  std::string r = row("q4");
  std::size_t begin = 0;
  // Each pass moves past one blank, so for n = 3 the start skips "q4 " and "ccd " and lands on
  // "188.5", which is then replaced up to the next blank.
  for (int i = 1; i < n; ++i) begin = r.find(' ', begin) + 1;
  r.replace(begin, r.find(' ', begin) - begin, word);
  return r;
}

TEST(DetectorTable, ConstantsWithoutPhysicalSenseAreRefusedNamingFileLineAndWord) {
  struct Case {
    int word;
    std::string value;
    std::string what;
  };
  const Case cases[] = {
      {3, "0", "(detector diameter): 0 is not positive"},
      {3, "-188.5", "(detector diameter): -188.5 is not positive"},
      {4, "0.0", "(pixel size): 0.0 is not positive"},
      {5, "0", "(image width): 0 is not positive"},
      {5, "-2304", "(image width): -2304 is not positive"},
      {6, "0", "(image height): 0 is not positive"},
      {7, "-9.25", "(read time): -9.25 is negative"},
      {8, "-0.5", "(time constant): -0.5 is negative"},
  };
  ScratchFolder folder;
  for (const auto& c : cases) {
    const auto table = folder.write("t", kHeader + filler_rows(2) + row_with_word(c.word, c.value));
    const auto stop = stop_of([&] { read_table(table, "q4"); });
    EXPECT_EQ(stop.exit_status, 1) << c.what;
    EXPECT_EQ(stop.stream, common::Stream::standard_error) << c.what;
    EXPECT_EQ(stop.lines, (std::vector<std::string>{"  ERROR IN reading detector-inf.dat",
                                                    " detector table " + table + ", line 7 word " +
                                                        std::to_string(c.word) + " " + c.what}))
        << c.what;
  }
  // The edges of sense are accepted: no read time, no time constant.
  const auto edges = folder.write("e", kHeader + row_with_word(7, "0"));
  // The limits are not the same for every word: sizes (words 3 to 6) must be positive, but read
  // time and time constant (7 and 8) only must not be negative, so 0 passes here.
  EXPECT_EQ(read_table(edges, "q4").read_time_per_read, 0.0f);
  const auto no_constant = folder.write("c", kHeader + row_with_word(8, "0"));
  EXPECT_EQ(read_table(no_constant, "q4").time_parameter, 0.0f);
}

TEST(DetectorTable, MissingTableOrFolderCannotBeOpened) {
  ScratchFolder folder;
  // folder.path("") is the scratch folder itself, a path that exists but cannot be read as a
  // table, and it gets the same two lines as a missing file.
  for (const std::string& path : {folder.path("absent"), folder.path("")}) {
    const auto stop = stop_of([&] { read_table(path, "q4"); });
    EXPECT_EQ(stop.exit_status, 1);
    ASSERT_EQ(stop.lines.size(), 2u);
    EXPECT_EQ(stop.lines[0], "  ERROR IN OPENING - detector-inf.dat");
    EXPECT_EQ(stop.lines[1], " detector table " + path);
  }
}

// Inputs that are no detector table at all: each ends the run with the table's own message
// and a line naming the file (and the line that could not be read), status 1.
TEST(DetectorTable, InputsThatAreNoTableEndTheRunNamingTheFile) {
  ScratchFolder folder;
  const auto [zeros, endless, loop, overlong] = fixtures::hostile_files(folder.path(""), "", "");
  // Passing the length, 10, keeps the NUL inside the literal; without it the string would end at
  // "ccd".
  const std::string binary_row = folder.write("binary-row", kHeader + std::string("q4 ccd\0 1\n", 10));
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"NUL bytes, as /dev/zero holds",
       zeros,
       {"  ERROR IN OPENING - detector-inf.dat",
        " detector table " + zeros + ", line 1: not a text file (it holds a NUL byte)"}},
      {"a NUL byte on a table row",
       binary_row,
       {"  ERROR IN OPENING - detector-inf.dat",
        " detector table " + binary_row + ", line 5: not a text file (it holds a NUL byte)"}},
      {"ten megabytes without a line end: one line, no table rows",
       endless,
       {" *** unknown detector type ***"}},
      {"a link to itself", loop, {"  ERROR IN OPENING - detector-inf.dat", " detector table " + loop}},
      {"a name of 300 characters",
       overlong,
       {"  ERROR IN OPENING - detector-inf.dat", " detector table " + overlong}},
  };
  for (const Case& c : cases) {
    const auto stop = stop_of([&] { read_table(c.path, "q4"); });
    EXPECT_EQ(stop.exit_status, 1) << c.what;
    EXPECT_EQ(stop.lines, c.lines) << c.what;
  }
}

TEST(DetectorTable, ALongLineIsCutAndTheRowsAfterItAreRead) {
  ScratchFolder folder;
  // A ten-megabyte comment line among the header lines, and a row that goes on past the
  // line length: its first 1024 characters hold the 17 words.
  std::string matched = row("q4");
  // Dropping the line end lets the 5000 filler characters continue the same line, which then runs
  // past the line length.
  matched.pop_back();  // its line end
  // 10u << 20 is 10,485,760 dashes on the second line; the header still has four lines, so the row
  // after "----" is read as a table row.
  const std::string table =
      folder.write("detector-inf.dat", "title\n" + std::string(10u << 20, '-') + "\n\n----\n" + matched +
                                           " " + std::string(5000, 'x') + "\nend\n");
  const auto e = read_table(table, "q4");
  // Rate mode is word 17, the last, so reading it shows the whole row was read before the cut; the
  // "end" row then stops the search.
  EXPECT_EQ(e.pixels_x, 2304);
  EXPECT_EQ(e.rate_mode, 1.0f);
}

}  // namespace
