// Makes a realistic test exposure: DENZO x-file, raw, CCP4 packed, CBF and Eiger HDF5 image, and the detector-table rows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/detector_frames.hpp"
#include "corvan/input/packed_image.hpp"

namespace exposure {

// Everything that defines one exposure. Lengths in mm unless the name says pixels, angles in
// degrees, 1/d^2 in A^-2. Image coordinates: u counts the rows of the image (the x-file's
// first coordinate, the x beam), v the position along a row (the second, the y beam); pixel
// (u, v) of the image has its centre at those coordinates, counted from 1.
// The crystal and the beam are defined per second of exposure: the same recipe with another
// exposure time is the same crystal imaged longer. The detector splits the exposure evenly over
// its reads and the image holds one read: exposure_time / read_count seconds of background,
// spot photons and dark signal over one read offset, as the planner reads such an image.
struct ExposureRecipe {
  // Crystal.
  std::array<double, 6> cell{78.5, 78.5, 37.2, 90.0, 90.0, 90.0};  // A and degrees
  std::string space_group = "P43212";
  std::array<double, 3> missetting_deg{17.0, -31.0, 42.0};  // DENZO's crystal rotx, roty, rotz
  double mosaicity_deg = 0.3;
  // Mean intensity of a full reflection per second of exposure, x-file units:
  // scale x standard curve x exp(-B s2 / 2). A read of t seconds records t times as much.
  double scale = 0.05;
  double b_factor = 20.0;  // A^2
  // Beam and camera.
  double wavelength = 1.0;  // A
  double distance_mm = 100.0;
  double beam_x_mm = 51.2;  // along u
  double beam_y_mm = 51.2;  // along v
  double polarisation = 0.9;
  double oscillation_start = 0.0;
  double oscillation_end = 1.0;
  double exposure_time = 1.0;     // s, split evenly over the reads
  int read_count = 1;             // the image holds one read
  double resolution_limit = 0.0;  // A; 0: the farthest corner of the detector
  // Detector.
  std::string detector_name = "testccd";
  int pixels_x = 1024;  // values per image row (along v)
  int pixels_y = 1024;  // rows (along u)
  double pixel_size_mm = 0.1;
  int reading_order = 1;  // 1..8, how the file lays out the rows
  int header_bytes = 4096;
  corvan::PackedVersion packed_version = corvan::PackedVersion::v2;
  double read_offset = 20.0;  // counts per pixel per read
  double dark_rate = 0.0;     // counts per pixel per second
  double read_time = 2.0;     // s per read
  double time_parameter = 0.5;
  double noise_factor = 1.0;
  double relative_error = 0.03;
  double rate_mode = 0.0;
  // The count cut-off the CBF and HDF5 headers give. The 16-bit formats overload at the
  // planner's fixed 65000 counts; the same value here gives every format the same plan.
  double count_cutoff = 65000.0;
  // Background and spots.
  double background_level = 50.0;  // photons per pixel per second at 1/d^2 = 0, before polarisation and air
  double spot_radius_px = 2.5;     // the spot cells of the profile mask
  double counts_scale = 1.0;       // x-file intensity units per image count, before polarisation and air
  std::uint64_t seed = 1;
  // The image's place in a sweep, from 1: the same crystal, and counting noise of its own.
  int image_number = 1;
};

// Seconds of exposure that one read, and so the image, collects.
double seconds_per_read(const ExposureRecipe& recipe);

// The background the exposure is made with: photons per pixel per second at 1/d^2 = s2 on
// the detector, before polarisation and air absorption. It falls with resolution.
double background_rate(const ExposureRecipe& recipe, double s2);

// One predicted and drawn reflection.
struct Reflection {
  int h = 0, k = 0, l = 0;
  bool partial = false;
  double u = 0, v = 0;          // predicted centre, pixels
  double phi_deg = 0;           // spindle angle of the centre
  double recorded = 0;          // fraction of the reflection on this image
  // What the rotation and the beam do to the counts of the reflection on the image: they hold
  // full_intensity x recorded x polarisation x air_transmission / (lorentz_correction x
  // counts_scale). lorentz_correction = sqrt(sin^2 2theta - zeta^2), the reciprocal of the
  // rotation's Lorentz factor (zeta the diffracted ray's part along the spindle).
  double lorentz_correction = 0;
  double polarisation = 0;
  double air_transmission = 0;
  double full_intensity = 0;    // of the whole reflection in one read, x-file units
  double intensity_scale = 0;   // x-file units per image count
  double intensity = 0;         // measured on the image (profile fit), x-file units
  double second_intensity = 0;  // summation, x-file units
  double sigma = 0;
  double local_background = 0;  // counts per pixel
};

// The spots are Gaussians of this many pixels' standard deviation per pixel of spot radius.
constexpr double kSpotSigmaPerRadius = 0.5;

// Reflections of this image that the other programs' files take: the image holds at least
// 40 % of them (less is too uncertain to scale up to the full intensity).
constexpr double kSmallestUsedFraction = 0.4;

// An exposure made in memory.
struct Exposure {
  std::vector<std::uint16_t> pixels;  // pixels_y rows of pixels_x values, row after row
  std::vector<Reflection> reflections;
  std::string xfile;                    // the text of the x-file
  // The same reflections as SCALEPACK merges them (.sca): without and with anomalous pairs.
  std::string sca;
  std::string sca_anomalous;
  // The same exposure as MOSFLM describes it: parameter file, background per resolution and
  // the full intensities of the reflections.
  std::string mosflm_parameters;
  std::string mosflm_background;
  std::string mosflm_intensities;
  std::array<double, 9> orientation{};  // the matrix M of the x-file, row by row (A^-1)
  int mask_size = 0;                    // cells each way
  int spot_cells = 0;
  int background_cells = 0;
};

// Makes the exposure; the same recipe (seed included) gives the same exposure. Throws
// std::invalid_argument for a recipe that describes no exposure, and common::RunStop for a
// space group the CCP4 library does not know.
Exposure make_exposure(const ExposureRecipe& recipe, const std::string& image_name = "test.img");

// The files of an exposure written into a folder.
struct ExposureFiles {
  std::string xfile;            // <stem>.x
  std::string raw_image;        // <stem>.img: header of header_bytes, then the pixels
  std::string packed_image;     // <stem>.pck
  std::string sca;              // <stem>.sca, merged without anomalous pairs
  std::string sca_anomalous;    // <stem>-anomalous.sca, I+ and I- apart
  std::string mosflm_parameters;   // <stem>.mosflm-par
  std::string mosflm_background;   // <stem>.mosflm-bkg
  std::string mosflm_intensities;  // <stem>.mosflm-int
  std::string detector_table;   // detector-inf.dat with rows for both images
  std::string raw_detector;     // detector name of the raw image's row
  std::string packed_detector;  // ... and of the packed image's row
  std::string cbf_image;        // <stem>.cbf: byte-offset compressed, Pilatus header
  std::string hdf5_master;      // <stem>_master.h5: Eiger-like master file ...
  std::string hdf5_data;        // ... and <stem>_data_000001.h5 that it links to
  std::string cbf_detector;     // detector names of the CBF row ...
  std::string hdf5_detector;    // ... and of the HDF5 row
  // DIALS' experiment list and integrated reflections of the exposure (reading order 1 only).
  std::string dials_experiment;   // <stem>.expt
  std::string dials_reflections;  // <stem>.refl
  int reflections = 0;
};

// Makes the exposure and writes its files. Throws std::runtime_error when a file cannot be
// written.
ExposureFiles write_exposure(const ExposureRecipe& recipe, const std::string& folder, const std::string& stem);

// The image's counts as the photon-counting formats hold them: the file's rows in the recipe's
// reading order, as signed 32-bit values, with the seconds the image holds and the count cut-off.
common::DetectorFrame detector_frame(const ExposureRecipe& recipe, const std::vector<std::uint16_t>& pixels);

// The detector table with a row for each of the four image formats.
std::string detector_table(const ExposureRecipe& recipe);

}  // namespace exposure
