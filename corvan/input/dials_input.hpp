// The input stage of input type d: a DIALS experiment list and reflection table as the test exposure.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/dials_experiment.hpp"
#include "corvan/input/background_analysis.hpp"
#include "corvan/input/dials_reflections.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// A panel and a detector-table row describe the same detector when their pixels agree to this.
constexpr double kPixelSizeToleranceMm = 1e-4;
// Without a profile model a crystal is taken to have this mosaicity (degrees), that of a
// well-frozen macromolecular crystal on a synchrotron beam.
constexpr float kDefaultMosaicityDeg = 0.3f;
// DIALS' sigma_m is the standard deviation of a Gaussian rocking curve; the planner's
// mosaicity is a full width, taken as the curve's full width at half maximum, 2 sqrt(2 ln 2) sigma.
constexpr double kFwhmPerSigma = 2.3548200450309493;
// A summed intensity of a reflection of which less than 40 % was recorded is not used, as
// for a partial reflection of an x-file (a factor above 2.5).
constexpr double kMinPartiality = 0.4;
// The peak pixel of a spot holds about 3 / n of its integral for n spot pixels, as for a
// MOSFLM measurement box.
constexpr float kPeakPerSpotPixels = 3.0f;

// The crystal of a processing program's refined model, as an x-file's: the orientation in the
// planners' frame, the space group of `space_group_name` set up for the cell, the cell (to a
// thousandth of an angstrom and degree) from the orientation, and the mosaicity as the full
// width at half maximum of a rocking curve of standard deviation `sigma_deg`, or the default
// without one. Nothing when the orientation is singular.
std::optional<TestData> refined_crystal(const common::Mat33d& orientation,
                                        const std::string& space_group_name, std::optional<double> sigma_deg,
                                        SpaceGroupSymmetry& symmetry);

// Where the background per shell came from.
enum class BackgroundSource { reflection_table, test_image };

// What input type d gives the plan: the test exposure as the image analysis gives it for an
// x-file, the reflections for the statistics, and what the run should say it took.
struct DialsTestData {
  TestExposureAnalysis analysis;
  TestReflectionList reflections;
  BackgroundSource background_source = BackgroundSource::reflection_table;
  int background_reflections = 0;  // the reflections whose background.mean made the shells
  int cleared_shoeboxes = 0;       // with a test image: the reflections whose pixels it left out
  bool default_mosaicity = false;  // the experiment had no profile model
  std::size_t experiment_index = 0;
};

// The geometry, crystal and reflections of one DIALS experiment, checked against the detector
// table's row (pixel size and image size must agree). Without a test image the background per
// shell is the mean background.mean of the integrated reflections per shell, per pixel per
// second of the scan's exposure time per image. With one (the scan's first image, read as the
// detector table's format word says) it is measured on the image as for an x-file's, with the
// shoebox of every reflection of the table on that image left out. Every refusal names the
// file and ends the run with status 1 (an image that does not read: the image reader's status).
DialsTestData read_dials_test_data(const std::string& experiment_argument, const std::string& table_path,
                                   const std::optional<std::string>& test_image,
                                   const DetectorConstants& detector, const TestExposure& exposure,
                                   std::ostream& warnings);

// Where pixel (fast, slow) of a DIALS panel (pixel i spans i to i + 1) lies on the image as the
// planner reads it by the detector table's reading order: u counts the rows, v runs along a
// row, pixel (u, v) centred on those coordinates, counted from 1.
struct ImagePoint {
  double u = 0, v = 0;
};
ImagePoint image_point_of(const DetectorConstants& detector, int fast_pixels, double fast_px, double slow_px);

// The CCP4 name of the space group DIALS names by its Hall symbol, from the symmetry data
// file; empty when the file does not list the symbol.
// The space group's name of the first entry of the CCP4 symmetry data file whose line that
// starts with `key` is wanted: its "symbol old" name, in the planner's 10 characters.
std::string space_group_name_of_entry(const std::string& symmetry_file, std::string_view key,
                                      const std::function<bool(const std::string&)>& is_wanted);
std::string space_group_name_of_hall(const std::string& hall_symbol, const std::string& symmetry_file);

// The intensity and sigma of one reflection as the statistics expect them of an x-file's:
// the full reflection, corrected for the Lorentz and polarisation factors (DIALS' lp column
// multiplies). Empty for a reflection not integrated, failed or too partial to use.
struct CorrectedIntensity {
  double intensity = 0;
  double sigma = 0;
};
std::optional<CorrectedIntensity> corrected_intensity(const DialsReflectionTable& table, std::size_t row);

}  // namespace corvan
