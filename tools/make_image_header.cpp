// Writes a detector image header (4096 bytes, little-endian words) with a chosen exposure time and read count.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/fixed_input.hpp"
#include "hdrtools/header_tools.hpp"

namespace {

// Writes `value` as four little-endian bytes into the 1-based word `word_number`, so word 1 fills
// bytes 0 to 3 and word 3 fills bytes 8 to 11. The cast keeps the two's-complement bit pattern, so
// -1 becomes FF FF FF FF. The caller must pass a word that lies inside `bytes`, because the index
// is used as it stands.
void put_word(std::vector<unsigned char>& bytes, int word_number, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  const size_t at = static_cast<size_t>(4 * (word_number - 1));
  for (int k = 0; k < 4; ++k) bytes[at + static_cast<size_t>(k)] = static_cast<unsigned char>(u >> (8 * k));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_image_header FILE EXPOSURE_MS READS\n";
    return 2;
  }
  const auto exposure_ms = common::parse_int(argv[2]);
  const auto reads = common::parse_int(argv[3]);
  if (!exposure_ms || !reads) {
    std::cerr << "make_image_header: exposure and reads must be whole numbers\n";
    return 2;
  }
  // The header starts as all zeros, so every word except the two set below reads as zero.
  std::vector<unsigned char> bytes(hdrtools::kHeaderBytes, 0);
  put_word(bytes, hdrtools::kExposureTimeWord, static_cast<std::int32_t>(*exposure_ms));
  put_word(bytes, hdrtools::kReadCountWord, static_cast<std::int32_t>(*reads));
  // A failed open and a failed write both leave `out` in a failed state, so the single test below
  // catches either one. It exits with 1, which keeps it apart from the argument errors that return
  // 2.
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "make_image_header: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
