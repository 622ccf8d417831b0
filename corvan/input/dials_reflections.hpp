// Reads a DIALS reflection table (.refl, msgpack): the columns a plan needs, as arrays.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvan {

// The table's rows are bounded by the memory of any machine long before this; a count beyond
// it is a damaged header, not a measurement.
constexpr std::uint64_t kDialsTableRows = 100000000;

// The flags DIALS sets per reflection (bits of the flags column).
constexpr std::uint64_t kDialsIntegratedSum = std::uint64_t{1} << 8;
constexpr std::uint64_t kDialsIntegratedPrf = std::uint64_t{1} << 9;
constexpr std::uint64_t kDialsOverloaded = std::uint64_t{1} << 10;
constexpr std::uint64_t kDialsBadShoebox = (std::uint64_t{1} << 10) | (std::uint64_t{1} << 11) |
                                           (std::uint64_t{1} << 12) | (std::uint64_t{1} << 13) |
                                           (std::uint64_t{1} << 14) | (std::uint64_t{1} << 15);
constexpr std::uint64_t kDialsFailedSummation = std::uint64_t{1} << 19;
constexpr std::uint64_t kDialsFailedProfileFitting = std::uint64_t{1} << 20;

using DialsMillerIndex = std::array<int, 3>;
using DialsPixelPosition = std::array<double, 3>;  // fast, slow (pixels), image number
// A shoebox's bounds: x0, x1 (fast), y0, y1 (slow), z0, z1 (images); the first of each pair is
// inside, the second just beyond.
using DialsShoebox = std::array<int, 6>;

// The columns read, one entry per row; a column the table lacks is empty (nullopt).
struct DialsReflectionTable {
  std::string path;
  std::uint64_t rows = 0;
  std::map<std::int64_t, std::string> identifiers;  // experiment id -> identifier
  std::vector<DialsMillerIndex> miller_index;
  std::vector<std::uint64_t> flags;
  std::vector<double> intensity_sum, variance_sum;
  std::optional<std::vector<double>> intensity_prf, variance_prf;
  std::optional<std::vector<double>> partiality;
  std::optional<std::vector<double>> lp;  // Lorentz-polarisation correction: multiplies the intensity
  std::optional<std::vector<double>> d;
  std::optional<std::vector<double>> background_mean;  // per pixel, over the reflection's images
  std::optional<std::vector<DialsPixelPosition>> xyzcal_px;
  std::optional<std::vector<std::uint64_t>> panel;
  std::optional<std::vector<int>> id;
  std::optional<std::vector<int>> foreground_pixels;  // num_pixels.foreground, over all the spot's images
  std::optional<std::vector<int>> background_pixels;  // num_pixels.background_used
  std::optional<std::vector<int>> images_spanned;     // of bbox: the images the shoebox covers
  std::optional<std::vector<DialsShoebox>> bbox;
};

// Reads the table. Refuses, with one message naming the file (and the column) and status 1:
// no msgpack or a cut file, no reflection table, a column of another type or length than the
// table's rows, and a table without miller_index, flags or the summed intensities.
DialsReflectionTable read_dials_reflections(const std::string& path);

}  // namespace corvan
