// The CCP4 library's packed-image routines behind a small, safe interface.
#pragma once

#include <cstdint>
#include <string>

namespace corvan {

struct PackedImageSize {
  int x = 0;  // values per row
  int y = 0;  // rows
};

enum class PackedVersion { v1, v2 };

// The dimensions written in the file's "CCP4 packed image" line; 0 x 0 when the file cannot
// be opened or holds no such line.
PackedImageSize packed_image_size(const std::string& file_name);

// Unpacks the file's image of exactly `size` into `words` (x * y values, file order).
// False when the file cannot be opened, carries another size, or ends before the packed
// data do.
bool read_packed_words(const std::string& file_name, PackedImageSize size, std::uint16_t* words);

// Packs x * y 16-bit values (file order) into a new file in the chosen version.
bool write_packed_words(const std::string& file_name, PackedImageSize size, const std::uint16_t* words,
                        PackedVersion version);

}  // namespace corvan
