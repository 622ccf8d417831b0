// Measures the test image: background per resolution shell, spot peak ratio, detector coverage, x-file check.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "corvan/input/image_reader.hpp"
#include "corvan/input/xfile_reader.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// Constants of the analysis.
constexpr int kEdgeMargin = 10;                  // pixels kept clear of the image edge
constexpr float kLowestResolution = 12.0f;       // A: the inner edge of the shells
constexpr float kAzimuthSectorWidthDeg = 3.0f;   // 30 sectors of 3 degrees cover a quadrant
constexpr float kRejectionFactor = 5.0f;         // 5 x value (spot background), 5 deviations (table)
constexpr float kConsistencySigmas = 3.0f;       // an x-file intensity agrees within 3 sigma
constexpr int kConsistentPerTen = 7;             // at least 70 % of the used spots must agree
constexpr float kMinIntensityScale = 0.002f;     // x-file units per count below this are not trusted
constexpr float kAirLengthMm = 860.0f;           // attenuation length of air at 1.5418 A
constexpr float kAirLengthWavelength = 1.5418f;  // A, Cu K-alpha
constexpr float kDetectorGain = 0.5f;
constexpr int kSeparatorLength = 53;  // the "=" line after warnings

// The share of a reflection's rays that the air between crystal and detector lets through at
// 1/d^2 = s2: the path is the distance over cos 2theta.
float air_transmission(float s2, const BeamGeometry& beam, float pixel_size, float air_length);

// The image as the analysis addresses it: pixel (u, v), counting from 1, is element
// (u - 1) * row_length + v; u runs over the rows, v along a row.
struct PixelImage {
  PixelArray* pixels = nullptr;
  int row_length = 0;  // pixels_x
  int rows = 0;        // pixels_y
  std::string path{};  // the image file, for messages

  bool contains(int u, int v) const { return u >= 1 && u <= rows && v >= 1 && v <= row_length; }
  std::int32_t& at(int u, int v) const {
    return (
        *pixels)[static_cast<size_t>(u - 1) * static_cast<size_t>(row_length) + static_cast<size_t>(v - 1)];
  }
};

// The resolution rings (shells) and azimuthal sectors of the test image around the beam.
struct ImageRings {
  float beam_u = 0;  // exact beam position in pixels (xb, yb)
  float beam_v = 0;
  int beam_pixel_u = 0;  // the beam pixel (iu0, iv0)
  int beam_pixel_v = 0;
  int r_max = 0;         // usable radius, pixels
  float r_min = 0;       // radius of the 12 A ring, pixels
  float distance = 0;    // pixels
  float wavelength = 0;  // A
  float s2_min = 0;
  float s2_max = 0;
  float s2_step = 0;

  // 1/d^2 at squared distance r2 (pixels^2) from the beam.
  float s2_at(float r2) const;
  // Shell 1..50 of squared distance r2; values beyond the grid are put in the end shells.
  int shell_of(float r2) const;
  // Sector 1..30 of a point at squared distances dv2 (along v) and r2 (total) from the beam:
  // the sector of the angle between the point's direction and the v axis, 3 degrees each.
  // The u line itself (dv = 0) belongs to sector 30, whose far edge it is.
  static int sector_of(float dv2, float r2);
};

// The rings of the header's beam position, distance and wavelength on the detector's image.
ImageRings image_rings(const XFileHeader& header, const DetectorConstants& detector);
// The same for a beam at (beam_u, beam_v) pixels, a distance in pixels and a wavelength.
ImageRings image_rings(float beam_u, float beam_v, float distance_px, float wavelength,
                       const DetectorConstants& detector);

// Mask cell counts.
struct MaskCounts {
  int background = 0;  // n_bg
  int spot = 0;        // n_spot
};
MaskCounts count_mask_cells(const ProfileMask& mask);

// Spot measurement on the untouched image; a spot whose box holds a pixel that measured
// nothing (negative) is not measured.
struct SpotMeasurement {
  int used = 0;                // spots with a background
  int consistent = 0;          // of those, intensities that agree with the x-file
  double peak_times_net = 0;   // sum of (peak - background) * net
  double net_squared = 0;      // sum of net^2
  std::vector<double> totals;  // T_i per spot, 0 where not measured
};
SpotMeasurement measure_spots(const XFileHeader& header, const PixelImage& image, const MaskCounts& counts);

// Zeroes every pixel that a spot or its guard ring covers (all spots, measured or not).
void remove_spots(const XFileHeader& header, const PixelImage& image);

// Mean and deviation of the background per shell and sector, after rejection of outliers.
// Pixels that measured nothing (negative) are set to 0 first, the mark of an excluded pixel,
// so that they never enter a background.
struct BackgroundCell {
  std::int64_t count = 0;
  std::int64_t sum = 0;  // pixel values are integers: the sums are exact
  std::int64_t sum_squares = 0;
  double mean = 0;
  double deviation = 0;
  bool measured = false;  // some pass gave it a mean
};
struct BackgroundTable {
  std::array<std::array<BackgroundCell, kBackgroundSectors>, kShells> cells{};  // [shell-1][sector-1]
};
BackgroundTable background_by_shell_and_sector(const ImageRings& geometry, const PixelImage& image);

// Polarisation factor per shell and sector, air transmission per shell.
struct ShellCorrections {
  std::array<std::array<float, kBackgroundSectors>, kShells> polarisation{};
  std::array<float, kShells> air{};
};
ShellCorrections shell_corrections(const ImageRings& geometry, float polarisation, float pixel_size,
                                   float air_length);

// Least-squares background of each shell over its sectors, mean - offset = B * Pol, in counts
// per pixel of the image before polarisation; cells that never held a pixel are left out.
std::array<double, kShells> fit_shell_background(const BackgroundTable& table,
                                                 const ShellCorrections& corrections, double offset);
// The background per shell of a frame without spot predictions (XDS' background image
// BKGPIX.cbf, or a test image whose spots the rejection of outliers takes out), per pixel per
// second of the crystal's scatter: the model is taken in the frame's own counts, as for an image
// without a spot to compare.
PerShell<float> frame_background(const ImageRings& rings, const PixelImage& image,
                                 const DetectorConstants& detector, const TestExposure& exposure,
                                 float polarisation, float air_length);

// The whole analysis on an image already read (the pixels are changed: spots and outliers
// are zeroed), with the detector's read offset per read; warnings go to `warnings`.
BackgroundMeasurement analyse_test_image_pixels(const XFileHeader& header, const PixelImage& image,
                                                const DetectorConstants& detector,
                                                const TestExposure& exposure, std::ostream& warnings);

// What the test exposure gives the plan: beam and geometry, the crystal, the measurement of
// its background and spots, and the detector's overload level on its images.
struct TestExposureAnalysis {
  BeamGeometry beam;
  TestData crystal;
  SpaceGroupSymmetry symmetry;  // of the crystal's space group, loaded once for the run
  BackgroundMeasurement measurement;
  float overload_level = kOverloadLevel;
};

// The input stage of the DENZO input types: reads the header of the first x-file and the
// test image, and analyses the image. An image that does not read ends the run with the
// reader's code as exit status.
TestExposureAnalysis analyse_test_image(const std::string& image_name, const std::string& xfile_name,
                                        const DetectorConstants& detector, const TestExposure& exposure,
                                        std::ostream& warnings);

}  // namespace corvan
