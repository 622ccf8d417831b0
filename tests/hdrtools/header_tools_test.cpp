// The header tools on headers written byte by byte, as the detector stores them.
#include "hdrtools/header_tools.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <sstream>
#include <vector>

#include "common/detector_frames.hpp"
#include "tests/fixtures/hostile_inputs.hpp"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  std::string out, err;
  int status;
};

ToolRun run_tool(hdrtools::HeaderValue which, std::vector<std::string> args) {
  std::vector<const char*> argv{"tool"};
  for (auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = hdrtools::run_header_tool(which, static_cast<int>(argv.size()), argv.data(), out, err);
  return {out.str(), err.str(), status};
}

// A file of `size` bytes whose words 420 and 423 hold the given values, little-endian.
fs::path header_file(const std::string& name, std::int32_t time_ms, std::int32_t reads, size_t size = 4096) {
  std::vector<unsigned char> bytes(size, 0);
  auto put = [&](size_t offset, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (size_t k = 0; k < 4 && offset + k < size; ++k) bytes[offset + k] = static_cast<unsigned char>(u >> (8 * k));
  };
  put(1676, time_ms);
  put(1688, reads);
  const fs::path path = fs::temp_directory_path() / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(HeaderTools, PrintTheExposureInSecondsAndTheReadCount) {
  const auto path = header_file("hdr_ok.img", 2500, -1);
  auto time = run_tool(hdrtools::HeaderValue::exposure_time, {path.string()});
  EXPECT_EQ(time.out, "      2.5000\n");
  EXPECT_EQ(time.status, 0);
  auto reads = run_tool(hdrtools::HeaderValue::read_count, {path.string()});
  EXPECT_EQ(reads.out, " -1\n");
  EXPECT_EQ(reads.status, 0);
  fs::remove(path);
}

TEST(HeaderTools, ReadOnlyTheFirst4096BytesOfALongerImage) {
  const auto path = header_file("hdr_long.img", 123456, 2, 4096 + 1000);
  EXPECT_EQ(run_tool(hdrtools::HeaderValue::exposure_time, {path.string()}).out, "    123.4560\n");
  EXPECT_EQ(run_tool(hdrtools::HeaderValue::read_count, {path.string()}).out, " 2\n");
  fs::remove(path);
}

TEST(HeaderTools, EveryFailurePrintsOneLineAndEndsWithStatusZero) {
  const auto short_file = header_file("hdr_short.img", 2500, 1, 4095);
  auto truncated = run_tool(hdrtools::HeaderValue::exposure_time, {short_file.string()});
  EXPECT_EQ(truncated.out, "");
  EXPECT_NE(truncated.err.find(short_file.string()), std::string::npos);
  EXPECT_EQ(truncated.status, 0);
  fs::remove(short_file);

  auto missing = run_tool(hdrtools::HeaderValue::read_count, {"/nonexistent/image.img"});
  EXPECT_EQ(missing.out, " ERROR: file not found or unreadable\n");
  EXPECT_EQ(missing.status, 0);

  auto no_argument = run_tool(hdrtools::HeaderValue::exposure_time, {});
  EXPECT_EQ(no_argument.out, " ERROR: file not found or unreadable\n");
  EXPECT_NE(no_argument.err.find("argument 1"), std::string::npos);
  EXPECT_EQ(no_argument.status, 0);

  auto too_long = run_tool(hdrtools::HeaderValue::exposure_time, {std::string(201, 'a')});
  EXPECT_EQ(too_long.out, " ERROR: file not found or unreadable\n");
  EXPECT_NE(too_long.err.find("200 characters"), std::string::npos);
}

// Names that are no image file: each prints the tools' cannot-open line, and nothing on the
// diagnostic stream claims the file was read and found short. Status 0 on every path.
TEST(HeaderTools, AFolderOrALinkToItselfIsAFileThatCannotBeRead) {
  const fs::path folder = fs::temp_directory_path() / "hdr_folder";
  fs::create_directories(folder);
  const fs::path loop = fs::temp_directory_path() / "hdr_loop.img";
  fixtures::make_link_to_itself(loop.string());
  const std::string overlong = fixtures::overlong_name(fs::temp_directory_path().string(), 180);
  for (const std::string& path : {folder.string(), loop.string(), overlong}) {
    for (auto which : {hdrtools::HeaderValue::exposure_time, hdrtools::HeaderValue::read_count}) {
      const auto r = run_tool(which, {path});
      EXPECT_EQ(r.out, " ERROR: file not found or unreadable\n") << path;
      EXPECT_EQ(r.err, "") << path;
      EXPECT_EQ(r.status, 0) << path;
    }
  }
  fs::remove(folder);
  fs::remove(loop);
}

TEST(HeaderTools, AnInputWithoutEndIsReadOnlyForItsHeader) {
  // /dev/zero: a header of zeros, as the device gives it; the tool stops after 4096 bytes.
  EXPECT_EQ(run_tool(hdrtools::HeaderValue::exposure_time, {"/dev/zero"}).out, "      0.0000\n");
  EXPECT_EQ(run_tool(hdrtools::HeaderValue::read_count, {"/dev/zero"}).out, " 0\n");
}

TEST(HeaderTools, ProgramsRunAsCommands) {
  const auto path = header_file("hdr_cmd.img", 500, 3);
  const std::string cmd = std::string(HDRREADS_BIN) + " " + path.string();
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[64] = {};
  ASSERT_NE(fgets(buf, sizeof buf, pipe), nullptr);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_STREQ(buf, " 3\n");
  fs::remove(path);
}

// A CBF image or an Eiger master file is known by its first bytes: the exposure time of its
// header in the same (f12.4) line, and one read, as a photon-counting detector reads a frame.
TEST(HeaderTools, CbfAndHdf5ImagesGiveTheirHeadersExposureTimeAndOneRead) {
  for (const auto& [name, line] : {std::pair{"thau_3_2_0003.cbf", "      0.0190\n"},
                                   {"l-cyst_01_00001.cbf", "      0.0964\n"}}) {
    const std::string path = (fs::path(REAL_DATA_DIR) / "pilatus-cbf" / name).string();
    if (!fs::exists(path)) GTEST_SKIP() << "real Pilatus CBF not found: " << path;
    const auto time = run_tool(hdrtools::HeaderValue::exposure_time, {path});
    EXPECT_EQ(time.out, line);
    EXPECT_EQ(time.err, "");
    EXPECT_EQ(run_tool(hdrtools::HeaderValue::read_count, {path}).out, " 1\n");
  }
  const fs::path dir = fs::temp_directory_path() / "hdr_frames";
  fs::create_directories(dir);
  common::DetectorFrame frame;
  frame.fast = 4;
  frame.slow = 3;
  frame.values.assign(12, 5);
  frame.exposure_time = 2.5;
  const std::string master = (dir / "f_master.h5").string();
  ASSERT_TRUE(common::write_eiger_frame(master, (dir / "f_data_000001.h5").string(), frame, {}, 1.0, 100.0, 0.075,
                                        false));
  EXPECT_EQ(run_tool(hdrtools::HeaderValue::exposure_time, {master}).out, "      2.5000\n");
  EXPECT_EQ(run_tool(hdrtools::HeaderValue::read_count, {master}).out, " 1\n");
  // A CBF whose header gives no exposure time, and one cut inside its header: a diagnostic
  // that names the file, nothing on standard output, status 0 as on every path.
  frame.exposure_time.reset();
  const std::string cbf = (dir / "f.cbf").string();
  ASSERT_TRUE(common::write_cbf_frame(cbf, frame, 1.0, 100.0, 0.172));
  std::ifstream in(cbf, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The writer puts "Exposure_time 0 s" for a frame without one; take the line out.
  const auto at = text.find("# Exposure_time");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, text.find('\n', at) + 1 - at);
  std::ofstream(cbf, std::ios::binary | std::ios::trunc) << text;
  const std::string cut = (dir / "cut.cbf").string();
  std::ofstream(cut, std::ios::binary) << text.substr(0, 120);
  for (const std::string& path : {cbf, cut}) {
    const auto r = run_tool(hdrtools::HeaderValue::exposure_time, {path});
    EXPECT_EQ(r.out, "") << path;
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 0);
  }
  fs::remove_all(dir);
}

}  // namespace
