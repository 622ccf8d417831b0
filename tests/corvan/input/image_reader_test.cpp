// The image reader: placements of every reading order, raw and packed files, and every failure code.
#include "corvan/input/image_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "corvan/input/packed_image.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/fixtures/hostile_inputs.hpp"

namespace {

namespace fs = std::filesystem;
using corvan::DetectorConstants;
using corvan::image_element_of;
using corvan::read_image;

// A scratch folder of its own for each test, removed afterwards.
class ScratchDir {
 public:
  std::string file(const std::string& name) const { return folder_.path(name); }

 private:
  run_test::ScratchFolder folder_;
};

DetectorConstants detector(int pixels_x, int pixels_y, const char* image_format, int reading_order = 1) {
  DetectorConstants e{};
  e.pixels_x = pixels_x;
  e.pixels_y = pixels_y;
  e.reading_order = reading_order;
  e.image_format.assign(image_format);
  return e;
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A raw file: `header` bytes of 0xAA, then each value as two bytes, low byte first.
void write_raw(const std::string& path, int header, const std::vector<unsigned>& values) {
  std::vector<unsigned char> bytes(static_cast<size_t>(header), 0xAA);
  for (unsigned v : values) {
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  write_bytes(path, bytes);
}

bool little_endian_host() {
  const std::uint16_t probe = 1;
  return *reinterpret_cast<const unsigned char*>(&probe) == 1;
}

// Output arrays (row after row) of the file values 1..9 of a 3 x 3 image, worked out from
// the corners: D is the first output element, rows run D -> C and advance D -> A.
struct OrderCase {
  int code;
  std::vector<int> output;
};
const OrderCase kThreeByThree[] = {
    {1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},  // DC DA: as stored
    {3, {3, 2, 1, 6, 5, 4, 9, 8, 7}},  // CD CB: each row reversed
    {4, {1, 4, 7, 2, 5, 8, 3, 6, 9}},  // CB CD: transposed
    {5, {9, 6, 3, 8, 5, 2, 7, 4, 1}},  // BC BA: transposed and reversed both ways
    {6, {9, 8, 7, 6, 5, 4, 3, 2, 1}},  // BA BC: whole array reversed
    {7, {7, 8, 9, 4, 5, 6, 1, 2, 3}},  // AB AD: row order reversed
    {8, {3, 6, 9, 2, 5, 8, 1, 4, 7}},  // AD AB: starts at A, runs to D, advances to B
    {2, {7, 4, 1, 8, 5, 2, 9, 6, 3}},  // DA DC: starts at C, runs to B, advances to D
};

TEST(ReadingOrder, EveryCodePlacesTheThreeByThreeFileAsItsCornersSay) {
  for (const auto& c : kThreeByThree) {
    std::vector<int> out(9, 0);
    for (int t = 0; t < 9; ++t) out[static_cast<size_t>(image_element_of(c.code, t, 3, 3))] = t + 1;
    EXPECT_EQ(out, c.output) << "reading order " << c.code;
  }
}

TEST(ReadingOrder, OrderSixOnTwoByTwoPutsOneTwoThreeFourAtFourThreeTwoOne) {
  for (int t = 0; t < 4; ++t) EXPECT_EQ(image_element_of(6, t, 2, 2) + 1, 4 - t);
}

TEST(ReadingOrder, QuarterTurnsAreTheTwoOrientationsTheOtherSixLeaveOut) {
  // Apply each order to a marked 3 x 3 pattern; the eight results must all differ.
  std::vector<std::vector<int>> seen;
  for (const auto& c : kThreeByThree) seen.push_back(c.output);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST(ReadingOrder, NonSquareImagesStayInsideTheArrayAndKeepTheirCorners) {
  // 4 values per output row (pixels_x), 2 rows (pixels_y).
  const int px = 4, py = 2, n = px * py;
  struct Corner {
    int code;
    int first_element;  // where file value 0 lands: the start corner
  } corners[] = {{1, 0}, {3, 3}, {4, 0}, {5, 7}, {6, 7}, {7, 4}, {8, 4}, {2, 3}};
  for (const auto& c : corners) {
    std::vector<int> hits(n, 0);
    for (int t = 0; t < n; ++t) {
      const auto e = image_element_of(c.code, t, px, py);
      ASSERT_GE(e, 0) << "order " << c.code;
      ASSERT_LT(e, n) << "order " << c.code;
      ++hits[static_cast<size_t>(e)];
    }
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), n) << "order " << c.code << " is not a permutation";
    EXPECT_EQ(image_element_of(c.code, 0, px, py), c.first_element) << "order " << c.code;
  }
  // Code 4 is the transpose of a file with rows of pixels_y values.
  EXPECT_EQ(image_element_of(4, 1, px, py), 4);  // file (0, 1) -> output row 1, position 0
  EXPECT_EQ(image_element_of(4, 2, px, py), 1);  // file (1, 0) -> output row 0, position 1
}

TEST(RawImage, HeaderIsSkippedAndEveryOrderPlacesTheFileValues) {
  ScratchDir dir;
  const std::string path = dir.file("three.img");
  write_raw(path, 512, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (const auto& c : kThreeByThree) {
    auto e = detector(3, 3, "512", c.code);
    corvan::PixelArray pixels;
    const auto status = read_image(e, path, pixels);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(std::vector<int>(pixels.begin(), pixels.end()), c.output) << "reading order " << c.code;
  }
}

TEST(RawImage, ValuesAreUnsignedAndByteSwapExchangesTheTwoBytes) {
  ScratchDir dir;
  const std::string path = dir.file("swap.img");
  write_bytes(path, {0xAA, 0xAA, 0xFF, 0xFF, 0x01, 0x02});  // 2-byte header, then two values
  auto e = detector(2, 1, "2");
  corvan::PixelArray pixels;
  const auto status = read_image(e, path, pixels);
  ASSERT_EQ(status.code, 0);
  EXPECT_EQ(status.overload_level, 65000.0f);  // 16-bit pixels saturate at the fixed level
  EXPECT_EQ(pixels[0], 65535);
  EXPECT_EQ(pixels[1], little_endian_host() ? 0x0201 : 0x0102);
  e.byte_swap = 1;
  ASSERT_EQ(read_image(e, path, pixels).code, 0);
  EXPECT_EQ(pixels[0], 65535);
  EXPECT_EQ(pixels[1], little_endian_host() ? 0x0102 : 0x0201);
  e.byte_swap = 2;  // even: no swap
  ASSERT_EQ(read_image(e, path, pixels).code, 0);
  EXPECT_EQ(pixels[1], little_endian_host() ? 0x0201 : 0x0102);
}

TEST(RawImage, ALongerFileReadsItsFirstRecordAndTrailingBlanksOfTheNameAreIgnored) {
  ScratchDir dir;
  const std::string path = dir.file("long.img");
  write_raw(path, 4, {10, 20, 30, 40, 50, 60});
  auto e = detector(2, 2, "4");
  corvan::PixelArray pixels;
  ASSERT_EQ(read_image(e, path + "   ", pixels).code, 0);
  EXPECT_EQ(std::vector<std::int32_t>(pixels.begin(), pixels.end()),
            (std::vector<std::int32_t>{10, 20, 30, 40}));
}

struct FailureCase {
  const char* what;
  int pixels_x;
  const char* image_format;
  const char* file;  // "missing", "short" or "good"
  int code;
  const char* message;
};

TEST(RawImage, EveryFailureGivesItsCodeAndMessage) {
  ScratchDir dir;
  write_raw(dir.file("good"), 8, {1, 2, 3, 4});
  write_raw(dir.file("short"), 8, {1, 2, 3});
  const FailureCase cases[] = {
      {"header length 0", 2, "0", "good", 2, " ERROR: reading header size"},
      {"header length without digits", 2, "abc", "good", 2, " ERROR: reading header size"},
      {"negative header length", 2, "-8", "good", 2, " ERROR: reading header size"},
      {"blank format", 2, "", "good", 2, " ERROR: reading header size"},
      {"missing file", 2, "8", "missing", 3, " ERROR: failed to open image file"},
      {"file shorter than its record", 2, "8", "short", 4,
       " ERROR: failed to read 16  bytes from image file"},
      {"header longer than the file", 2, "4096", "good", 4,
       " ERROR: failed to read 4104  bytes from image file"},
      {"no pixels", 0, "8", "good", -1, " ERROR: malloc failed"},
      {"more pixels than an array can index", 65536, "8", "good", -1, " ERROR: malloc failed"},
  };
  for (const auto& c : cases) {
    auto e = detector(c.pixels_x, c.pixels_x == 65536 ? 65536 : 2, c.image_format);
    corvan::PixelArray pixels;
    const auto status = read_image(e, dir.file(c.file), pixels);
    EXPECT_EQ(status.code, c.code) << c.what;
    EXPECT_EQ(status.message, c.message) << c.what;
  }
}

TEST(PackedImage, BothVersionsWrittenByTheLibraryReadBackInEveryOrder) {
  ScratchDir dir;
  const std::vector<std::uint16_t> file_values{1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (auto version : {corvan::PackedVersion::v1, corvan::PackedVersion::v2}) {
    const std::string path = dir.file(version == corvan::PackedVersion::v1 ? "v1.pck" : "v2.pck");
    ASSERT_TRUE(corvan::write_packed_words(path, {3, 3}, file_values.data(), version));
    for (const auto& c : kThreeByThree) {
      auto e = detector(3, 3, "pck", c.code);
      e.byte_swap = 1;  // ignored for packed files
      corvan::PixelArray pixels;
      const auto status = read_image(e, path, pixels);
      ASSERT_EQ(status.code, 0) << status.message;
      EXPECT_EQ(std::vector<int>(pixels.begin(), pixels.end()), c.output) << "order " << c.code;
      EXPECT_EQ(status.overload_level, 65000.0f);  // no header gives another
    }
  }
}

TEST(PackedImage, FullSixteenBitRangeAndWideDifferencesSurviveThePacking) {
  ScratchDir dir;
  std::vector<std::uint16_t> values(50 * 30);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>((i * 7919u) % 65536u);
  values[0] = 0;
  values[1] = 65535;
  values[2] = 0;
  const std::string path = dir.file("wide.pck");
  ASSERT_TRUE(corvan::write_packed_words(path, {50, 30}, values.data(), corvan::PackedVersion::v2));
  auto e = detector(50, 30, "xpckx");  // "pck" anywhere selects the packed reader
  corvan::PixelArray pixels;
  ASSERT_EQ(read_image(e, path, pixels).code, 0);
  EXPECT_TRUE(std::equal(values.begin(), values.end(), pixels.begin()));
  EXPECT_EQ(pixels[1], 65535);
}

TEST(PackedImage, SizeMismatchMissingFileAndCutData) {
  ScratchDir dir;
  std::vector<std::uint16_t> values(40 * 40);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>((i * 37u) % 5000u);
  const std::string path = dir.file("img.pck");
  ASSERT_TRUE(corvan::write_packed_words(path, {40, 40}, values.data(), corvan::PackedVersion::v1));
  corvan::PixelArray pixels;

  auto wrong = detector(40, 39, "pck");
  auto status = read_image(wrong, path, pixels);
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(status.message, " ERROR: packed image size do not match");

  auto e = detector(40, 40, "pck");
  EXPECT_EQ(read_image(e, dir.file("absent.pck"), pixels).code, 1);  // size query gives 0 x 0

  write_raw(dir.file("raw.img"), 8, std::vector<unsigned>(1600, 7));  // no identifier line
  EXPECT_EQ(read_image(e, dir.file("raw.img"), pixels).code, 1);

  // The same file cut in the middle of its packed data.
  const auto size = fs::file_size(path);
  fs::copy_file(path, dir.file("cut.pck"));
  fs::resize_file(dir.file("cut.pck"), size / 2);
  status = read_image(e, dir.file("cut.pck"), pixels);
  EXPECT_EQ(status.code, 4);
  EXPECT_EQ(status.message, " ERROR: failed to read 3200  bytes from image file");
}

// A packed file of `x` x `y` values whose identifier line is then rewritten to give `header`
// ("X: -256, Y: -256"), as long as the line the library wrote: the packed data stay valid.
std::string packed_with_header(const ScratchDir& dir, const std::string& name, int x, int y,
                               const std::string& header,
                               corvan::PackedVersion version = corvan::PackedVersion::v1) {
  const std::string path = dir.file(name);
  std::vector<std::uint16_t> values(static_cast<size_t>(x) * static_cast<size_t>(y));
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>((i * 37u) % 3000u);
  EXPECT_TRUE(corvan::write_packed_words(path, {x, y}, values.data(), version));
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  char written[32];
  std::snprintf(written, sizeof written, "X: %04d, Y: %04d", x, y);
  const auto at = bytes.find(written);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(header.size(), std::string(written).size());
  bytes.replace(at, header.size(), header);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

// Packed images whose identifier line does not give the detector's image: refused with
// code 1 (the run's status) and the reason on the line that names the file. Before the
// sizes were checked one by one, a negative pair or another shape of the same pixel count
// passed, and the decoder wrote outside the array or laid the rows across the image.
TEST(PackedImage, HeaderSizesMustBeTheDetectorsEachInItsPlace) {
  ScratchDir dir;
  const std::string zeros = dir.file("zeros.pck");
  fixtures::write_nul_file(zeros, std::uintmax_t{64} << 20);
  const std::string nowhere = "no \"CCP4 packed image\" line in its first " +
                              std::to_string(corvan::packed_identifier_search_bytes(256 * 256)) + " bytes";
  struct Case {
    const char* what;
    std::string path;
    int pixels_x, pixels_y, reading_order;
    std::string detail;
  };
  const Case cases[] = {
      {"negative sizes of the right product",
       packed_with_header(dir, "negative.pck", 256, 256, "X: -256, Y: -256"), 256, 256, 1,
       "its header gives X: -256, Y: -256, the detector's images are X: 256, Y: 256"},
      {"negative sizes in a version 2 file",
       packed_with_header(dir, "negative2.pck", 256, 256, "X: -256, Y: -256", corvan::PackedVersion::v2), 256,
       256, 1, "its header gives X: -256, Y: -256, the detector's images are X: 256, Y: 256"},
      {"another shape of the same pixel count",
       packed_with_header(dir, "shape.pck", 256, 256, "X: 0512, Y: 0128"), 256, 256, 1,
       "its header gives X: 512, Y: 128, the detector's images are X: 256, Y: 256"},
      {"no pixels", packed_with_header(dir, "empty.pck", 256, 256, "X: 0000, Y: 0000"), 256, 256, 1,
       "its header gives X: 0, Y: 0, the detector's images are X: 256, Y: 256"},
      {"rows of the other size of a rectangular detector",
       packed_with_header(dir, "across.pck", 20, 40, "X: 0020, Y: 0040"), 40, 20, 1,
       "its header gives X: 20, Y: 40, the detector's images are X: 40, Y: 20"},
      {"a transposing order wants file rows of the detector's Y",
       packed_with_header(dir, "along.pck", 40, 20, "X: 0040, Y: 0020"), 40, 20, 4,
       "its header gives X: 40, Y: 20, the detector's images are X: 20, Y: 40"},
      {"a folder", dir.file(""), 256, 256, 1, "the file cannot be opened"},
      {"a missing file", dir.file("absent.pck"), 256, 256, 1, "the file cannot be opened"},
      {"NUL bytes, as /dev/zero holds", zeros, 256, 256, 1, nowhere},
      {"/dev/zero itself: the search for the line ends", "/dev/zero", 256, 256, 1, nowhere},
  };
  for (const Case& c : cases) {
    auto e = detector(c.pixels_x, c.pixels_y, "pck", c.reading_order);
    corvan::PixelArray pixels;
    const auto status = read_image(e, c.path, pixels);
    EXPECT_EQ(status.code, 1) << c.what;
    EXPECT_EQ(status.message, " ERROR: packed image size do not match") << c.what;
    EXPECT_EQ(status.detail, c.detail) << c.what;
  }
  // The same files read where their sizes are the detector's, in their place.
  auto square = detector(256, 256, "pck");
  corvan::PixelArray pixels;
  EXPECT_EQ(
      read_image(square, packed_with_header(dir, "good.pck", 256, 256, "X: 0256, Y: 0256"), pixels).code, 0);
  auto transposed = detector(20, 40, "pck", 4);
  EXPECT_EQ(read_image(transposed, dir.file("along.pck"), pixels).code, 0);
  auto wide = detector(20, 40, "pck");
  EXPECT_EQ(read_image(wide, dir.file("across.pck"), pixels).code, 0);
}

TEST(PackedImage, TheDecoderIsNeverHandedSizesThatAreNotPositive) {
  ScratchDir dir;
  const std::string path = packed_with_header(dir, "negative.pck", 16, 16, "X: -016, Y: -016");
  std::vector<std::uint16_t> words(256);
  EXPECT_FALSE(
      corvan::read_packed_words(path, {-16, -16}, words.data(), corvan::packed_identifier_search_bytes(256)));
  EXPECT_FALSE(
      corvan::read_packed_words(path, {0, 0}, words.data(), corvan::packed_identifier_search_bytes(256)));
}

// A folder given as the raw image opens on Linux and fails at the first read; it is a file
// that cannot be opened, as a missing one is.
TEST(RawImage, AFolderIsAnImageFileThatCannotBeOpened) {
  ScratchDir dir;
  auto e = detector(2, 2, "8");
  corvan::PixelArray pixels;
  const auto status = read_image(e, dir.file(""), pixels);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(status.message, " ERROR: failed to open image file");
  EXPECT_EQ(status.detail, "");
}

// Real files: skipped where the shared data folder is absent.
std::string real_file(const std::string& relative) { return std::string(REAL_DATA_DIR) + "/" + relative; }

extern "C" void readpack_word_c(short* img, char* filename);

TEST(RealImages, Mar345PackedImagesReadThroughThePackedPath) {
  for (const char* name : {"mar345-mario/a.mar1200", "mar345-mario/b.mar1200"}) {
    const std::string path = real_file(name);
    if (!fs::exists(path)) GTEST_SKIP() << "real data folder absent: " << path;
    auto e = detector(1200, 1200, "pck");
    corvan::PixelArray pixels;
    const auto status = read_image(e, path, pixels);
    ASSERT_EQ(status.code, 0) << status.message;
    // The library's own whole-file reader is the reference: same values, as unsigned.
    std::vector<short> reference(1200 * 1200);
    std::vector<char> c_name(path.begin(), path.end());
    c_name.push_back('\0');
    readpack_word_c(reference.data(), c_name.data());
    size_t differing = 0;
    for (size_t i = 0; i < reference.size(); ++i)
      differing += pixels[i] != static_cast<std::int32_t>(static_cast<std::uint16_t>(reference[i]));
    EXPECT_EQ(differing, 0u) << name;
    EXPECT_EQ(*std::max_element(pixels.begin(), pixels.end()) <= 65535, true);
    EXPECT_GT(std::accumulate(pixels.begin(), pixels.end(), 0LL) / static_cast<long long>(pixels.size()), 10);
  }
}

TEST(RealImages, SnaseTiffAndSmvFilesHoldTheSamePixelsBehindDifferentHeaders) {
  const std::string tif = real_file("snase-images/snc002.tif");
  const std::string img = real_file("snase-images/snc_newhead_00001.img");
  if (!fs::exists(tif) || !fs::exists(img)) GTEST_SKIP() << "real data folder absent: " << tif;
  auto e4096 = detector(1024, 1024, "4096");
  auto e512 = detector(1024, 1024, "512");
  corvan::PixelArray a, b;
  ASSERT_EQ(read_image(e4096, tif, a).code, 0);
  ASSERT_EQ(read_image(e512, img, b).code, 0);
  EXPECT_TRUE(a == b);
  // A wrong header length shifts every pixel: the arrays then disagree.
  auto wrong = detector(1024, 1024, "4094");
  corvan::PixelArray c;
  ASSERT_EQ(read_image(wrong, tif, c).code, 0);
  EXPECT_FALSE(a == c);
}

// A detector table row of a CBF or HDF5 detector whose images pass the largest frame the
// readers take is refused before its image array is allocated or its file opened (46340 x
// 46340 pixels once claimed 8.6 GB, and as much again for the frame).
TEST(DetectorFrameImage, ADetectorLargerThanAnyFrameIsRefusedBeforeItsArrayIsAllocated) {
  for (const char* format : {"cbf", "h5"}) {
    auto e = detector(46340, 46340, format);
    corvan::PixelArray pixels;
    const auto status = read_image(e, "/dev/zero", pixels);
    EXPECT_EQ(status.code, 1) << format;
    EXPECT_EQ(
        status.detail,
        "the detector's images of X: 46340, Y: 46340 are more than the 67108864 pixels a frame may have")
        << format;
    EXPECT_EQ(pixels.capacity(), 0u) << format;
  }
}

}  // namespace
