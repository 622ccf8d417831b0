// The input stage of input type p: XDS' geometry and reflection files, with a test image or XDS'
// background image, as the test exposure.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "common/xds_geometry.hpp"
#include "corvan/input/background_analysis.hpp"
#include "corvan/input/xds_reflections.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// XPARM.XDS holds no polarisation: the beam is taken as a synchrotron's, with the fraction XDS
// is told to use there (FRACTION_OF_POLARIZATION=0.99).
constexpr double kXdsPolarisationFraction = 0.99;
// Where the reflection file gives no width of the spots on the detector (XDS_ASCII.HKL never
// does; INTEGRATE.HKL's header gives BEAM_DIVERGENCE_E.S.D.), they are taken as a beam of this
// divergence (degrees, a standard deviation) gives them, that of an undulator beamline.
constexpr double kDefaultBeamDivergenceEsdDeg = 0.03;
// A spot is taken out to two standard deviations of its Gaussian (86 % of it), its background
// over three times as many pixels round it.
constexpr double kSpotRadiusSigmas = 2.0;
constexpr double kBackgroundPerSpotPixels = 3.0;
// Without BEAM_DIVERGENCE_E.S.D. the spots are measured on the test image where it is the sweep's
// first frame: the strong reflections XDS places on that frame (I/sigma of 10 and more), each in
// a box of 5 pixels either side of its centre with its background from the box's edge, those
// standing clear of the background's noise; at least 10 of them must be measured.
constexpr int kSpotBoxHalfPx = 5;
constexpr double kStrongSpotIsigma = 10.0;
constexpr int kMinMeasuredSpots = 10;

// Where the spots' size came from.
enum class SpotSource { beam_divergence, test_image, default_divergence };

// What input type p gives the plan, and what the run should say it took from where.
struct XdsTestData {
  TestExposureAnalysis analysis;
  TestReflectionList reflections;
  int rejected = 0;                // records XDS rejected (negative sigma)
  bool default_mosaicity = false;  // the file gives no REFLECTING_RANGE_E.S.D.
  SpotSource spot_source = SpotSource::default_divergence;
  int measured_spots = 0;  // spots measured on the test image
};

// The test files of input type p: XPARM.XDS or GXPARM.XDS, INTEGRATE.HKL or XDS_ASCII.HKL, and
// the test image or BKGPIX.cbf for the background per shell (empty when none is named: the run
// then ends asking for one).
struct XdsTestFiles {
  std::string geometry;
  std::string reflections;
  std::string background_frame;
};

// The geometry, crystal and reflections of XDS' files, checked against the detector table's
// row (NX, NY, QX and QY must agree), the background per shell from the frame, the spots' size
// from INTEGRATE.HKL's header or measured on the frame. Every refusal names the file and ends
// the run with status 1.
XdsTestData read_xds_test_data(const XdsTestFiles& files, const DetectorConstants& detector,
                               const TestExposure& exposure, std::ostream& warnings);

// The CCP4 name of the standard setting of a space group by its number, from the symmetry data
// file; empty when the file does not list the number.
std::string space_group_name_of_number(int number, const std::string& symmetry_file);

// The peak-to-integral ratio of the spots XDS places on the frame (frame coordinate from
// first_frame - 1 to first_frame): sum of peak x net over sum of net^2, as for an x-file's spots,
// with the number measured; empty when fewer than kMinMeasuredSpots could be.
struct SpotPeaks {
  double peak_ratio = 0;
  int measured = 0;
};
std::optional<SpotPeaks> spot_peaks_on_frame(const XdsReflectionFile& file, int first_frame,
                                             const PixelImage& image);

}  // namespace corvan
