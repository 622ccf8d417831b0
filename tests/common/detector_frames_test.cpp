// CBF and Eiger HDF5 frames: real Pilatus files against their published figures, round trips, damaged files.
#include "common/detector_frames.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using common::DetectorFrame;
using common::FrameSize;

// A scratch folder of its own for each test, removed afterwards.
class Scratch {
 public:
  Scratch() {
    path_ = fs::temp_directory_path() / ("frames_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::vector<char> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The figures of the two real Pilatus files as their source lists them (decoded there by an
// independent byte-offset decoder and by fabio): sizes, gap (-1) and bad (-2) pixel counts,
// the sum and the largest of the other pixels, the header's exposure time and count cut-off.
struct RealCbf {
  const char* name;
  std::int64_t fast, slow;
  std::int64_t gaps, bad;
  std::int64_t sum;
  std::int32_t largest;
  double exposure_time;
  double count_cutoff;
};
const RealCbf kRealCbfs[] = {
    {"thau_3_2_0003.cbf", 2463, 2527, 526101, 625, 26688772, 1046527, 0.019, 115897},
    {"l-cyst_01_00001.cbf", 1475, 1679, 197365, 267, 55192, 252, 0.0964, 388705},
};

std::string real_file(const char* name) { return (fs::path(REAL_DATA_DIR) / "pilatus-cbf" / name).string(); }

TEST(CbfFrame, RealPilatusFilesGiveTheirPublishedFigures) {
  for (const RealCbf& c : kRealCbfs) {
    const std::string path = real_file(c.name);
    if (!fs::exists(path)) GTEST_SKIP() << "real Pilatus CBF not found: " << path;
    EXPECT_EQ(common::detector_file_kind(path), common::DetectorFileKind::cbf);
    DetectorFrame frame;
    const auto status = common::read_cbf_frame(path, FrameSize{c.fast, c.slow}, frame);
    ASSERT_TRUE(status) << c.name << ": " << status.problem;
    EXPECT_EQ(frame.fast, c.fast) << c.name;
    EXPECT_EQ(frame.slow, c.slow) << c.name;
    ASSERT_EQ(frame.values.size(), static_cast<size_t>(c.fast * c.slow));
    EXPECT_EQ(std::count(frame.values.begin(), frame.values.end(), -1), c.gaps) << c.name;
    EXPECT_EQ(std::count(frame.values.begin(), frame.values.end(), -2), c.bad) << c.name;
    EXPECT_EQ(std::count_if(frame.values.begin(), frame.values.end(), [](std::int32_t w) { return w < -2; }),
              0);
    std::int64_t sum = 0;
    for (std::int32_t w : frame.values) sum += std::max(w, 0);
    EXPECT_EQ(sum, c.sum) << c.name;
    EXPECT_EQ(*std::max_element(frame.values.begin(), frame.values.end()), c.largest) << c.name;
    ASSERT_TRUE(frame.exposure_time && frame.count_cutoff) << c.name;
    EXPECT_DOUBLE_EQ(*frame.exposure_time, c.exposure_time) << c.name;
    EXPECT_DOUBLE_EQ(*frame.count_cutoff, c.count_cutoff) << c.name;
    // The header alone: the same values without the pixels.
    DetectorFrame header;
    ASSERT_TRUE(common::read_cbf_frame(path, std::nullopt, header));
    EXPECT_TRUE(header.values.empty());
    EXPECT_DOUBLE_EQ(header.exposure_time.value_or(0), c.exposure_time);
  }
}

// A small frame with every kind of value a photon-counting detector writes.
DetectorFrame small_frame() {
  DetectorFrame f;
  f.fast = 7;
  f.slow = 5;
  f.values.resize(35);
  std::iota(f.values.begin(), f.values.end(), 0);
  f.values[3] = -1;           // module gap
  f.values[10] = -2;          // bad pixel
  f.values[20] = 1046527;     // beyond 16 bits
  f.values[21] = 2000000000;  // close to the top of the signed range
  f.exposure_time = 0.25;
  f.count_cutoff = 1048500;
  return f;
}

TEST(CbfFrame, WrittenFramesReadBackValueForValue) {
  const Scratch dir;
  const DetectorFrame f = small_frame();
  ASSERT_TRUE(common::write_cbf_frame(dir.file("f.cbf"), f, 1.0, 200.0, 0.172));
  EXPECT_EQ(common::detector_file_kind(dir.file("f.cbf")), common::DetectorFileKind::cbf);
  DetectorFrame back;
  ASSERT_TRUE(common::read_cbf_frame(dir.file("f.cbf"), FrameSize{7, 5}, back));
  EXPECT_EQ(back.fast, 7);
  EXPECT_EQ(back.slow, 5);
  EXPECT_EQ(back.values, f.values);
  EXPECT_DOUBLE_EQ(back.exposure_time.value_or(0), 0.25);
  EXPECT_DOUBLE_EQ(back.count_cutoff.value_or(0), 1048500);
}

TEST(EigerFrame, MasterAndDataFileReadBackWithTheMaskAndTheDetectorsMarks) {
  const Scratch dir;
  DetectorFrame f = small_frame();
  f.values[21] = 12345;  // the HDF5 form keeps unsigned counts; the mark is the type's top
  std::vector<std::uint8_t> mask(35, 0);
  mask[30] = 1;  // a pixel the detector's mask excludes
  for (bool compress : {false, true}) {
    if (compress && !common::bitshuffle_available()) continue;
    ASSERT_TRUE(common::write_eiger_frame(dir.file("m_master.h5"), dir.file("m_data_000001.h5"), f, mask, 1.0,
                                          200.0, 0.075, compress));
    EXPECT_EQ(common::detector_file_kind(dir.file("m_master.h5")), common::DetectorFileKind::hdf5);
    DetectorFrame back;
    const auto status = common::read_eiger_frame(dir.file("m_master.h5"), FrameSize{7, 5}, back);
    ASSERT_TRUE(status) << status.problem;
    std::vector<std::int32_t> expected = f.values;
    expected[10] = common::kNoMeasurement;  // -2 is written as the top of the range, like -1
    expected[30] = common::kNoMeasurement;
    EXPECT_EQ(back.fast, 7);
    EXPECT_EQ(back.slow, 5);
    EXPECT_EQ(back.values, expected) << "compressed " << compress;
    EXPECT_DOUBLE_EQ(back.exposure_time.value_or(0), 0.25);
    EXPECT_DOUBLE_EQ(back.count_cutoff.value_or(0), 1048500);
  }
}

TEST(EigerFrame, TheMasterFindsItsDataFileFromAnotherWorkingFolder) {
  const Scratch dir;
  ASSERT_TRUE(common::write_eiger_frame(dir.file("m_master.h5"), dir.file("m_data_000001.h5"), small_frame(),
                                        {}, 1.0, 200.0, 0.075, false));
  const fs::path here = fs::current_path();
  fs::current_path(fs::temp_directory_path());
  DetectorFrame back;
  const auto status = common::read_eiger_frame(dir.file("m_master.h5"), FrameSize{7, 5}, back);
  fs::current_path(here);
  EXPECT_TRUE(status) << status.problem;
}

TEST(DetectorFrames, DamagedFilesAreRefusedWithAReason) {
  const Scratch dir;
  DetectorFrame f;
  f.fast = 300;
  f.slow = 200;
  f.values.assign(60000, 7);
  f.values[5] = 70000;
  ASSERT_TRUE(common::write_cbf_frame(dir.file("good.cbf"), f, 1.0, 200.0, 0.172));
  ASSERT_TRUE(common::write_eiger_frame(dir.file("good_master.h5"), dir.file("good_data_000001.h5"), f, {},
                                        1.0, 200.0, 0.075, common::bitshuffle_available()));
  const std::vector<char> cbf = bytes_of(dir.file("good.cbf"));
  const std::vector<char> master = bytes_of(dir.file("good_master.h5"));
  const std::vector<char> data = bytes_of(dir.file("good_data_000001.h5"));
  // Cut in the middle of the array, cut in the header, a flipped byte inside the compressed
  // array (the digest no longer matches), only the identifying line.
  write_bytes(dir.file("cut.cbf"), {cbf.begin(), cbf.begin() + static_cast<long>(cbf.size() / 2)});
  write_bytes(dir.file("head.cbf"), {cbf.begin(), cbf.begin() + 200});
  std::vector<char> flipped = cbf;
  flipped[flipped.size() - 4095 - 100] ^= 0x55;
  write_bytes(dir.file("flipped.cbf"), flipped);
  write_bytes(dir.file("magic.cbf"), {'#', '#', '#', 'C', 'B', 'F', ':', '\n'});
  for (const char* name : {"cut.cbf", "head.cbf", "flipped.cbf", "magic.cbf"}) {
    DetectorFrame back;
    const auto status = common::read_cbf_frame(dir.file(name), FrameSize{300, 200}, back);
    EXPECT_FALSE(status) << name;
    EXPECT_FALSE(status.problem.empty()) << name;
  }
  // The master cut short, the data file cut short, the data file missing.
  write_bytes(dir.file("cut_master.h5"),
              {master.begin(), master.begin() + static_cast<long>(master.size() / 2)});
  write_bytes(dir.file("good_data_000001.h5"),
              {data.begin(), data.begin() + static_cast<long>(data.size() / 2)});
  for (const char* name : {"cut_master.h5", "good_master.h5"}) {
    DetectorFrame back;
    EXPECT_FALSE(common::read_eiger_frame(dir.file(name), FrameSize{300, 200}, back)) << name;
  }
  fs::remove(dir.file("good_data_000001.h5"));
  DetectorFrame back;
  const auto missing = common::read_eiger_frame(dir.file("good_master.h5"), FrameSize{300, 200}, back);
  EXPECT_NE(missing.problem.find("/entry/data/data_000001"), std::string::npos) << missing.problem;
  // A folder and a file that does not exist.
  EXPECT_EQ(common::read_cbf_frame(dir.file(""), FrameSize{300, 200}, back).problem,
            "the file cannot be opened");
  EXPECT_EQ(common::read_cbf_frame(dir.file("none.cbf"), FrameSize{300, 200}, back).problem,
            "the file cannot be opened");
  EXPECT_FALSE(common::read_eiger_frame(dir.file("none.h5"), FrameSize{300, 200}, back));
}

// Bytes overwritten inside a bitshuffle/LZ4 chunk: the plugin would read past the chunk on
// the sizes it finds there; the chunk is refused before it gets them.
TEST(EigerFrame, AnOverwrittenCompressedChunkIsRefusedNotDecoded) {
  if (!common::bitshuffle_available()) GTEST_SKIP() << "no bitshuffle plugin here";
  const Scratch dir;
  DetectorFrame f;
  f.fast = 512;
  f.slow = 256;
  f.values.resize(512 * 256);
  for (size_t i = 0; i < f.values.size(); ++i)
    f.values[i] = static_cast<std::int32_t>((i * 2654435761u) % 97);
  ASSERT_TRUE(common::write_eiger_frame(dir.file("z_master.h5"), dir.file("z_data_000001.h5"), f, {}, 1.0,
                                        200.0, 0.075, true));
  const std::vector<char> data = bytes_of(dir.file("z_data_000001.h5"));
  // Where the chunk lies: after the file's metadata, well before its end.
  for (const size_t at : {data.size() / 3, data.size() / 2, data.size() - 2000}) {
    for (const char fill : {'\xff', '\x00', '\x7f'}) {
      std::vector<char> damaged = data;
      std::fill(damaged.begin() + static_cast<long>(at), damaged.begin() + static_cast<long>(at) + 400, fill);
      write_bytes(dir.file("z_data_000001.h5"), damaged);
      DetectorFrame back;
      const auto status = common::read_eiger_frame(dir.file("z_master.h5"), FrameSize{512, 256}, back);
      EXPECT_FALSE(status) << "at " << at;
    }
  }
}

TEST(DetectorFrames, TheMissingPluginMessageNamesThePackage) {
  const std::string text = common::bitshuffle_missing_text();
  EXPECT_NE(text.find("bitshuffle"), std::string::npos);
  EXPECT_NE(text.find("32008"), std::string::npos);
  EXPECT_NE(text.find("install the Debian package bitshuffle"), std::string::npos);
}

// The bytes of `bytes` with each text of `changes` replaced by its new text, once.
std::vector<char> with_changes(std::vector<char> bytes,
                               const std::vector<std::pair<std::string, std::string>>& changes) {
  for (const auto& [from, to] : changes) {
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    EXPECT_NE(at, bytes.end()) << from;
    if (at == bytes.end()) continue;
    const auto offset = at - bytes.begin();
    bytes.erase(at, at + static_cast<long>(from.size()));
    bytes.insert(bytes.begin() + offset, to.begin(), to.end());
  }
  return bytes;
}

// A frame of `fast` x `slow` counts written as a CBF file, then given the header of another
// size: the MIME lines that declare the element count and the sizes are rewritten, the
// compressed stream, its byte count and its digest stay as written.
std::vector<char> cbf_declaring(const Scratch& dir, std::int64_t fast, std::int64_t slow,
                                const std::string& elements, const std::string& declared_fast,
                                const std::string& declared_slow) {
  DetectorFrame f;
  f.fast = fast;
  f.slow = slow;
  f.values.resize(static_cast<std::size_t>(fast * slow));
  for (std::size_t i = 0; i < f.values.size(); ++i) f.values[i] = static_cast<std::int32_t>(i % 251);
  EXPECT_TRUE(common::write_cbf_frame(dir.file("written.cbf"), f, 1.0, 200.0, 0.172));
  return with_changes(bytes_of(dir.file("written.cbf")),
                      {{"X-Binary-Number-of-Elements: " + std::to_string(fast * slow),
                        "X-Binary-Number-of-Elements: " + elements},
                       {"X-Binary-Size-Fastest-Dimension: " + std::to_string(fast),
                        "X-Binary-Size-Fastest-Dimension: " + declared_fast},
                       {"X-Binary-Size-Second-Dimension: " + std::to_string(slow),
                        "X-Binary-Size-Second-Dimension: " + declared_slow}});
}

// Files that are no frame of the detector's size: the library decodes a byte-offset stream
// whole, whatever count it is given, so a stream longer than its header says is refused after
// decoding into room for all of it (it once wrote past the pixel array); sizes other than the
// detector's are refused before anything is allocated for them (a 72 kB file once cost 1 GB,
// and 2^31 x 2^31 ended in an uncaught length_error).
TEST(CbfFrame, FilesThatAreNoFrameOfTheDetectorAreRefusedBeforeTheyCostAnything) {
  const Scratch dir;
  const FrameSize detector{64, 64};
  const struct {
    const char* what;
    std::vector<char> bytes;
    std::string problem;
  } cases[] = {
      {"ten rows more values than declared", cbf_declaring(dir, 64, 74, "4096", "64", "64"),
       "its image array holds 4736 values, its header declares 4096"},
      {"ten thousand more values than declared", cbf_declaring(dir, 64, 220, "4096", "64", "64"),
       "its image array holds 14080 values, its header declares 4096"},
      {"16384 x 16384 declared", cbf_declaring(dir, 64, 64, "268435456", "16384", "16384"),
       "its frame has 16384 x 16384 pixels, the detector's images are X: 64, Y: 64"},
      {"2^31 x 2^31 declared", cbf_declaring(dir, 64, 64, "4611686018427387904", "2147483648", "2147483648"),
       "its frame has 2147483648 x 2147483648 pixels, the detector's images are X: 64, Y: 64"},
      {"the rows of another detector", cbf_declaring(dir, 64, 64, "4096", "128", "32"),
       "its frame has 128 x 32 pixels, the detector's images are X: 64, Y: 64"},
  };
  for (const auto& c : cases) {
    write_bytes(dir.file("declared.cbf"), c.bytes);
    DetectorFrame back;
    EXPECT_EQ(common::read_cbf_frame(dir.file("declared.cbf"), detector, back).problem, c.problem) << c.what;
    EXPECT_TRUE(back.values.empty()) << c.what;
  }
  // The same stream, declared as it is, reads.
  write_bytes(dir.file("whole.cbf"), cbf_declaring(dir, 64, 74, "4736", "64", "74"));
  DetectorFrame back;
  ASSERT_TRUE(common::read_cbf_frame(dir.file("whole.cbf"), FrameSize{64, 74}, back));
  EXPECT_EQ(back.values.size(), 4736u);
  EXPECT_EQ(back.values[4735], 4735 % 251);
}

// Streams without end, where a CBF image is expected: /dev/zero is no CBF at its first
// bytes; a FIFO that goes on after the CBF identifier, and a file longer than any CBF file of
// the frame, end at the most bytes such a file can hold (a megabyte of text and 15 bytes,
// the longest code, per value). The reader once never returned from /dev/zero.
TEST(CbfFrame, StreamsWithoutEndEndAtOnce) {
  const Scratch dir;
  const FrameSize detector{64, 64};
  const std::string beyond = "it holds more than " + std::to_string((1 << 20) + 15 * 64 * 64) +
                             " bytes, more than a CBF file of its frame can (an endless stream?)";
  DetectorFrame back;
  EXPECT_EQ(common::read_cbf_frame("/dev/zero", detector, back).problem,
            "it does not read as CBF (it does not begin with ###CBF:)");
  // A file of a CBF identifier and a gigabyte of nothing (sparse: it takes no room).
  write_bytes(dir.file("long.cbf"), {'#', '#', '#', 'C', 'B', 'F', ':', '\n'});
  fs::resize_file(dir.file("long.cbf"), std::uintmax_t{1} << 30);
  EXPECT_EQ(common::read_cbf_frame(dir.file("long.cbf"), detector, back).problem, beyond);
  // A FIFO fed without end by a writer that stops when the reader has gone.
  const std::string fifo = dir.file("endless.cbf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&fifo] {
    const int out = ::open(fifo.c_str(), O_WRONLY);
    if (out < 0) return;
    const std::string head = "###CBF: VERSION 1.5\n";
    const std::string more = "# and so on\n";
    bool open = ::write(out, head.data(), head.size()) > 0;
    while (open) open = ::write(out, more.data(), more.size()) > 0;
    ::close(out);
  });
  EXPECT_EQ(common::read_cbf_frame(fifo, detector, back).problem, beyond);
  writer.join();
  std::signal(SIGPIPE, previous);
}

// An Eiger data set declaring 16384 x 16384 pixels in a file of one small chunk: the library
// would fill the absent chunks, 2 GB and many seconds; the sizes are refused first.
TEST(EigerFrame, ADataSetOfAnotherSizeIsRefusedBeforeItIsRead) {
  const Scratch dir;
  DetectorFrame f;
  f.fast = 300;
  f.slow = 200;
  f.values.assign(60000, 7);
  ASSERT_TRUE(common::write_eiger_frame(dir.file("big_master.h5"), dir.file("big_data_000001.h5"), f, {}, 1.0,
                                        200.0, 0.075, false));
  // The data set's sizes as the file stores them: frames, rows, values per row, 64 bits each.
  const auto sizes = [](std::uint64_t frames, std::uint64_t slow, std::uint64_t fast) {
    std::string bytes(24, '\0');
    for (const auto& [at, value] : {std::pair{0, frames}, std::pair{8, slow}, std::pair{16, fast}})
      std::memcpy(bytes.data() + at, &value, 8);
    return bytes;
  };
  std::vector<char> data = bytes_of(dir.file("big_data_000001.h5"));
  const std::string from = sizes(1, 200, 300), to = sizes(1, 16384, 16384);
  int changed = 0;
  for (auto at = std::search(data.begin(), data.end(), from.begin(), from.end()); at != data.end();
       at = std::search(at, data.end(), from.begin(), from.end())) {
    std::copy(to.begin(), to.end(), at);
    ++changed;
  }
  ASSERT_GT(changed, 0);
  write_bytes(dir.file("big_data_000001.h5"), data);
  DetectorFrame back;
  EXPECT_EQ(common::read_eiger_frame(dir.file("big_master.h5"), FrameSize{300, 200}, back).problem,
            "its frame has 16384 x 16384 pixels, the detector's images are X: 300, Y: 200");
  EXPECT_TRUE(back.values.empty());
}

}  // namespace
