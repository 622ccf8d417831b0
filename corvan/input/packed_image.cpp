// The CCP4 library's packed-image routines behind a small, safe interface.
#include "corvan/input/packed_image.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/input_files.hpp"

// The library's header defines function-like macros (max, min, abs) and a static table;
// it is included last, without the table, and its macros are dropped at once.
extern "C" {
#define SKIP_SETBITS
#include <ccp4/pack_c.h>
#undef SKIP_SETBITS
#undef max
#undef min
#undef abs
// Exported by the library but not declared in its header: the decoders that readpack_word_c
// runs once it has found the identifier line, and the version-1 packer.
void unpack_word(FILE* packfile, int x, int y, WORD* img);
void v2unpack_word(FILE* packfile, int x, int y, WORD* img);
void pack_wordimage_c(WORD* img, int x, int y, char* filename);
}

namespace corvan {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The library scans for its identifier in lines of at most this many characters.
constexpr std::size_t kIdentifierLineLimit = BUFSIZ;

// The library's routines take a modifiable C string.
std::vector<char> c_name(const std::string& file_name) {
  std::vector<char> name(file_name.begin(), file_name.end());
  name.push_back('\0');
  return name;
}

struct Identifier {
  bool found = false;
  PackedVersion version = PackedVersion::v1;
  PackedImageSize size;
};

// Reads up to and including the identifier line, as the library's reader does: every line
// is matched as if a newline preceded it. At most `search_bytes` bytes are read.
Identifier find_identifier(std::FILE* file, std::int64_t search_bytes) {
  std::string line = "\n";
  int c = 0;
  for (std::int64_t read = 0; read < search_bytes && (c = std::getc(file)) != EOF; ++read) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') {
      Identifier id;
      if (std::sscanf(line.c_str(), PACKIDENTIFIER, &id.size.x, &id.size.y) == 2) {
        id.found = true;
        return id;
      }
      if (std::sscanf(line.c_str(), V2IDENTIFIER, &id.size.x, &id.size.y) == 2) {
        id.found = true;
        id.version = PackedVersion::v2;
        return id;
      }
    }
    if (c == '\n' || line.size() >= kIdentifierLineLimit) line.assign(1, '\n');
  }
  return {};
}

File open_input(const std::string& file_name) {
  if (common::is_folder(file_name)) return nullptr;
  return File(std::fopen(file_name.c_str(), "rb"));
}

}  // namespace

PackedHeader read_packed_header(const std::string& file_name, std::int64_t search_bytes) {
  const File file = open_input(file_name);
  if (!file) return {PackedHeaderSearch::cannot_open, PackedVersion::v1, {}};
  const Identifier id = find_identifier(file.get(), search_bytes);
  if (!id.found) return {};
  return {PackedHeaderSearch::found, id.version, id.size};
}

PackedImageSize packed_image_size(const std::string& file_name) {
  // The library's size query does not survive a file it cannot open; ask only when it can.
  if (!File(std::fopen(file_name.c_str(), "rb"))) return {};
  auto name = c_name(file_name);
  PackedImageSize size;
  imsiz_c(name.data(), &size.x, &size.y);
  return size;
}

bool read_packed_words(const std::string& file_name, PackedImageSize size, std::uint16_t* words,
                       std::int64_t search_bytes) {
  // The decoders fill x * y values whatever the sizes say; a size that is not positive
  // would have them write outside the array.
  if (size.x <= 0 || size.y <= 0) return false;
  const File file = open_input(file_name);
  if (!file) return false;
  const Identifier id = find_identifier(file.get(), search_bytes);
  if (!id.found || !(id.size == size)) return false;
  auto* img = reinterpret_cast<WORD*>(words);
  if (id.version == PackedVersion::v2)
    v2unpack_word(file.get(), size.x, size.y, img);
  else
    unpack_word(file.get(), size.x, size.y, img);
  // The decoders read a well-formed file exactly to the end of its data; running into the
  // end of the file means the packed data were cut short and the tail is noise.
  return !std::feof(file.get()) && !std::ferror(file.get());
}

bool write_packed_words(const std::string& file_name, PackedImageSize size, const std::uint16_t* words,
                        PackedVersion version) {
  // The packers report nothing; make sure the file can be written before handing it over.
  if (!File(std::fopen(file_name.c_str(), "wb"))) return false;
  const std::size_t count = static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y);
  std::vector<WORD> img(count);
  for (std::size_t i = 0; i < count; ++i) img[i] = static_cast<WORD>(words[i]);
  auto name = c_name(file_name);
  if (version == PackedVersion::v2)
    v2pack_wordimage_c(img.data(), size.x, size.y, name.data());
  else
    pack_wordimage_c(img.data(), size.x, size.y, name.data());
  return packed_image_size(file_name).x == size.x;
}

}  // namespace corvan
