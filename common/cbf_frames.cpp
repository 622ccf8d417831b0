// CBF frames through the CBF library: the miniCBF header values and the byte-offset compressed array.
#include <cbflib/cbf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/frame_codecs.hpp"
#include "common/input_files.hpp"

namespace common {
namespace {

struct CbfHandle {
  cbf_handle h = nullptr;
  CbfHandle() {
    if (cbf_make_handle(&h) != 0) h = nullptr;
  }
  ~CbfHandle() {
    if (h != nullptr) cbf_free_handle(h);
  }
  CbfHandle(const CbfHandle&) = delete;
  CbfHandle& operator=(const CbfHandle&) = delete;
};

std::string library_error(const char* what, int code) {
  return std::string(what) + " (CBF library error " + std::to_string(code) + ")";
}

// A miniCBF header line "# Name value unit": the value after the name, if it reads as a number.
std::optional<double> header_number(std::string_view text, std::string_view name) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.front() == '#' || line.front() == ' ')) line.remove_prefix(1);
    if (line.substr(0, name.size()) != name) continue;
    line.remove_prefix(name.size());
    // "Count_cutoff 115897 counts", also "Exposure_time = 0.1 s" in some writers.
    while (!line.empty() && (line.front() == ' ' || line.front() == '=' || line.front() == ':'))
      line.remove_prefix(1);
    const std::size_t word_end = line.find_first_of(" \t\r");
    const auto value = parse_real(line.substr(0, word_end));
    if (value && std::isfinite(*value)) return value;
  }
  return std::nullopt;
}

}  // namespace

}  // namespace common

namespace common::codecs {

FrameStatus read_cbf_frame(const std::string& path, bool pixels, DetectorFrame& frame) {
  frame = DetectorFrame{};
  if (is_folder(path)) return {"the file cannot be opened"};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {"the file cannot be opened"};
  CbfHandle cbf;
  if (cbf.h == nullptr) {
    std::fclose(file);
    return {"the CBF library has no memory for it"};
  }
  // The library's own notes on a damaged file would go to standard error ahead of the one
  // message the caller prints; the reason comes back in the status instead.
  cbf_set_cbf_logfile(cbf.h, nullptr);
  // The library takes the stream over and closes it with the handle. The digest is checked
  // when the array is read, so that a damaged array is refused rather than decoded.
  if (const int e = cbf_read_widefile(cbf.h, file, MSG_DIGEST); e != 0)
    return {library_error("it does not read as CBF", e)};
  if (const int e = cbf_rewind_datablock(cbf.h); e != 0) return {library_error("it holds no data block", e)};
  if (cbf_find_category(cbf.h, "array_data") != 0) return {"it has no array_data category"};
  const char* header = nullptr;
  if (cbf_find_column(cbf.h, "header_contents") == 0 && cbf_rewind_row(cbf.h) == 0 &&
      cbf_get_value(cbf.h, &header) == 0 && header != nullptr) {
    const std::string_view text(header);
    frame.exposure_time = header_number(text, "Exposure_time");
    frame.count_cutoff = header_number(text, "Count_cutoff");
  }
  if (!pixels) return {};
  if (cbf_find_column(cbf.h, "data") != 0 || cbf_rewind_row(cbf.h) != 0) return {"it has no image array"};
  unsigned int compression = 0;
  int id = 0, elsigned = 0, elunsigned = 0, minelem = 0, maxelem = 0;
  std::size_t elsize = 0, elements = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
  const char* byteorder = nullptr;
  if (const int e = cbf_get_integerarrayparameters_wdims_fs(
          cbf.h, &compression, &id, &elsize, &elsigned, &elunsigned, &elements, &minelem, &maxelem,
          &byteorder, &dimfast, &dimmid, &dimslow, &padding);
      e != 0)
    return {library_error("its image array has no integer parameters", e)};
  // A frame is one plane: its rows are the second dimension, the third is 1 or not given
  // (some writers give the rows as the third). Sizes that do not multiply to the element
  // count describe no image.
  if (dimmid > 1 && dimslow > 1) return {"its array has three dimensions, not one frame"};
  dimslow = std::max(dimmid, dimslow);
  if (dimfast == 0 || dimslow == 0 ||
      dimfast > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      dimslow > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      dimfast * dimslow != elements)
    return {"its array sizes (" + std::to_string(dimfast) + " x " + std::to_string(dimslow) +
            ") do not give its " + std::to_string(elements) + " elements"};
  try {
    frame.values.resize(elements);
  } catch (const std::bad_alloc&) {
    return {"no memory for its " + std::to_string(elements) + " pixels"};
  }
  std::size_t read = 0;
  if (const int e =
          cbf_get_integerarray(cbf.h, &id, frame.values.data(), sizeof(std::int32_t), 1, elements, &read);
      e != 0 || read != elements) {
    frame.values.clear();
    return {e != 0 ? library_error("its image array does not decode", e)
                   : "its image array ends after " + std::to_string(read) + " of " +
                         std::to_string(elements) + " pixels"};
  }
  frame.fast = static_cast<std::int64_t>(dimfast);
  frame.slow = static_cast<std::int64_t>(dimslow);
  return {};
}

FrameStatus write_cbf_frame(const std::string& path, const DetectorFrame& frame, double wavelength_a,
                            double distance_mm, double pixel_size_mm) {
  const auto elements = static_cast<std::size_t>(frame.fast * frame.slow);
  if (frame.fast <= 0 || frame.slow <= 0 || frame.values.size() != elements)
    return {"the frame has no pixels"};
  CbfHandle cbf;
  if (cbf.h == nullptr) return {"the CBF library has no memory"};
  // The Pilatus header as the detectors write it; readers find the values by their names.
  std::ostringstream header;
  header << "\n# Detector: PILATUS-like test detector, S/N 0-0000\n"
         << "# Pixel_size " << pixel_size_mm * 1e-3 << " m x " << pixel_size_mm * 1e-3 << " m\n"
         << "# Exposure_time " << frame.exposure_time.value_or(0.0) << " s\n"
         << "# Exposure_period " << frame.exposure_time.value_or(0.0) << " s\n";
  if (frame.count_cutoff)
    header << "# Count_cutoff " << static_cast<long long>(*frame.count_cutoff) << " counts\n";
  header << "# Wavelength " << wavelength_a << " A\n"
         << "# Detector_distance " << distance_mm * 1e-3 << " m\n";
  const std::string header_text = header.str();
  int e = cbf_new_datablock(cbf.h, "image_1");
  if (e == 0) e = cbf_new_category(cbf.h, "array_data");
  if (e == 0) e = cbf_new_column(cbf.h, "header_convention");
  if (e == 0) e = cbf_set_value(cbf.h, "PILATUS_1.2");
  if (e == 0) e = cbf_new_column(cbf.h, "header_contents");
  if (e == 0) e = cbf_set_value(cbf.h, header_text.c_str());
  if (e == 0) e = cbf_new_column(cbf.h, "data");
  // The library only reads the array while it writes.
  if (e == 0)
    e = cbf_set_integerarray_wdims_fs(cbf.h, CBF_BYTE_OFFSET, 1,
                                      const_cast<std::int32_t*>(frame.values.data()), sizeof(std::int32_t), 1,
                                      elements, "little_endian", static_cast<std::size_t>(frame.fast),
                                      static_cast<std::size_t>(frame.slow), 1, 0);
  if (e != 0) return {library_error("the CBF array cannot be built", e)};
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return {"cannot write " + path};
  // Written as a stream, not kept as the library's buffer: the stream stays ours to close.
  e = cbf_write_file(cbf.h, file, 0, CBF, MSG_DIGEST | MIME_HEADERS | PAD_4K, 0);
  const bool closed = std::fclose(file) == 0;
  if (e != 0) return {library_error(("cannot write " + path).c_str(), e)};
  if (!closed) return {"cannot write " + path};
  return {};
}

}  // namespace common::codecs
