// The CCP4 library's packed-image routines behind a small, safe interface.
#pragma once

#include <cstdint>
#include <string>

namespace corvan {

struct PackedImageSize {
  int x = 0;  // values per row
  int y = 0;  // rows
  bool operator==(const PackedImageSize&) const = default;
};

enum class PackedVersion { v1, v2 };

// How far into a file its "CCP4 packed image" line may stand: past whatever a detector writes
// before the packed data (a mar345 file puts there a 4096-byte header and 8 bytes for each
// overloaded pixel). A file without the line is given up after that many bytes, also one
// that has no end, such as /dev/zero.
constexpr std::int64_t kPackedPreambleBytes = 4096;
constexpr std::int64_t kPackedPreambleBytesPerPixel = 8;
constexpr std::int64_t packed_identifier_search_bytes(std::int64_t pixels) {
  return kPackedPreambleBytes + kPackedPreambleBytesPerPixel * pixels;
}

enum class PackedHeaderSearch { found, cannot_open, no_identifier };

// The file's "CCP4 packed image" line: its version and the dimensions it writes, as the
// file gives them (the "%04d" fields also read a sign: nothing here says they are sizes).
struct PackedHeader {
  PackedHeaderSearch search = PackedHeaderSearch::no_identifier;
  PackedVersion version = PackedVersion::v1;
  PackedImageSize size;
};

// Looks for the identifier line in the first `search_bytes` bytes of the file. A folder
// cannot be opened.
PackedHeader read_packed_header(const std::string& file_name, std::int64_t search_bytes);

// The dimensions written in the file's "CCP4 packed image" line, by the library's own size
// query; 0 x 0 when the file cannot be opened or holds no such line. For files of our own
// making only: the query reads until it finds the line or the file ends.
PackedImageSize packed_image_size(const std::string& file_name);

// Unpacks the file's image of exactly `size` into `words` (x * y values, file order); both
// sizes must be positive. False when the file cannot be opened, carries another size within
// its first `search_bytes` bytes, or ends before the packed data do.
bool read_packed_words(const std::string& file_name, PackedImageSize size, std::uint16_t* words,
                       std::int64_t search_bytes);

// Packs x * y 16-bit values (file order) into a new file in the chosen version.
bool write_packed_words(const std::string& file_name, PackedImageSize size, const std::uint16_t* words,
                        PackedVersion version);

}  // namespace corvan
