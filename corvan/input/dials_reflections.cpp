// Reads a DIALS reflection table (.refl, msgpack): the columns a plan needs, as arrays.
#include "corvan/input/dials_reflections.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <limits>
#include <msgpack.hpp>
#include <string_view>
#include <type_traits>

#include "common/fixed_format.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

// The file's root must be a three-element array of this tag, this version and a map of contents;
// table_contents refuses anything else before any column is read.
constexpr std::string_view kTableTag = "dials::af::reflection_table";
constexpr std::uint64_t kTableVersion = 1;
constexpr std::size_t kTableParts = 3;  // tag, version, contents

// What msgpack may declare before its bytes are checked: a table has a few dozen columns and
// one identifier per experiment; nothing nests deeper than the column values.
constexpr std::size_t kMaxArrayLength = 64;
// These limits go to unpack_limit in read_dials_reflections, so msgpack refuses an oversized
// header before it allocates for it. The column count (map entries) may reach 65536, a text 1 MiB
// and a binary 2^40 bytes; the binary's true size is then matched against its row count by
// TableReader::column.
constexpr std::size_t kMaxMapEntries = 1 << 16;
constexpr std::size_t kMaxTextLength = 1 << 20;
constexpr std::size_t kMaxBinaryLength = std::size_t{1} << 40;
constexpr std::size_t kMaxNesting = 8;

// DIALS' int columns are 32-bit; the table's int arrays take them as they stand.
static_assert(sizeof(int) == sizeof(std::int32_t));

// A single line naming the table, the path and, when given, the field, as in "*** DIALS reflection
// table x.refl: nrows: is missing or not a count". [[noreturn]] lets callers go on as if the check
// passed.
[[noreturn]] void refuse(const std::string& path, const std::string& field, const std::string& why) {
  fail({common::free_line("*** DIALS reflection table", path + ":",
                          field.empty() ? why : field + ": " + why)});
}

// The file mapped read-only: the columns' bytes are read where the page cache holds them, and a
// table of a million rows (some 200 MB) is never copied whole.
class MappedFile {
 public:
  // Each refusal closes the descriptor first: a folder, a file that does not open, and anything
  // fstat does not report as a regular file. The descriptor is closed once the mapping exists,
  // since the mapping outlives it.
  explicit MappedFile(const std::string& path) {
    if (std::filesystem::is_directory(path)) refuse(path, "", "is a folder, not a file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) refuse(path, "", "cannot be opened");
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
      ::close(fd);
      refuse(path, "", "cannot be read");
    }
    size_ = static_cast<std::size_t>(status.st_size);
    // An empty file maps nothing; it is read as zero bytes, a table cut before it began.
    if (size_ > 0) {
      // MAP_POPULATE asks the kernel to fault the pages in now rather than on first touch;
      // PROT_READ with MAP_PRIVATE means no write can reach the file.
      void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (at == MAP_FAILED) {
        ::close(fd);
        refuse(path, "", "cannot be read");
      }
      data_ = static_cast<const char*>(at);
    }
    ::close(fd);
  }
  // Only a real mapping is unmapped; an empty file left data_ null.
  ~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  // Copying is deleted so the mapping is unmapped by one owner only.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // An empty file still yields a non-null pointer; with size 0 the unpack throws
  // insufficient_bytes and the file is reported as cut short.
  const char* data() const { return data_ ? data_ : ""; }
  std::size_t size() const { return size_; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Little-endian integers of the file, whatever the machine's order.
template <class Unsigned>
Unsigned little_endian(const unsigned char* p) {
  // Byte i is shifted by 8 i, so bytes 01 02 00 00 give 0x0201 = 513 on any host.
  Unsigned v = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) v |= static_cast<Unsigned>(p[i]) << (8 * i);
  return v;
}

// The bit_cast reads the unsigned word as two's complement: bytes ff ff ff ff give -1.
int le_int32(const unsigned char* p) {
  return static_cast<int>(std::bit_cast<std::int32_t>(little_endian<std::uint32_t>(p)));
}

// One column of the table: its type's name and its raw little-endian array.
struct RawColumn {
  std::string type;
  // This points into the mapped file, and size counts rows, not bytes.
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
};

// The column's values, each row one Value of whole Scalars (a number, an index triple, a
// vector). The file's bytes are the values' own on a little-endian machine and are copied as
// they stand; elsewhere each scalar is read in the file's order.
template <class Value, class Scalar>
std::vector<Value> values_of(const RawColumn& raw) {
  // Value must copy bytewise and split into whole Scalars, as the per-scalar loop below assumes.
  static_assert(std::is_trivially_copyable_v<Value> && sizeof(Value) % sizeof(Scalar) == 0);
  std::vector<Value> out(raw.size);
  // An empty binary may carry a null pointer, so memcpy is never reached with it.
  if (raw.size == 0) return out;
  if constexpr (std::endian::native == std::endian::little) {
    // This copies rows times sizeof(Value) bytes, which stays within the binary only when
    // sizeof(Value) equals the element_size column() checked it against.
    std::memcpy(out.data(), raw.bytes, raw.size * sizeof(Value));
  } else {
    using Word = std::conditional_t<sizeof(Scalar) == 8, std::uint64_t, std::uint32_t>;
    auto* scalars = reinterpret_cast<unsigned char*>(out.data());
    for (std::size_t i = 0; i < raw.size * sizeof(Value) / sizeof(Scalar); ++i) {
      const Scalar v = std::bit_cast<Scalar>(little_endian<Word>(raw.bytes + i * sizeof(Scalar)));
      std::memcpy(scalars + i * sizeof(Scalar), &v, sizeof(Scalar));
    }
  }
  return out;
}

// A linear scan that skips keys that are not strings; with a duplicated key the first wins. The
// caller must pass a MAP object.
const msgpack::object* map_value(const msgpack::object& map, std::string_view key) {
  for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
    const msgpack::object_kv& kv = map.via.map.ptr[i];
    if (kv.key.type == msgpack::type::STR && std::string_view(kv.key.via.str.ptr, kv.key.via.str.size) == key)
      return &kv.val;
  }
  return nullptr;
}

// Assumes o is a STR; every caller checks the type first.
std::string text_of(const msgpack::object& o) { return {o.via.str.ptr, o.via.str.size}; }

// msgpack writes any non-negative integer as POSITIVE_INTEGER, so 0 is a count.
bool is_count(const msgpack::object& o) { return o.type == msgpack::type::POSITIVE_INTEGER; }

class TableReader {
 public:
  // Only references are kept: the path and the data map must outlive the reader, as they do in
  // read_dials_reflections.
  TableReader(const std::string& path, const msgpack::object& data, std::uint64_t rows)
      : path_(path), data_(data), rows_(rows) {}

  // The column's bytes if the table has it, checked against its type and the row count.
  std::optional<RawColumn> column(const std::string& name, std::string_view type,
                                  std::size_t element_size) const {
    // An absent column is not an error here; a present but malformed one always is, so optional
    // columns are either usable or refused.
    const msgpack::object* value = map_value(data_, name);
    if (!value) return std::nullopt;
    // [type, [rows, bytes]]
    if (value->type != msgpack::type::ARRAY || value->via.array.size != 2 ||
        value->via.array.ptr[0].type != msgpack::type::STR ||
        value->via.array.ptr[1].type != msgpack::type::ARRAY)
      refuse(path_, name, "is not a column (its type's name and its array)");
    RawColumn raw{text_of(value->via.array.ptr[0])};
    if (raw.type != type)
      refuse(path_, name, "holds " + raw.type + ", " + std::string(type) + " is expected");
    const msgpack::object& array = value->via.array.ptr[1];
    if (array.via.array.size != 2 || !is_count(array.via.array.ptr[0]) ||
        array.via.array.ptr[1].type != msgpack::type::BIN)
      refuse(path_, name, "is not a count and a binary array");
    const std::uint64_t count = array.via.array.ptr[0].via.u64;
    const msgpack::object_bin& bin = array.via.array.ptr[1].via.bin;
    // Every column must have the table's nrows, so that row i of one column is row i of all
    // others.
    if (count != rows_)
      refuse(path_, name, "has " + std::to_string(count) + " rows, the table " + std::to_string(rows_));
    // For example 1000 rows of vec3<double> must hold exactly 24000 bytes.
    if (bin.size != count * element_size)
      refuse(path_, name,
             "holds " + std::to_string(bin.size) + " bytes, " + std::to_string(count) + " rows of " +
                 std::string(type) + " take " + std::to_string(count * element_size));
    // Valid only while the mapped file and the unpacked handle live; values_of copies the values
    // out before either goes.
    raw.bytes = reinterpret_cast<const unsigned char*>(bin.ptr);
    raw.size = count;
    return raw;
  }

  std::optional<std::vector<double>> doubles(const std::string& name) const {
    const auto raw = column(name, "double", sizeof(double));
    if (!raw) return std::nullopt;
    return values_of<double, double>(*raw);
  }
  std::optional<std::vector<std::uint64_t>> sizes(const std::string& name) const {
    // DIALS names the flags column std::size_t; its values are read as 64-bit words.
    const auto raw = column(name, "std::size_t", sizeof(std::uint64_t));
    if (!raw) return std::nullopt;
    return values_of<std::uint64_t, std::uint64_t>(*raw);
  }
  std::optional<std::vector<int>> ints(const std::string& name) const {
    const auto raw = column(name, "int", sizeof(std::int32_t));
    if (!raw) return std::nullopt;
    return values_of<int, std::int32_t>(*raw);
  }
  std::optional<std::vector<DialsMillerIndex>> indices(const std::string& name) const {
    const auto raw = column(name, "cctbx::miller::index<>", 3 * sizeof(std::int32_t));
    if (!raw) return std::nullopt;
    return values_of<DialsMillerIndex, std::int32_t>(*raw);
  }
  std::optional<std::vector<DialsPixelPosition>> vectors(const std::string& name) const {
    const auto raw = column(name, "vec3<double>", 3 * sizeof(double));
    if (!raw) return std::nullopt;
    return values_of<DialsPixelPosition, double>(*raw);
  }

  std::optional<std::vector<DialsShoebox>> shoeboxes(const std::string& name) const {
    const auto raw = column(name, "int6", 6 * sizeof(std::int32_t));
    if (!raw) return std::nullopt;
    return values_of<DialsShoebox, std::int32_t>(*raw);
  }

  // A shoebox (x0, x1, y0, y1, z0, z1) spans z1 - z0 images.
  std::optional<std::vector<int>> images_spanned(const std::string& name) const {
    // The same bbox column is read again here, besides shoeboxes(), to give each row its image
    // count.
    const auto raw = column(name, "int6", 6 * sizeof(std::int32_t));
    if (!raw) return std::nullopt;
    std::vector<int> out(raw->size);
    for (std::size_t i = 0; i < raw->size; ++i) {
      // Two image numbers of opposite extremes differ by more than an int holds.
      const std::int64_t span = std::int64_t{le_int32(raw->bytes + (6 * i + 5) * 4)} -
                                std::int64_t{le_int32(raw->bytes + (6 * i + 4) * 4)};
      // The difference is taken in 64 bits, since two int32 extremes differ by up to about 4.3e9.
      if (span < std::numeric_limits<int>::min() || span > std::numeric_limits<int>::max())
        refuse(path_, name,
               "row " + std::to_string(i) + " spans " + std::to_string(span) + " images, no scan's");
      out[i] = static_cast<int>(span);
    }
    return out;
  }

  template <class T>
  T required(std::optional<T> column, const std::string& name, const std::string& why) const {
    // A required column that is absent ends the run with the reason given; a present one is moved
    // out.
    if (!column) refuse(path_, name, "is missing: " + why);
    return std::move(*column);
  }

 private:
  const std::string& path_;
  const msgpack::object& data_;
  std::uint64_t rows_;
};

// Experiment ids and their identifiers; DIALS writes the ids as numbers.
std::map<std::int64_t, std::string> read_identifiers(const std::string& path,
                                                     const msgpack::object* identifiers) {
  std::map<std::int64_t, std::string> out;
  // A table without identifiers gives an empty map.
  if (!identifiers) return out;
  if (identifiers->type != msgpack::type::MAP)
    refuse(path, "identifiers", "is not a map of ids to identifiers");
  for (std::uint32_t i = 0; i < identifiers->via.map.size; ++i) {
    const msgpack::object_kv& kv = identifiers->via.map.ptr[i];
    std::int64_t id = 0;
    // Keys above INT64_MAX cannot be held and are refused; negative ids are kept as they stand.
    if (kv.key.type == msgpack::type::POSITIVE_INTEGER && kv.key.via.u64 <= INT64_MAX)
      id = static_cast<std::int64_t>(kv.key.via.u64);
    else if (kv.key.type == msgpack::type::NEGATIVE_INTEGER)
      id = kv.key.via.i64;
    else
      refuse(path, "identifiers", "holds a key that is not an experiment id");
    if (kv.val.type != msgpack::type::STR)
      refuse(path, "identifiers", "holds an identifier that is not a text");
    // A repeated id keeps the last identifier.
    out[id] = text_of(kv.val);
  }
  return out;
}

const msgpack::object& table_contents(const std::string& path, const msgpack::object& root) {
  if (root.type != msgpack::type::ARRAY || root.via.array.size != kTableParts ||
      root.via.array.ptr[0].type != msgpack::type::STR || text_of(root.via.array.ptr[0]) != kTableTag)
    refuse(path, "", "is no DIALS reflection table (no [\"dials::af::reflection_table\", version, table])");
  const msgpack::object& version = root.via.array.ptr[1];
  // Only version 1 is read; a version given as a negative or non-integer is refused the same way.
  if (!is_count(version) || version.via.u64 != kTableVersion)
    refuse(path, "version", "is not 1, the one version of the table this reader knows");
  const msgpack::object& contents = root.via.array.ptr[2];
  if (contents.type != msgpack::type::MAP) refuse(path, "", "holds no table after its version");
  return contents;
}

}  // namespace

DialsReflectionTable read_dials_reflections(const std::string& path) {
  // Declared before the handle so it is destroyed after it: the unpacked object references the
  // mapped bytes.
  const MappedFile bytes(path);
  msgpack::object_handle handle;
  // Advanced past the one object unpacked, for the trailing-bytes check below.
  std::size_t offset = 0;
  try {
    // The columns' bytes stay in the mapped file (referenced, not copied): a million rows are
    // read once, by the conversion into the table's arrays.
    const auto reference_all = [](msgpack::type::object_type, std::size_t, void*) { return true; };
    // Limits in unpack_limit's order: array, map, string, binary, extension (0) and nesting depth.
    handle = msgpack::unpack(bytes.data(), bytes.size(), offset, reference_all, nullptr,
                             msgpack::unpack_limit(kMaxArrayLength, kMaxMapEntries, kMaxTextLength,
                                                   kMaxBinaryLength, 0, kMaxNesting));
  } catch (const msgpack::insufficient_bytes&) {
    // Thrown for an empty or truncated file; limit overflows and malformed data reach the next
    // handler.
    refuse(path, "", "ends before its table does (the file is cut short)");
  } catch (const std::exception& error) {
    refuse(path, "", std::string("is no msgpack data a table is made of (") + error.what() + ")");
  }
  const msgpack::object& contents = table_contents(path, handle.get());
  // The contents are validated first, so a file that is no table is reported as such before any
  // trailing-bytes message.
  if (offset != bytes.size())
    refuse(path, "", "holds " + std::to_string(bytes.size() - offset) + " more bytes after its table");
  const msgpack::object* nrows = map_value(contents, "nrows");
  if (!nrows || !is_count(*nrows)) refuse(path, "nrows", "is missing or not a count");
  // nrows is capped before any column is compared with it.
  if (nrows->via.u64 > kDialsTableRows) refuse(path, "nrows", "is more rows than any table holds");
  const msgpack::object* data = map_value(contents, "data");
  if (!data || data->type != msgpack::type::MAP) refuse(path, "data", "is missing or not a map of columns");

  DialsReflectionTable table;
  table.path = path;
  table.rows = nrows->via.u64;
  table.identifiers = read_identifiers(path, map_value(contents, "identifiers"));
  const TableReader reader(path, *data, table.rows);
  const char* const kNoIntensities =
      "the table holds no integrated intensities (is it from dials.integrate?)";
  // Only miller_index, flags and the summed intensity and variance are required; every other
  // column may be absent and stays empty.
  table.miller_index =
      reader.required(reader.indices("miller_index"), "miller_index", "no reflection is indexed");
  table.flags =
      reader.required(reader.sizes("flags"), "flags", "which reflections were integrated is unknown");
  table.intensity_sum =
      reader.required(reader.doubles("intensity.sum.value"), "intensity.sum.value", kNoIntensities);
  table.variance_sum =
      reader.required(reader.doubles("intensity.sum.variance"), "intensity.sum.variance", kNoIntensities);
  table.intensity_prf = reader.doubles("intensity.prf.value");
  table.variance_prf = reader.doubles("intensity.prf.variance");
  // Profile-fitted values and variances must come as a pair, so a reader of one can count on the
  // other.
  if (table.intensity_prf.has_value() != table.variance_prf.has_value())
    refuse(path, "intensity.prf", "has a value column without its variance, or a variance without its value");
  table.partiality = reader.doubles("partiality");
  table.lp = reader.doubles("lp");
  table.d = reader.doubles("d");
  table.background_mean = reader.doubles("background.mean");
  table.xyzcal_px = reader.vectors("xyzcal.px");
  table.panel = reader.sizes("panel");
  table.id = reader.ints("id");
  table.foreground_pixels = reader.ints("num_pixels.foreground");
  table.background_pixels = reader.ints("num_pixels.background_used");
  // bbox gives both the image spans and the raw shoeboxes; each read refuses a malformed bbox on
  // its own.
  table.images_spanned = reader.images_spanned("bbox");
  table.bbox = reader.shoeboxes("bbox");
  return table;
}

}  // namespace corvan
