// Reads and writes the frames of today's pixel detectors: CBF (Pilatus) and Eiger HDF5 master files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace common {

// The value a frame gives a pixel that measured nothing: module gaps (-1 in CBF), pixels the
// detector excludes (-2 in CBF), and pixels an Eiger mask flags. Every such pixel is negative.
constexpr std::int32_t kNoMeasurement = -1;

// The bitshuffle/LZ4 filter of Eiger data sets, by its registered HDF5 filter id.
constexpr int kBitshuffleFilterId = 32008;

// Which library reads a file, by its first bytes.
enum class DetectorFileKind { other, cbf, hdf5 };
DetectorFileKind detector_file_kind(const std::string& path);

// One frame: `slow` rows of `fast` values, fast index first as the detectors store them.
struct DetectorFrame {
  std::int64_t fast = 0;
  std::int64_t slow = 0;
  std::vector<std::int32_t> values;     // negative: no measurement
  std::optional<double> exposure_time;  // s, from the header
  std::optional<double> count_cutoff;   // counts: a pixel at or above it is not trusted
  // The detector as the header names it ("PILATUS3 6M, S/N 60-0119", "Dectris EIGER2 X 16M"),
  // empty when it names none. A writer given one writes it instead of its test detector's.
  std::string description;
};

// The size of the detector's frames. A reader compares a file's own sizes with it before it
// allocates or decodes anything, so that a file declaring a larger frame costs nothing.
struct FrameSize {
  std::int64_t fast = 0;
  std::int64_t slow = 0;
};

// The largest frame the readers take: 2^26 pixels, 256 MB of 32-bit counts, three and a half
// times today's largest detectors (an Eiger2 16M has 4148 x 4362 pixels). A detector table
// that describes a larger one is refused before its array is allocated.
constexpr std::int64_t kFramePixelCapacity = std::int64_t{1} << 26;

// Why a file's frame is not the detector's, for the line that names the file.
inline std::string frame_size_problem(std::int64_t fast, std::int64_t slow, FrameSize detector) {
  return "its frame has " + std::to_string(fast) + " x " + std::to_string(slow) +
         " pixels, the detector's images are X: " + std::to_string(detector.fast) +
         ", Y: " + std::to_string(detector.slow);
}

// What a reader reports: an empty `problem` means the frame is in place. `problem` says, in
// words for the line that names the file, what is wrong with it.
struct FrameStatus {
  std::string problem;
  explicit operator bool() const { return problem.empty(); }
};

// The header of a CBF file (exposure time, count cut-off) and, with `pixels`, its first
// array as signed 32-bit values, which must have that size; -1 and -2 stay as they are. The
// file is read only as far as a CBF file of such a frame can reach, so an endless stream
// (/dev/zero, a FIFO) ends at once; its array is decoded into room for every value its
// compressed stream can hold, and refused unless they are the values its header declares.
FrameStatus read_cbf_frame(const std::string& path, const std::optional<FrameSize>& pixels,
                           DetectorFrame& frame);

// Frame 1 of an Eiger master file: the first data set under /entry/data (external links
// followed), the count time and the count cut-off from the detector group, and, with
// `pixels`, the values of a frame of that size; pixels the detector's pixel mask flags and
// values at the top of the data type's range (the detector's own mark for a pixel it did not
// read) become kNoMeasurement.
FrameStatus read_eiger_frame(const std::string& path, const std::optional<FrameSize>& pixels,
                             DetectorFrame& frame);

// Whether the HDF5 library can decompress bitshuffle/LZ4 data here.
bool bitshuffle_available();
// The sentence that says what to install when it cannot.
inline std::string bitshuffle_missing_text() {
  return "its data are bitshuffle/LZ4 compressed (HDF5 filter 32008) and this installation has no plugin for "
         "them: install the Debian package bitshuffle (its HDF5 plugin libh5bshuf.so; Debian 12's "
         "hdf5-filter-plugin carries only LZ4 and BZip2)";
}

// What a miniCBF of a rotation sweep says besides the camera: where the beam meets the frame
// (pixels from the frame's first corner, fast then slow; pixel i spans i to i + 1) and the
// image's oscillation. A file with it is a generic miniCBF, of no Pilatus' modules: a reader
// takes its geometry from the header and masks no module gaps.
struct MiniCbfSweep {
  double beam_fast_px = 0;
  double beam_slow_px = 0;
  double start_angle_deg = 0;
  double angle_increment_deg = 0;
};

// Writes `frame` as a miniCBF (byte-offset compressed, Pilatus header with the exposure time
// and the count cut-off; with `sweep`, the generic header of a sweep's image). False with
// `problem` set when the file cannot be written.
FrameStatus write_cbf_frame(const std::string& path, const DetectorFrame& frame, double wavelength_a,
                            double distance_mm, double pixel_size_mm,
                            const std::optional<MiniCbfSweep>& sweep = std::nullopt);

// Writes `frame` as an Eiger-like pair: the master file at `path` with the detector group
// (count time, cut-off, pixel mask, pixel size) and an external link /entry/data/data_000001
// to the data file `data_path` (named relative to the master's folder when it lies there).
// The data are bitshuffle/LZ4 compressed when the filter is available, else stored plain.
FrameStatus write_eiger_frame(const std::string& path, const std::string& data_path,
                              const DetectorFrame& frame, const std::vector<std::uint8_t>& mask,
                              double wavelength_a, double distance_mm, double pixel_size_mm, bool compress);

}  // namespace common
