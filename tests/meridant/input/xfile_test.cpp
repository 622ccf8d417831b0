// Reading x-files: matrix, oscillation line, trailer keywords, folding, and every fault's message.
#include "meridant/input/xfile.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "common/run_stop.hpp"
#include "tests/fixtures/hostile_inputs.hpp"
#include "tests/meridant/run_helpers.hpp"
#include "tests/meridant/xfile_fixture.hpp"

namespace {

using meridant_test::GeneratedXFile;
using meridant_test::ScratchDir;

// Collects everything one read leaves behind: the filled x-file record, the settings as the read
// changed them, each printed line, and the stop's lines if the read ended in a RunStop.
struct ReadResult {
  meridant::XFileData xfile{};
  meridant::KeywordSettings settings{};
  std::vector<std::string> lines;
  std::vector<std::string> stop;  // the stop's lines, when the read stopped
};

// Writes the generated x-file text into the scratch folder as test.x and reads it with the given
// keyword settings; a stop is caught and kept in the result rather than failing the test, so
// callers check stop.empty() themselves.
ReadResult read_generated(const ScratchDir& dir, const GeneratedXFile& gen,
                          meridant::KeywordSettings settings = {}) {
  ReadResult r;
  r.settings = settings;
  // The path returned by write is what read_xfile opens and what its messages quote, so expected
  // messages are built from dir.path() / "test.x".
  r.settings.xfile_name[0].assign(dir.write("test.x", meridant_test::xfile_text(gen)));
  std::ostringstream out;
  try {
    meridant::read_xfile(1, r.settings, r.xfile, out);
  } catch (const common::RunStop& s) {
    r.stop = s.lines;
  }
  // Splitting with getline drops each line end, and a final blank line shows up as an empty
  // string, which is why expected_tail ends with "".
  std::istringstream lines(out.str());
  for (std::string l; std::getline(lines, l);) r.lines.push_back(l);
  return r;
}

// Values not set here (oscillation 0 to 1, wavelength 1, cell, distance 100, film rotation 90)
// come from GeneratedXFile's defaults, and the orientation matrix is checked against the one the
// fixture computes from the same generator.
TEST(ReadXFile, TakesTheMatrixOscillationAndTrailerValues) {
  ScratchDir dir;
  GeneratedXFile gen;
  gen.cassette = {-2.82, -0.5, 0.77};
  gen.beam = {40.021, 42.64};
  gen.y_scale = -0.99945;
  const ReadResult r = read_generated(dir, gen);
  ASSERT_TRUE(r.stop.empty());
  const auto m = meridant_test::orientation_matrix(gen);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.xfile.orientation(i, j), m[i][j], 1e-9);
  EXPECT_FLOAT_EQ(r.xfile.oscillation_start_deg, 0.0f);
  EXPECT_FLOAT_EQ(r.xfile.oscillation_end_deg, 1.0f);
  EXPECT_FLOAT_EQ(r.xfile.wavelength, 1.0f);
  EXPECT_FLOAT_EQ(r.xfile.missetting_deg[2], 30.0f);
  EXPECT_EQ(r.xfile.spindle_axis, (meridant::AxisTriple{0, 0, 1}));
  EXPECT_EQ(r.xfile.vertical_axis, (meridant::AxisTriple{1, 0, 0}));
  EXPECT_FLOAT_EQ(r.xfile.cell.b, 70.0f);
  EXPECT_FLOAT_EQ(r.xfile.cassette_rot_deg[0], -2.82f);
  EXPECT_FLOAT_EQ(r.xfile.distance_mm, 100.0f);
  EXPECT_FLOAT_EQ(r.xfile.x_beam_mm, 40.021f);
  EXPECT_FLOAT_EQ(r.xfile.y_beam_mm, 42.64f);
  EXPECT_FLOAT_EQ(r.xfile.y_scale, -0.99945f);
  EXPECT_FLOAT_EQ(r.xfile.film_rotation_deg, 90.0f);
  // Without a RESOLUTION command the x-file's limits are taken.
  EXPECT_FLOAT_EQ(r.settings.resolution_low, 50.0f);
  EXPECT_FLOAT_EQ(r.settings.resolution_high, 2.0f);
  const std::vector<std::string> expected_tail = {
      "test crystal",
      "oscillation start    0.00 end    1.00",
      "wavelength 1.00000",
      "resolution limits   50.0   2.00",
      "spindle axis   0   0   1 vertical axis   1   0   0",
      "unit cell   60.000   70.000   80.000   90.000   90.000   90.000",
      "crystal rotx   30.000 roty  -20.000 rotz   10.000",
      "cassette rotx   -2.82 roty   -0.50 rotz    0.77",
      "distance  100.00",
      "x beam   40.021 y beam   42.640",
      "film rotation   90.000",
      "End of list of parameters extracted from the denzo x-file.",
      ""};
  // The first printed line names the file being read, so the echo holds one line more than
  // expected_tail, and that line is checked on its own with the full path.
  ASSERT_EQ(r.lines.size(), expected_tail.size() + 1);
  EXPECT_EQ(r.lines[0], "Start reading x-file " + (dir.path() / "test.x").string());
  EXPECT_EQ(std::vector<std::string>(r.lines.begin() + 1, r.lines.end()), expected_tail);
}

// Only the start decides the shift and the end moves with it: -10 to -8 becomes 350 to 352 and 400
// to 402 becomes 40 to 42, while starts of -360, 360, 720.5 and 10 are kept as written.
TEST(ReadXFile, OscillationStartsAreFoldedIntoTheFirstTurn) {
  ScratchDir dir;
  struct Case {
    double start, end, folded_start, folded_end;
  } cases[] = {{-10, -8, 350, 352},      {400, 402, 40, 42},   {720.5, 721.5, 720.5, 721.5},
               {-360, -358, -360, -358}, {360, 361, 360, 361}, {10, 12, 10, 12}};
  for (const auto& c : cases) {
    GeneratedXFile gen;
    gen.osc_start = c.start;
    gen.osc_end = c.end;
    const ReadResult r = read_generated(dir, gen);
    EXPECT_FLOAT_EQ(r.xfile.oscillation_start_deg, static_cast<float>(c.folded_start)) << c.start;
    EXPECT_FLOAT_EQ(r.xfile.oscillation_end_deg, static_cast<float>(c.folded_end)) << c.start;
    // The range is the unfolded end minus start, e.g. -8 - (-10) = 2, which also equals the folded
    // 352 - 350 because both ends moved together.
    EXPECT_FLOAT_EQ(r.xfile.oscillation_range_deg, static_cast<float>(c.end - c.start)) << c.start;
  }
}

// With the short oscillation line the three missetting angles are not on that line; distinct
// values on each axis show they are taken, in order, from the following line.
TEST(ReadXFile, AFourNumberOscillationLineTakesTheAnglesFromTheNextLine) {
  ScratchDir dir;
  GeneratedXFile gen;
  gen.short_oscillation_line = true;
  gen.missetting = {1.5, -2.5, 3.5};
  const ReadResult r = read_generated(dir, gen);
  ASSERT_TRUE(r.stop.empty());
  EXPECT_FLOAT_EQ(r.xfile.missetting_deg[0], 1.5f);
  EXPECT_FLOAT_EQ(r.xfile.missetting_deg[1], -2.5f);
  EXPECT_FLOAT_EQ(r.xfile.missetting_deg[2], 3.5f);
}

TEST(ReadXFile, AnOscillationLineOfAnotherLengthStops) {
  ScratchDir dir;
  std::string text = meridant_test::xfile_text(GeneratedXFile{});
  // The default oscillation line is found by its known tail; rfind of the newline before it gives
  // the line's first character, and the whole line up to its own newline is replaced.
  const size_t at = text.find("0.3000 0 1 0-1-1-1");
  // Cut the line after the fifth number: start, end, unused, wavelength, A1.
  const size_t line_start = text.rfind('\n', at) + 1;
  // Five numbers fit neither the four-number form nor the full line, so the read must stop with
  // the generic message for the opening lines.
  text.replace(line_start, text.find('\n', at) - line_start, "  0.0  1.0  1000.0  1.0  10.0");
  meridant::KeywordSettings s{};
  s.xfile_name[0].assign(dir.write("five.x", text));
  meridant::XFileData x{};
  std::ostringstream out;
  try {
    meridant::read_xfile(1, s, x, out);
    FAIL() << "no stop";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.lines,
              (std::vector<std::string>{"ERROR: Problems reading the first few lines of the denzo x-file.",
                                        "PROGRAM STOPS."}));
  }
}

// Keyword limits equal to the x-file's 50 and 2 print no overrule notice; raising only the high
// limit to 2.5 prints the notice, then the limits line echoing 50.0 and 2.50, and the keyword
// value stays in the settings.
TEST(ReadXFile, AKeywordResolutionOverrulesOnlyWhenItDiffers) {
  ScratchDir dir;
  meridant::KeywordSettings same{};
  same.resolution_low = 50.0f;
  same.resolution_high = 2.0f;
  const ReadResult r_same = read_generated(dir, GeneratedXFile{}, same);
  EXPECT_EQ(std::count(r_same.lines.begin(), r_same.lines.end(),
                       "The RESOLUTION LIMITS are overruled by the main input"),
            0);
  meridant::KeywordSettings other = same;
  other.resolution_high = 2.5f;
  const ReadResult r_other = read_generated(dir, GeneratedXFile{}, other);
  const auto at = std::find(r_other.lines.begin(), r_other.lines.end(),
                            "The RESOLUTION LIMITS are overruled by the main input");
  ASSERT_NE(at, r_other.lines.end());
  EXPECT_EQ(*(at + 1), "resolution limits   50.0   2.50");
  EXPECT_FLOAT_EQ(r_other.settings.resolution_high, 2.5f);
}

// The record from a full read is passed in again, so any field the sparse file lacks would keep
// its old value unless the reader resets it; the cassette, film rotation, y scale and crystal
// angles must come back as 0, 0, 1 and 0.
TEST(ReadXFile, EveryPassStartsFromDefinedValues) {
  ScratchDir dir;
  GeneratedXFile full;
  full.cassette = {1.0, 2.0, 3.0};
  full.film_rotation = -90.0;
  full.y_scale = 0.5;
  ReadResult first = read_generated(dir, full);
  ASSERT_FLOAT_EQ(first.xfile.cassette_rot_deg[2], 3.0f);
  GeneratedXFile sparse;
  sparse.omit = {"CASSETTE", "FILM", "Y", "CRYSTAL"};
  // The same record is read again, as the second orientation pass does.
  first.settings.xfile_name[0].assign(dir.write("sparse.x", meridant_test::xfile_text(sparse)));
  std::ostringstream out;
  meridant::read_xfile(1, first.settings, first.xfile, out);
  EXPECT_EQ(first.xfile.cassette_rot_deg, (meridant::Vector3{0.0f, 0.0f, 0.0f}));
  EXPECT_FLOAT_EQ(first.xfile.film_rotation_deg, 0.0f);
  EXPECT_FLOAT_EQ(first.xfile.y_scale, 1.0f);
  EXPECT_EQ(first.xfile.crystal_rot_deg, (meridant::Vector3{0.0f, 0.0f, 0.0f}));
}

// These three trailer lines have no default, so leaving any one out stops the run with a message
// naming the file and the missing keyword.
TEST(ReadXFile, TrailerLinesWithoutADefaultStopTheRunByName) {
  ScratchDir dir;
  for (const char* key : {"SPINDLE", "UNIT", "DISTANCE"}) {
    GeneratedXFile gen;
    gen.omit = {key};
    const ReadResult r = read_generated(dir, gen);
    ASSERT_EQ(r.stop.size(), 2u) << key;
    EXPECT_EQ(r.stop[0],
              "ERROR: The denzo x-file " + (dir.path() / "test.x").string() + " has no " + key + " line.");
    EXPECT_EQ(r.stop[1], "PROGRAM STOPS.");
  }
}

// With detector_format 7 and no X BEAM line, the beam position falls back to 127.5 and 100 mm, and
// exactly one printed line reports the missing line while the read goes on.
TEST(ReadXFile, WithoutABeamLineTheBeamHitsTheDetectorCentre) {
  ScratchDir dir;
  GeneratedXFile gen;
  gen.omit = {"X"};
  meridant::KeywordSettings fuji{};
  fuji.detector_format = 7;
  const ReadResult r = read_generated(dir, gen, fuji);
  ASSERT_TRUE(r.stop.empty());
  EXPECT_FLOAT_EQ(r.xfile.x_beam_mm, 127.5f);
  EXPECT_FLOAT_EQ(r.xfile.y_beam_mm, 100.0f);
  EXPECT_EQ(
      std::count_if(r.lines.begin(), r.lines.end(),
                    [](const std::string& l) { return l.find("has no X BEAM line") != std::string::npos; }),
      1);
}

// Without a RESOLUTION line and with no keyword limits the read stops; keyword limits of 40 and 3
// make the same file readable.
TEST(ReadXFile, NoUsableResolutionLimitsStop) {
  ScratchDir dir;
  GeneratedXFile gen;
  gen.omit = {"RESOLUTION"};
  const ReadResult r = read_generated(dir, gen);
  ASSERT_EQ(r.stop.size(), 2u);
  EXPECT_NE(r.stop[0].find("No usable resolution limits"), std::string::npos);
  meridant::KeywordSettings given{};
  given.resolution_low = 40.0f;
  given.resolution_high = 3.0f;
  EXPECT_TRUE(read_generated(dir, gen, given).stop.empty());
  // With the x-file's own limits present, keyword limits of 40 and 0 still stop the run, so a zero
  // high limit from the keywords is not replaced by the file's 2.
  given.resolution_high = 0.0f;
  EXPECT_EQ(read_generated(dir, GeneratedXFile{}, given).stop.size(), 2u);
}

// Cutting the text before the line starting " 999  10  10", keeping only a title, or giving an
// empty file all end the run with the same end-of-file message.
TEST(ReadXFile, FaultsOfTheFileEndTheRunWithAMessageNamingIt) {
  ScratchDir dir;
  const std::string good = meridant_test::xfile_text(GeneratedXFile{});
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {good.substr(0, good.find(" 999  10  10")), "ERROR: Unexpected end of the denzo x-file."},
      {"title only\n", "ERROR: Unexpected end of the denzo x-file."},
      {"", "ERROR: Unexpected end of the denzo x-file."},
  };
  for (const auto& c : cases) {
    meridant::KeywordSettings s{};
    s.xfile_name[0].assign(dir.write("bad.x", c.text));
    meridant::XFileData x{};
    std::ostringstream out;
    try {
      meridant::read_xfile(1, s, x, out);
      ADD_FAILURE() << "no stop";
    } catch (const common::RunStop& stop) {
      EXPECT_EQ(stop.lines, (std::vector<std::string>{c.message, "PROGRAM STOPS."}));
    }
  }
  // A matrix element that is not a number names the file, the line and the word.
  GeneratedXFile known_matrix;
  // A known first matrix element guarantees that "0.012345678" is in the text, so exactly those 11
  // characters can be replaced by the unreadable word.
  known_matrix.use_override = true;
  known_matrix.matrix_override = {{{0.012345678, 0, 0}, {0, 0.01, 0}, {0, 0, 0.01}}};
  std::string bad_number = meridant_test::xfile_text(known_matrix);
  bad_number.replace(bad_number.find("0.012345678"), 11, "0.5x0000");
  // Running the whole program prints the stop as one line ending in "PROGRAM STOPS.", followed
  // only by the end banner, so the message is the second line from the end.
  const auto r =
      meridant_test::run_meridant_on("XFILE " + dir.write("word.x", bad_number) + "\nSPACE GROUP P1\n");
  EXPECT_EQ(r.lines[r.lines.size() - 2], "ERROR: x-file " + (dir.path() / "word.x").string() +
                                             ", line 2: the word \"0.5x0000\" can not be read as a number. "
                                             "PROGRAM STOPS.");
  EXPECT_EQ(r.last(), meridant_test::kEndBanner);
}

// A folder opens as a stream on Linux and reads as empty; named as the x-file it is a file
// that cannot be opened, not an x-file that ends before its first line.
TEST(ReadXFile, AMissingFileAndAFolderCanNotBeOpened) {
  ScratchDir dir;
  for (const std::string& name : {std::string("/nonexistent/none.x"), dir.path().string()}) {
    const auto r = meridant_test::run_meridant_on("XFILE " + name + "\nSPACE GROUP P1\n");
    ASSERT_GE(r.lines.size(), 3u) << name;
    EXPECT_EQ(r.lines[r.lines.size() - 3], "Start reading x-file " + name);
    EXPECT_EQ(r.lines[r.lines.size() - 2],
              "ERROR: The denzo x-file " + name + " can not be opened. PROGRAM STOPS.");
    EXPECT_EQ(r.last(), meridant_test::kEndBanner);
    // A stop on an unopenable file still ends the program with status 0.
    EXPECT_EQ(r.status, 0);
  }
}

// Inputs that are no x-file: NUL bytes (as /dev/zero holds) stop the run naming the file and
// line; ten megabytes without a line end are a title and nothing more; a link to itself is
// a file that cannot be opened. Every stop ends with the end banner.
TEST(ReadXFile, InputsThatAreNoXFileStopTheRunNamingTheFile) {
  ScratchDir dir;
  const std::string zeros = (dir.path() / "zeros.x").string();
  // 64 MiB of NUL bytes (64 shifted left by 20) and a 10 MiB line without a line end test reading
  // of large inputs that are not text.
  fixtures::write_nul_file(zeros, std::uintmax_t{64} << 20);
  const std::string endless = (dir.path() / "endless.x").string();
  fixtures::write_line_without_end(endless, 10u << 20);
  std::string text = meridant_test::xfile_text(GeneratedXFile{});
  const std::size_t trailer = text.find(" 999  10  10");
  // The character after the newline that ends the " 999  10  10" line, which is the first
  // character of the first trailer line, becomes a NUL byte.
  text[trailer + text.substr(trailer).find('\n') + 1] = '\0';  // the first trailer line
  const std::string binary = dir.write("binary.x", text);
  const int binary_line =
      static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(trailer), '\n')) + 2;
  const std::string loop = (dir.path() / "loop.x").string();
  fixtures::make_link_to_itself(loop);
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> stop;
  };
  const Case cases[] = {
      {"NUL bytes",
       zeros,
       {"ERROR: x-file " + zeros + ", line 1: not a text file (it holds a NUL byte). PROGRAM STOPS."}},
      {"a NUL byte in the trailer",
       binary,
       {"ERROR: x-file " + binary + ", line " + std::to_string(binary_line) +
        ": not a text file (it holds a NUL byte). PROGRAM STOPS."}},
      {"ten megabytes without a line end",
       endless,
       {"ERROR: Unexpected end of the denzo x-file.", "PROGRAM STOPS."}},
      {"a link to itself", loop, {"ERROR: The denzo x-file " + loop + " can not be opened. PROGRAM STOPS."}},
  };
  for (const Case& c : cases) {
    const auto r = meridant_test::run_meridant_on("XFILE " + c.name + "\nSPACE GROUP P1\n");
    EXPECT_EQ(r.status, 0) << c.what;
    ASSERT_GE(r.lines.size(), c.stop.size() + 1) << c.what;
    // The expected stop lines are compared with the lines just before the last one, since the
    // program's last line is always the end banner.
    EXPECT_EQ(
        std::vector<std::string>(r.lines.end() - 1 - static_cast<long>(c.stop.size()), r.lines.end() - 1),
        c.stop)
        << c.what;
    EXPECT_EQ(r.last(), meridant_test::kEndBanner) << c.what;
  }
}

// Angles of 10, 10 and 150 degrees cannot close a cell because 150 exceeds 10 plus 10, and the
// fixed matrix keeps the matrix out of the outcome.
TEST(ReadXFile, AnImpossibleCellStops) {
  ScratchDir dir;
  GeneratedXFile gen;
  gen.use_override = true;  // the matrix does not matter here
  gen.matrix_override = {{{0.01, 0, 0}, {0, 0.01, 0}, {0, 0, 0.01}}};
  gen.cell = {50, 50, 50, 10, 10, 150};
  const ReadResult r = read_generated(dir, gen);
  ASSERT_EQ(r.stop.size(), 2u);
  EXPECT_NE(r.stop[0].find("is not a possible cell"), std::string::npos);
}

// Every value the x-file echo prints has DENZO's own field; one beyond it is no x-file's value
// and ends the run naming it, before anything of the crystal is printed.
TEST(ReadXFile, ValuesBeyondTheirFieldsStop) {
  const struct {
    const char* what;
    void (*change)(GeneratedXFile&);
  } cases[] = {
      {"distance", [](GeneratedXFile& g) { g.distance = 1.0e5; }},
      {"x beam", [](GeneratedXFile& g) { g.beam = {1.0e5, 100.0}; }},
      {"film rotation", [](GeneratedXFile& g) { g.film_rotation = 4294967296.0; }},
      {"cassette roty", [](GeneratedXFile& g) { g.cassette = {0.0, 12345.0, 0.0}; }},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    GeneratedXFile gen;
    c.change(gen);
    const ReadResult r = read_generated(dir, gen);
    ASSERT_EQ(r.stop.size(), 2u) << c.what;
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // "ERROR: The ", the value's name and a blank.
    EXPECT_EQ(r.stop[0].rfind(std::string("ERROR: The ") + c.what + " ", 0), 0u) << r.stop[0];
    EXPECT_NE(r.stop[0].find("test.x is beyond any x-file's field."), std::string::npos) << r.stop[0];
    EXPECT_EQ(r.stop[1], "PROGRAM STOPS.");
    // No printed line may contain "distance ", which shows the check runs before the crystal echo,
    // whose distance line would otherwise appear.
    for (const auto& line : r.lines) EXPECT_EQ(line.find("distance "), std::string::npos) << c.what;
  }
  ScratchDir dir;
  GeneratedXFile widest;
  widest.distance = 9999.99;  // the widest F7.2 holds
  // The largest distance that fits the field is read without a stop, which bounds the check from
  // below.
  EXPECT_TRUE(read_generated(dir, widest).stop.empty());
}

}  // namespace
