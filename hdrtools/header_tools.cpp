// Reads the header of a detector image (4096-byte binary, CBF or Eiger HDF5): exposure time and number of
// reads.
#include "hdrtools/header_tools.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "common/detector_frames.hpp"
#include "common/fixed_format.hpp"
#include "common/input_files.hpp"
#include "common/program_info.hpp"

namespace hdrtools {

namespace {

// Written to standard output, not the error stream, both when the file cannot be opened and when
// it cannot be read.
const char* const kNotFound = " ERROR: file not found or unreadable";

std::optional<ImageHeader> read_header(const std::string& path, std::ostream& out, std::ostream& err) {
  // A folder opens as a stream on Linux and fails at the first read: it is a file that
  // cannot be read, not a file shorter than its header.
  std::ifstream file;
  // An empty path, left by a bad argument, is never opened, so it too ends in the not-found line.
  if (!path.empty() && !common::is_folder(path)) file.open(path, std::ios::binary);
  if (!file.is_open()) {
    out << kNotFound << '\n';
    return std::nullopt;
  }
  unsigned char bytes[kHeaderBytes];
  file.read(reinterpret_cast<char*>(bytes), kHeaderBytes);
  // A short file sets eof and fail but not bad, so it gets past this check and is caught by the
  // length check below.
  if (file.bad()) {  // the system could not read what is there
    out << kNotFound << '\n';
    return std::nullopt;
  }
  // gcount is the number of bytes actually read; anything short of the full header is reported on
  // the error stream.
  if (file.gcount() != kHeaderBytes) {
    err << common::free_line("ERROR: " + path + " is shorter than its 4096-byte header") << '\n';
    return std::nullopt;
  }
  return decode_header(bytes);
}

// A CBF image or an Eiger master file: the exposure time of its header; the detector counts
// photons and is read once per frame.
void print_frame_header(HeaderValue which, const std::string& path, bool hdf5, std::ostream& out,
                        std::ostream& err) {
  common::DetectorFrame frame;
  const common::FrameStatus status = hdf5 ? common::read_eiger_frame(path, std::nullopt, frame)
                                          : common::read_cbf_frame(path, std::nullopt, frame);
  const char* const kind = hdf5 ? "HDF5" : "CBF";
  if (!status) {
    err << common::free_line("ERROR: " + path + " does not read as a " + kind + " image: " + status.problem)
        << '\n';
    return;
  }
  // The read count is a constant for these formats, but it is only printed after the file has read
  // as a valid frame.
  if (which == HeaderValue::read_count) {
    out << common::free_line(static_cast<long long>(kFrameReadCount)) << '\n';
    return;
  }
  // exposure_time is optional: the frame reader can succeed without finding it, and the message
  // names the header field that was expected.
  if (!frame.exposure_time) {
    err << common::free_line("ERROR: the header of " + path + " gives no exposure time" +
                             (hdf5 ? " (/entry/instrument/detector/count_time)" : " (Exposure_time)"))
        << '\n';
    return;
  }
  out << common::exposure_time_text(*frame.exposure_time) << '\n';
}

}  // namespace

// Returns 0 on every path; problems are reported only through out and err.
int run_header_tool(HeaderValue which, int argc, const char* const* argv, std::ostream& out,
                    std::ostream& err) {
  const char* const name = which == HeaderValue::exposure_time ? "hdrtime" : "hdrreads";
  switch (common::info_request(argc, argv)) {
    case common::InfoRequest::help:
      out << " usage: " << name << " IMAGE_FILE\n";
      out << (which == HeaderValue::exposure_time
                  ? " Prints the exposure time in seconds from the 4096-byte header of a detector image\n"
                    " (or from the header of a CBF image or an Eiger HDF5 master file),\n"
                    " the value corvan takes as its argument 3.\n"
                  : " Prints the number of detector reads from the 4096-byte header of a detector image\n"
                    " (1 for a CBF image or an Eiger HDF5 master file),\n"
                    " the value corvan takes as its argument 4.\n");
      out << " " << name << " --help prints this text, " << name << " --version the version.\n";
      return 0;
    case common::InfoRequest::version:
      out << name << " " << common::kPlannerVersion << '\n';
      return 0;
    case common::InfoRequest::none:
      break;
  }
  std::string path;
  // On either argument error, path stays empty, and read_header then also prints the not-found
  // line on out.
  if (argc < 2) {
    err << common::free_line("ERROR: no image file named (argument 1 is missing)") << '\n';
  } else if (std::string_view(argv[1]).size() > static_cast<size_t>(kMaxFileNameLength)) {
    err << common::free_line("ERROR: image file name longer than 200 characters: " + std::string(argv[1]))
        << '\n';
  } else {
    path = argv[1];
  }
  if (!path.empty()) {
    // Only a file detected as CBF or HDF5 takes the frame route; any other kind is read as the
    // 4096-byte binary header.
    const common::DetectorFileKind kind = common::detector_file_kind(path);
    if (kind != common::DetectorFileKind::other) {
      print_frame_header(which, path, kind == common::DetectorFileKind::hdf5, out, err);
      return 0;
    }
  }
  const auto header = read_header(path, out, err);
  if (!header) return 0;
  if (which == HeaderValue::exposure_time) {
    // The header word holds milliseconds; if, for example, the word is 1500, the printed time is
    // 1.5 s.
    const float seconds = static_cast<float>(header->word(kExposureTimeWord)) * kSecondsPerMillisecond;
    out << common::exposure_time_text(seconds) << '\n';
  } else {
    // The read count is printed exactly as it is stored in its header word, as an integer.
    out << common::free_line(static_cast<long long>(header->word(kReadCountWord))) << '\n';
  }
  return 0;
}

}  // namespace hdrtools
