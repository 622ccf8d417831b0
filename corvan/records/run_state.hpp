// The shared records of one corvan run: detector, beam, crystal, options, targets, limits, files.
// The readers return their parts; the run driver assembles them once, and later stages read them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/fixed_text.hpp"
#include "common/geometry.hpp"
#include "common/one_based.hpp"

namespace corvan {

// Capacities of the run.
constexpr int kDetectorTableRows = 100;
constexpr int kReflectionsPerXFile = 60000;
constexpr int kProfileMaskSize = 50;
constexpr int kXFileTrailerLines = 100;
constexpr int kTestReflections = 500000;
constexpr int kLinesPerReflectionFile = 500000;
// No reflection file holds an intensity or sigma beyond 1e8 in size: the eight columns of
// SCALEPACK and DENZO end at 99999999, and a spot's summed counts stay far below it. One such
// value alone would throw the scale and B-factor fit off.
constexpr float kLargestReflectionValue = 1e8f;
constexpr int kMosflmBackgroundLines = 1000;
constexpr int kDamageRows = 100;
constexpr int kDamageColumns = 6;
constexpr int kShells = 50;
constexpr int kBackgroundSectors = 30;
constexpr int kArgumentLength = 1024;
constexpr int kFileNameLength = 1000;
constexpr int kMaxAnisotropyTerms = 6;
constexpr int kCovarianceElements = 28;  // lower triangle of a 7 x 7 matrix
// Reciprocal-lattice points within the resolution the detector reaches. The spot-overlap
// search compares every reflection with a box of neighbours that grows with this count (about
// 3e-4 neighbours per lattice point at the outer shell); at 2e8, an 800 A cubic cell to 2.3 A,
// the plan still takes seconds. Far beyond lies only nonsense: a wavelength of 0.01 A would put
// 1e11 points of a lysozyme crystal on the detector.
constexpr double kLatticePoints = 2.0e8;

constexpr float kFullTurnDeg = 360.0f;  // one turn of the spindle

// Per resolution shell, counted from 1 as the plan counts them: a(j) is shell j (1..50).
template <typename T>
using PerShell = common::OneBased<T, kShells>;

// Detector constants from the detector table.
struct DetectorConstants {
  std::int32_t pixels_x = 0;
  std::int32_t pixels_y = 0;
  std::int32_t byte_swap = 0;
  std::int32_t reading_order = 0;
  float pixel_size = 0;  // mm
  float rate_mode = 0;
  float noise_factor = 0;
  float dark_rate = 0;             // ADU per pixel per second
  float read_offset_per_read = 0;  // ADU per pixel
  float read_time_per_read = 0;    // s
  float time_parameter = 0;
  float relative_error_squared = 0;
  float detector_diameter = 0;  // mm
  common::FixedText<10> image_format;
};

// The detector as the plan sees it: the table's constants, the overload level of its images,
// and the read offset and read time of one image of read_count reads.
struct ExperimentRecord : DetectorConstants {
  float read_offset_per_image = 0;  // ADU per pixel
  float read_time_per_image = 0;    // s
  float overload_level = 0;
};

// Beam, geometry and test-image results.
struct RunParameters {
  float wavelength = 0;  // A
  float distance = 0;    // pixels
  float polarisation = 0;
  float test_speed = 0;
  float air_length = 0;  // mm
  float spot_axis_1 = 0;
  float spot_axis_2 = 0;
  float spot_angle = 0;
  float exposure_time = 0;  // s
  std::int32_t read_count = 0;
  float dose_rate = 0;
  float s2_max = 0;  // 1/A^2
  float s2_min = 0;
  float s2_step = 0;
  float peak_ratio = 0;
  float background_pixels = 0;
  float gain = 0;
  PerShell<float> background{};  // per pixel per second
};

// The test exposure as arguments 3 to 5 give it.
struct TestExposure {
  float exposure_time = 0;  // s
  std::int32_t read_count = 0;
  float beam_intensity = 0;  // 0 when not given
};

// Beam and geometry of the test exposure, from the x-file header or the MOSFLM parameter file.
struct BeamGeometry {
  float wavelength = 0;  // A
  float distance = 0;    // pixels
  float polarisation = 0;
  float spot_axis_1 = 0;  // mm
  float spot_axis_2 = 0;  // mm
  float spot_angle = 0;   // degrees
};

// What the test image (or MOSFLM's background file) shows of the crystal's scatter and spots.
struct BackgroundMeasurement {
  float air_length = 0;  // mm
  float s2_min = 0;      // 1/A^2: the shell grid, from 12 A to the detector's edge
  float s2_max = 0;
  float s2_step = 0;
  float peak_ratio = 0;
  float background_pixels = 0;
  float gain = 0;
  float test_speed = 0;
  float dose_rate = 0;           // the beam intensity as the detector's rate mode counts it
  PerShell<float> background{};  // per pixel per second
};

// Scale and B-factor model of the crystal's intensities; the fit fills it.
struct WilsonModel {
  std::int32_t crystal_class = 0;                        // 1, 2, 3, 4, -4 or 6
  std::array<double, kMaxAnisotropyTerms + 1> params{};  // params[0] scale, params[1..N] terms
  std::array<double, kCovarianceElements> covariance{};  // lower triangle by rows, element 1 at index 0
};

using Matrix3 = common::Mat33f;  // 3 x 3 in single precision

// Crystal and test reflections.
struct TestData {
  common::FixedText<10> space_group;
  float lattice_factor = 0;
  Matrix3 orientation{};
  Matrix3 reciprocal_basis{};
  std::array<float, 6> cell{};  // a, b, c in A; angles in radians after setup
  float mosaicity = 0;          // degrees
  WilsonModel model;            // model.crystal_class is the crystal class of the Laue group
};

// Argument 11: the quantity the plan keeps smallest ('t' time, any other letter dose).
enum class PlanOption { minimal_time, minimal_dose };
// Argument 12: the test files (k an image and an x-file, m MOSFLM, s SCALEPACK, x x-files, d a
// DIALS experiment list and reflection table, p XDS' geometry and reflection files).
enum class InputType { image_and_xfile, mosflm, scalepack, xfiles, dials, xds };
// Argument 14: how the rotation's sectors are planned ("none" one setting for all, "mean" their
// mean, any other word each sector by itself).
enum class SectorMode { none, mean, per_sector };
// Argument 15: 'y' counts the Friedel mates of an anomalous data set apart, otherwise merged.
enum class FriedelMates { merged, apart };

struct RunOptions {
  PlanOption plan_option = PlanOption::minimal_dose;
  InputType input_type = InputType::xfiles;
  float min_width = 0;
  FriedelMates friedel_mates = FriedelMates::merged;
  SectorMode sector_mode = SectorMode::per_sector;
};

// Arguments 16 to 25, in argument order.
struct CollectionTargets {
  float target_isigma = 0;
  float reserved_target = 0;  // argument 17: read and kept, not interpreted
  float requested_time = 0;
  float requested_resolution = 0;
  float rotation_start = 0;
  float rotation_range = 0;
  float target_redundancy = 0;
  float given_width = 0;
  float given_exposure = 0;
  float target_completeness = 0;
};

// Arguments 6 to 10.
struct CollectionLimits {
  float min_exposure = 0;
  float max_speed = 0;
  float max_total_time = 0;
  float reserved_limit_1 = 0;  // argument 9: read and kept, not interpreted
  float reserved_limit_2 = 0;  // argument 10: read and kept, not interpreted
};

struct FileNames {
  common::FixedText<kFileNameLength> damage_file;
  common::FixedText<kFileNameLength> reserved_name;  // argument 27: stored, never opened
  common::FixedText<kFileNameLength> error_plot;
  common::FixedText<kFileNameLength> wilson_plot;
  common::FixedText<kFileNameLength> complit_plot;
  common::FixedText<kFileNameLength> xml_report;
  common::FixedText<kFileNameLength> phimax_plot;
};

// The test reflections of all files, corrected for partiality.
struct TestReflection {
  float intensity = 0;
  float sigma = 0;
  float s2 = 0;  // 1/d^2
  std::array<float, kMaxAnisotropyTerms> aniso_terms{};
};

// As many as the files gave, up to kTestReflections, which the readers check.
struct TestReflectionList {
  std::vector<TestReflection> items;

  std::int32_t count() const { return static_cast<std::int32_t>(items.size()); }
};

}  // namespace corvan
