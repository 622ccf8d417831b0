// The values an image header gives, in the texts hdrtime and hdrreads print.
#include "common/image_header.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A folder of this test's own, removed with everything in it.
class Folder {
 public:
  // The process id in the name keeps two runs of this test at once from sharing a folder.
  Folder() : path_(fs::temp_directory_path() / ("image_header_" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  // The error_code overload keeps a failed removal from throwing in the destructor.
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the path is handed back.
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }

 private:
  fs::path path_;
};

// A binary header of `size` bytes whose words 420 and 423 hold the given values, little-endian.
std::string header_bytes(std::int32_t time_ms, std::int32_t reads, std::size_t size = 4096) {
  std::string bytes(size, '\0');
  // Bytes go low byte first, and writing stops at the end of the buffer, so a header cut to 100
  // bytes gets neither value.
  const auto put = [&](std::size_t offset, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (std::size_t k = 0; k < 4 && offset + k < size; ++k)
      bytes[offset + k] = static_cast<char>(u >> (8 * k));
  };
  // Words count from 1: word 420 starts at byte 419 x 4 = 1676 and word 423 at 422 x 4 = 1688.
  put(1676, time_ms);
  put(1688, reads);
  return bytes;
}

TEST(ImageHeader, ValuesAsTheHeaderToolsPrintThemOrWhyThereAreNone) {
  const Folder folder;
  const struct {
    std::string name, bytes, seconds, reads, problem;
  } cases[] = {
      {"image.img", header_bytes(2500, 3), "      2.5000", "3", ""},
      {"long.img", header_bytes(30000, 2) + std::string(1000, '\x7f'), "     30.0000", "2", ""},
      {"short.img", header_bytes(2500, 3, 100), "", "", "it is shorter than its 4096-byte header"},
      {"packed.pck", "\nCCP4 packed image V2, X: 1024, Y: 1024\n" + std::string(5000, '\x11'), "", "",
       "a CCP4 packed image keeps no exposure time or read count"},
  };
  for (const auto& c : cases) {
    const common::HeaderValues values = common::read_header_values(folder.write(c.name, c.bytes));
    EXPECT_EQ(values.exposure_time, c.seconds) << c.name;
    EXPECT_EQ(values.read_count, c.reads) << c.name;
    EXPECT_EQ(values.problem, c.problem) << c.name;
    EXPECT_EQ(values.detector_description, "") << "a binary header names no detector";
  }
  EXPECT_EQ(common::read_header_values(folder.path("absent.img")).problem,
            "it is not found or does not read");
  EXPECT_EQ(common::read_header_values(folder.path("")).problem, "it is not found or does not read");
}

}  // namespace
