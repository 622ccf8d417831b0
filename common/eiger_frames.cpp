// Eiger HDF5 frames through the HDF5 library: master file, external data files, pixel mask, bitshuffle/LZ4.
#include <hdf5.h>
#include <lz4.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/frame_codecs.hpp"
#include "common/input_files.hpp"

namespace common {
namespace {

// Where a master file keeps what a frame needs (NeXus NXmx, as Eiger detectors write it).
constexpr const char* kDataGroup = "/entry/data";
constexpr const char* kCountTime = "/entry/instrument/detector/count_time";
constexpr const char* kPixelMask = "/entry/instrument/detector/pixel_mask";
constexpr const char* kCountCutoff =
    "/entry/instrument/detector/detectorSpecific/countrate_correction_count_cutoff";
constexpr const char* kSaturationValue = "/entry/instrument/detector/saturation_value";
constexpr const char* kDescription = "/entry/instrument/detector/description";
// A detector's description is a few words ("Dectris EIGER2 X 16M"); a longer text is not one.
constexpr std::size_t kDescriptionCapacity = 256;
// Bitshuffle's parameters: block size 0 (the filter chooses), then 2 = LZ4 within blocks.
constexpr unsigned kBitshuffleBlockSize = 0;
constexpr unsigned kBitshuffleLz4 = 2;

// One HDF5 identifier, closed by the function that fits its kind.
class Id {
 public:
  Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Id() {
    if (id_ >= 0) close_(id_);
  }
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// The library prints a trace of every failed call by default; here a failure is an answer.
void quiet_library() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

bool exists(hid_t file, const char* path) {
  // Each step of the path must exist before the next is asked for.
  std::string_view p(path);
  std::size_t at = 1;
  while (true) {
    const std::size_t slash = p.find('/', at);
    const std::string part(p.substr(0, slash));
    if (H5Lexists(file, part.c_str(), H5P_DEFAULT) <= 0) return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

std::optional<double> scalar(hid_t file, const char* path) {
  if (!exists(file, path)) return std::nullopt;
  Id set(H5Dopen2(file, path, H5P_DEFAULT), H5Dclose);
  if (!set.ok()) return std::nullopt;
  Id space(H5Dget_space(set.get()), H5Sclose);
  if (!space.ok() || H5Sget_simple_extent_npoints(space.get()) != 1) return std::nullopt;
  double value = 0;
  if (H5Dread(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) < 0) return std::nullopt;
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A scalar text data set (fixed or variable length), blanks and NULs at its end left off;
// empty when there is none or it is longer than kDescriptionCapacity.
std::string text(hid_t file, const char* path) {
  if (!exists(file, path)) return {};
  Id set(H5Dopen2(file, path, H5P_DEFAULT), H5Dclose);
  if (!set.ok()) return {};
  Id type(H5Dget_type(set.get()), H5Tclose);
  Id space(H5Dget_space(set.get()), H5Sclose);
  if (!type.ok() || !space.ok() || H5Tget_class(type.get()) != H5T_STRING ||
      H5Sget_simple_extent_npoints(space.get()) != 1)
    return {};
  std::string value;
  if (H5Tis_variable_str(type.get()) > 0) {
    Id memory(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(memory.get(), H5T_VARIABLE);
    char* read = nullptr;
    if (H5Dread(set.get(), memory.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, &read) < 0 || read == nullptr)
      return {};
    value = read;
    H5free_memory(read);
  } else {
    const std::size_t size = H5Tget_size(type.get());
    if (size == 0 || size > kDescriptionCapacity) return {};
    Id memory(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(memory.get(), size);
    value.assign(size, '\0');
    if (H5Dread(set.get(), memory.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, value.data()) < 0) return {};
  }
  value = value.substr(0, value.find('\0'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\n')) value.pop_back();
  return value.size() <= kDescriptionCapacity ? value : std::string();
}

// The name of the first link in the data group: data_000001 in an Eiger master file.
std::string first_data_name(hid_t file) {
  if (!exists(file, kDataGroup)) return {};
  Id group(H5Gopen2(file, kDataGroup, H5P_DEFAULT), H5Gclose);
  if (!group.ok()) return {};
  const ssize_t length =
      H5Lget_name_by_idx(group.get(), ".", H5_INDEX_NAME, H5_ITER_INC, 0, nullptr, 0, H5P_DEFAULT);
  if (length <= 0) return {};
  std::string name(static_cast<std::size_t>(length) + 1, '\0');
  H5Lget_name_by_idx(group.get(), ".", H5_INDEX_NAME, H5_ITER_INC, 0, name.data(), name.size(), H5P_DEFAULT);
  name.resize(static_cast<std::size_t>(length));
  return std::string(kDataGroup) + "/" + name;
}

// Whether the data set needs a filter this installation cannot apply; its id if so.
int missing_filter(hid_t set) {
  Id plist(H5Dget_create_plist(set), H5Pclose);
  if (!plist.ok()) return 0;
  const int n = H5Pget_nfilters(plist.get());
  for (int i = 0; i < n; ++i) {
    unsigned flags = 0, values[8] = {};
    std::size_t count = 8;
    char name[64] = {};
    const H5Z_filter_t id = H5Pget_filter2(plist.get(), static_cast<unsigned>(i), &flags, &count, values,
                                           sizeof name, name, nullptr);
    if (id >= 0 && H5Zfilter_avail(id) <= 0) return static_cast<int>(id);
  }
  return 0;
}

std::uint64_t big_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Whether one bitshuffle/LZ4 chunk is whole: the plugin trusts the block sizes and the LZ4
// streams it finds and reads past the chunk on a damaged one, so every block is first
// decoded here by the LZ4 library's bounded decoder. The layout: the uncompressed size
// (8 bytes, big-endian), the block size in bytes (4 bytes), then per block its
// compressed size (4 bytes) and LZ4 data; the last elements beyond a multiple of 8 follow
// uncompressed.
bool bitshuffle_chunk_whole(const std::vector<unsigned char>& chunk, std::size_t element_size,
                            std::uint64_t expected_bytes) {
  constexpr std::size_t kHeader = 12;
  constexpr std::uint64_t kElementGroup = 8;  // bitshuffle works on groups of 8 elements
  if (chunk.size() < kHeader || element_size == 0) return false;
  const std::uint64_t total = big_endian(chunk.data(), 8);
  const std::uint64_t block_bytes = big_endian(chunk.data() + 8, 4);
  const std::uint64_t block = block_bytes / element_size;
  if (total != expected_bytes || total % element_size != 0 || block_bytes % element_size != 0 || block == 0 ||
      block % kElementGroup != 0)
    return false;
  std::uint64_t remaining = total / element_size;
  std::size_t at = kHeader;
  std::vector<char> scratch(static_cast<std::size_t>(std::min(remaining, block) * element_size));
  const auto take_block = [&](std::uint64_t elements) {
    if (chunk.size() - at < 4) return false;
    const std::uint64_t packed = big_endian(chunk.data() + at, 4);
    at += 4;
    if (packed > chunk.size() - at) return false;
    const auto bytes = static_cast<int>(elements * element_size);
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(chunk.data() + at), scratch.data(),
                                        static_cast<int>(packed), bytes);
    at += static_cast<std::size_t>(packed);
    return got == bytes;
  };
  for (; remaining >= block; remaining -= block)
    if (!take_block(block)) return false;
  const std::uint64_t last = remaining - remaining % kElementGroup;
  if (last > 0 && !take_block(last)) return false;
  remaining -= last;
  return chunk.size() - at >= remaining * element_size;
}

// The bitshuffle/LZ4 parameters of the data set's filter, if it has that filter.
bool has_bitshuffle_lz4(hid_t set) {
  Id plist(H5Dget_create_plist(set), H5Pclose);
  unsigned flags = 0, values[8] = {};
  std::size_t count = 8;
  if (!plist.ok() ||
      H5Pget_filter_by_id2(plist.get(), kBitshuffleFilterId, &flags, &count, values, 0, nullptr, nullptr) < 0)
    return false;
  constexpr std::size_t kCompressionValue = 4;  // after version, version, element size, block size
  return count > kCompressionValue && values[kCompressionValue] == kBitshuffleLz4;
}

// Every stored chunk of frame 1 checked whole before the plugin decodes it.
bool frame_chunks_whole(hid_t set, int rank, const hsize_t* dims, std::size_t element_size) {
  Id plist(H5Dget_create_plist(set), H5Pclose);
  hsize_t chunk_dims[3] = {};
  if (!plist.ok() || H5Pget_layout(plist.get()) != H5D_CHUNKED ||
      H5Pget_chunk(plist.get(), rank, chunk_dims) != rank)
    return true;  // not chunked: no filter applies
  for (int i = 0; i < rank; ++i)
    if (chunk_dims[i] == 0) return false;
  const int r0 = rank - 2;
  std::uint64_t chunk_bytes = element_size;
  for (int i = 0; i < rank; ++i) chunk_bytes *= chunk_dims[i];
  std::vector<unsigned char> chunk;
  hsize_t offset[3] = {};
  for (hsize_t slow = 0; slow < dims[r0]; slow += chunk_dims[r0])
    for (hsize_t fast = 0; fast < dims[r0 + 1]; fast += chunk_dims[r0 + 1]) {
      offset[r0] = slow;
      offset[r0 + 1] = fast;
      hsize_t stored = 0;
      if (H5Dget_chunk_storage_size(set, offset, &stored) < 0 || stored == 0) continue;  // fill value
      // A stored size beyond any compressed form of the chunk is damage, not data.
      if (stored > chunk_bytes + chunk_bytes / 8 + 1024) return false;
      chunk.resize(static_cast<std::size_t>(stored));
      std::uint32_t skipped = 0;
      if (H5Dread_chunk(set, H5P_DEFAULT, offset, &skipped, chunk.data()) < 0) return false;
      if ((skipped & 1u) != 0) continue;  // stored without the filter
      if (!bitshuffle_chunk_whole(chunk, element_size, chunk_bytes)) return false;
    }
  return true;
}

// Frame 1 of a data set of one or more frames: `slow` x `fast` values as unsigned 32-bit.
// The data set's sizes are compared with the detector's before anything is allocated or read:
// the library fills absent chunks of a data set of any declared size.
FrameStatus read_first_frame(hid_t set, FrameSize detector, DetectorFrame& frame,
                             std::vector<std::uint32_t>& raw, bool& signed_type, std::uint32_t& top) {
  Id space(H5Dget_space(set), H5Sclose);
  const int rank = space.ok() ? H5Sget_simple_extent_ndims(space.get()) : -1;
  if (rank != 2 && rank != 3) return {"its data set is not a stack of frames"};
  hsize_t dims[3] = {};
  H5Sget_simple_extent_dims(space.get(), dims, nullptr);
  const hsize_t frames = rank == 3 ? dims[0] : 1, slow = dims[rank - 2], fast = dims[rank - 1];
  constexpr auto kLargest = static_cast<hsize_t>(std::numeric_limits<std::int32_t>::max());
  if (frames == 0 || slow == 0 || fast == 0 || slow > kLargest || fast > kLargest || slow * fast > kLargest)
    return {"its data set holds no frame of a usable size"};
  if (fast != static_cast<hsize_t>(detector.fast) || slow != static_cast<hsize_t>(detector.slow))
    return {frame_size_problem(static_cast<std::int64_t>(fast), static_cast<std::int64_t>(slow), detector)};
  Id type(H5Dget_type(set), H5Tclose);
  if (!type.ok() || H5Tget_class(type.get()) != H5T_INTEGER || H5Tget_size(type.get()) > 4)
    return {"its data set does not hold integer counts of at most 32 bits"};
  signed_type = H5Tget_sign(type.get()) == H5T_SGN_2;
  const std::size_t bits = 8 * H5Tget_size(type.get());
  top = bits >= 32 ? std::numeric_limits<std::uint32_t>::max() : (std::uint32_t{1} << bits) - 1;
  if (const int filter = missing_filter(set); filter != 0)
    return {filter == kBitshuffleFilterId ? bitshuffle_missing_text()
                                          : "its data need HDF5 filter " + std::to_string(filter) +
                                                ", which this installation does not have"};
  if (has_bitshuffle_lz4(set) && !frame_chunks_whole(set, rank, dims, H5Tget_size(type.get())))
    return {"its first frame's compressed data are damaged"};
  try {
    raw.resize(static_cast<std::size_t>(slow * fast));
  } catch (const std::exception&) {  // bad_alloc, or length_error beyond what a vector holds
    return {"no memory for its frame"};
  }
  const hsize_t start[3] = {0, 0, 0};
  const hsize_t count[3] = {1, slow, fast};
  const hsize_t* file_start = start;
  const hsize_t* file_count = rank == 3 ? count : count + 1;
  if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, file_start, nullptr, file_count, nullptr) < 0)
    return {"its first frame cannot be selected"};
  // The memory space has the selection's own shape: HDF5 then copies whole rows instead of
  // mapping each element from one shape to the other.
  Id memory(H5Screate_simple(rank, file_count, nullptr), H5Sclose);
  if (H5Dread(set, signed_type ? H5T_NATIVE_INT32 : H5T_NATIVE_UINT32, memory.get(), space.get(), H5P_DEFAULT,
              raw.data()) < 0)
    return {"its first frame does not read (damaged or truncated data)"};
  frame.fast = static_cast<std::int64_t>(fast);
  frame.slow = static_cast<std::int64_t>(slow);
  return {};
}

}  // namespace

}  // namespace common

namespace common::codecs {

bool bitshuffle_available() {
  quiet_library();
  return H5Zfilter_avail(kBitshuffleFilterId) > 0;
}

FrameStatus read_eiger_frame(const std::string& path, const std::optional<FrameSize>& pixels,
                             DetectorFrame& frame) {
  frame = DetectorFrame{};
  quiet_library();
  if (is_folder(path) || H5Fis_hdf5(path.c_str()) <= 0) return {"it is not an HDF5 file"};
  // The data files are named relative to the master file's folder.
  Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  Id file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, access.get()), H5Fclose);
  if (!file.ok()) return {"it does not open as an HDF5 file (damaged or truncated)"};
  frame.exposure_time = scalar(file.get(), kCountTime);
  frame.count_cutoff = scalar(file.get(), kCountCutoff);
  if (!frame.count_cutoff) frame.count_cutoff = scalar(file.get(), kSaturationValue);
  frame.description = text(file.get(), kDescription);
  if (!pixels) return {};
  const std::string data = first_data_name(file.get());
  if (data.empty()) return {"it has no data set under /entry/data"};
  const std::string folder = std::filesystem::path(path).parent_path().string();
  Id links(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);  // a kind of link access list
  H5Pset_elink_prefix(links.get(), folder.empty() ? "." : folder.c_str());
  Id set(H5Dopen2(file.get(), data.c_str(), links.get()), H5Dclose);
  if (!set.ok()) return {data + " does not open (a missing or damaged data file?)"};
  std::vector<std::uint32_t> raw;
  bool signed_type = false;
  std::uint32_t top = 0;
  if (FrameStatus s = read_first_frame(set.get(), *pixels, frame, raw, signed_type, top); !s) return s;
  const auto n = static_cast<std::size_t>(frame.fast * frame.slow);
  std::vector<std::uint32_t> mask;
  if (exists(file.get(), kPixelMask)) {
    Id mask_set(H5Dopen2(file.get(), kPixelMask, H5P_DEFAULT), H5Dclose);
    Id mask_space(mask_set.ok() ? H5Dget_space(mask_set.get()) : -1, H5Sclose);
    if (!mask_space.ok() || H5Sget_simple_extent_npoints(mask_space.get()) != static_cast<hssize_t>(n))
      return {"its pixel mask does not have the frame's size"};
    mask.resize(n);
    if (H5Dread(mask_set.get(), H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, mask.data()) < 0)
      return {"its pixel mask does not read"};
  }
  frame.values.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t w = raw[i];
    // The detector fills the pixels it did not read with the largest value of the type.
    const bool measured =
        signed_type ? static_cast<std::int32_t>(w) >= 0
                    : w != top && w <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    frame.values[i] =
        measured && (mask.empty() || mask[i] == 0) ? static_cast<std::int32_t>(w) : kNoMeasurement;
  }
  return {};
}

FrameStatus write_eiger_frame(const std::string& path, const std::string& data_path,
                              const DetectorFrame& frame, const std::vector<std::uint8_t>& mask,
                              double wavelength_a, double distance_mm, double pixel_size_mm, bool compress) {
  quiet_library();
  const auto n = static_cast<std::size_t>(frame.fast * frame.slow);
  if (frame.fast <= 0 || frame.slow <= 0 || frame.values.size() != n || (!mask.empty() && mask.size() != n))
    return {"the frame has no pixels"};
  // The data file: one frame in /entry/data/data, a chunk per frame as Eiger writes them.
  {
    Id file(H5Fcreate(data_path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    if (!file.ok()) return {"cannot write " + data_path};
    Id entry(H5Gcreate2(file.get(), "/entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    Id group(H5Gcreate2(file.get(), "/entry/data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    const hsize_t dims[3] = {1, static_cast<hsize_t>(frame.slow), static_cast<hsize_t>(frame.fast)};
    Id space(H5Screate_simple(3, dims, nullptr), H5Sclose);
    Id plist(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_chunk(plist.get(), 3, dims);
    if (compress) {
      const unsigned values[2] = {kBitshuffleBlockSize, kBitshuffleLz4};
      if (H5Pset_filter(plist.get(), kBitshuffleFilterId, H5Z_FLAG_MANDATORY, 2, values) < 0)
        return {bitshuffle_missing_text()};
    }
    // Negative marks become the top of the unsigned range, as the detector writes them.
    std::vector<std::uint32_t> counts(n);
    for (std::size_t i = 0; i < n; ++i)
      counts[i] = frame.values[i] < 0 ? std::numeric_limits<std::uint32_t>::max()
                                      : static_cast<std::uint32_t>(frame.values[i]);
    Id set(H5Dcreate2(file.get(), "/entry/data/data", H5T_STD_U32LE, space.get(), H5P_DEFAULT, plist.get(),
                      H5P_DEFAULT),
           H5Dclose);
    if (!set.ok() || H5Dwrite(set.get(), H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.data()) < 0)
      return {"cannot write the frame into " + data_path};
  }
  Id file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
  if (!file.ok()) return {"cannot write " + path};
  for (const char* g : {"/entry", "/entry/data", "/entry/instrument", "/entry/instrument/detector",
                        "/entry/instrument/detector/detectorSpecific", "/entry/instrument/beam"}) {
    Id group(H5Gcreate2(file.get(), g, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!group.ok()) return {"cannot write " + path};
  }
  const auto write_scalar = [&](const char* name, double value) {
    Id space(H5Screate(H5S_SCALAR), H5Sclose);
    Id set(H5Dcreate2(file.get(), name, H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
           H5Dclose);
    return set.ok() && H5Dwrite(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) >= 0;
  };
  constexpr double kMetresPerMm = 1e-3;
  bool ok = write_scalar(kCountTime, frame.exposure_time.value_or(0.0)) &&
            write_scalar("/entry/instrument/detector/frame_time", frame.exposure_time.value_or(0.0)) &&
            write_scalar("/entry/instrument/detector/x_pixel_size", pixel_size_mm * kMetresPerMm) &&
            write_scalar("/entry/instrument/detector/y_pixel_size", pixel_size_mm * kMetresPerMm) &&
            write_scalar("/entry/instrument/detector/detector_distance", distance_mm * kMetresPerMm) &&
            write_scalar("/entry/instrument/beam/incident_wavelength", wavelength_a);
  if (ok && frame.count_cutoff) ok = write_scalar(kCountCutoff, *frame.count_cutoff);
  if (ok && !frame.description.empty()) {
    Id type(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(type.get(), frame.description.size());
    Id space(H5Screate(H5S_SCALAR), H5Sclose);
    Id set(
        H5Dcreate2(file.get(), kDescription, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
        H5Dclose);
    ok = set.ok() &&
         H5Dwrite(set.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, frame.description.data()) >= 0;
  }
  if (ok && !mask.empty()) {
    const hsize_t dims[2] = {static_cast<hsize_t>(frame.slow), static_cast<hsize_t>(frame.fast)};
    Id space(H5Screate_simple(2, dims, nullptr), H5Sclose);
    std::vector<std::uint32_t> bits(mask.begin(), mask.end());
    Id set(
        H5Dcreate2(file.get(), kPixelMask, H5T_STD_U32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
        H5Dclose);
    ok = set.ok() && H5Dwrite(set.get(), H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, bits.data()) >= 0;
  }
  if (!ok) return {"cannot write " + path};
  // The link names the data file as the master's neighbour when it is one, so the pair can move.
  const std::filesystem::path master(path), data(data_path);
  const std::string target =
      master.parent_path() == data.parent_path() ? data.filename().string() : data_path;
  if (H5Lcreate_external(target.c_str(), "/entry/data/data", file.get(), "/entry/data/data_000001",
                         H5P_DEFAULT, H5P_DEFAULT) < 0)
    return {"cannot write " + path};
  return {};
}

}  // namespace common::codecs
