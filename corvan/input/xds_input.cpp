// The input stage of input type p: XDS' geometry and reflection files, with a test image or XDS'
// background image, as the test exposure.
#include "corvan/input/xds_input.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "common/dials_frame.hpp"
#include "common/fixed_format.hpp"
#include "corvan/input/dials_input.hpp"
#include "corvan/input/image_reader.hpp"
#include "corvan/input/xfile_reader.hpp"
#include "corvan/records/run_stop.hpp"
#include "corvan/symmetry/anisotropy.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace corvan {
namespace {

// A spot is measured when its net counts stand this many standard deviations of its
// background's counting noise above it.
constexpr double kSpotSignificance = 5.0;
// A spot centre beyond this many pixels lies on no detector.
constexpr double kFarOffFrame = 1.0e7;

[[noreturn]] void refuse_geometry(const std::string& path, const std::string& why) {
  fail({common::free_line("*** XDS geometry file", path + ":", why)});
}
[[noreturn]] void refuse_reflections(const std::string& path, const std::string& why) {
  fail({common::free_line("*** XDS reflection file", path + ":", why)});
}

// The planner counts in the pixels of the detector table's row: XDS' detector must be it.
void check_detector_against_table(const common::XdsGeometry& x, const DetectorConstants& detector) {
  if (x.segments.size() > 1)
    refuse_geometry(x.path, "the detector has " + std::to_string(x.segments.size()) +
                                " segments; the planner takes a detector of one");
  const bool same_pixels = std::fabs(x.pixel_x_mm - detector.pixel_size) <= kPixelSizeToleranceMm &&
                           std::fabs(x.pixel_y_mm - detector.pixel_size) <= kPixelSizeToleranceMm;
  if (!same_pixels || x.pixels_x != detector.pixels_x || x.pixels_y != detector.pixels_y)
    refuse_geometry(x.path, common::free_line("its detector of NX", x.pixels_x, "NY", x.pixels_y,
                                              "pixels of QX", static_cast<float>(x.pixel_x_mm),
                                              "mm is not the detector table's", detector.pixels_x, "x",
                                              detector.pixels_y, "pixels of", detector.pixel_size, "mm")
                                .substr(1));
}

void check_geometry(const common::XdsGeometry& x, const common::PlannerGeometry& g) {
  if (const auto why = common::unmodelled_geometry(g, {x.pixels_x, x.pixels_y}))
    refuse_geometry(x.path, *why);
}

// The crystal: orientation, cell, space group, mosaicity.
TestData crystal_of(const common::XdsGeometry& x, const common::PlannerGeometry& g,
                    const XdsReflectionFile& file, SpaceGroupSymmetry& symmetry, bool& default_mosaicity) {
  const std::string name = space_group_name_of_number(x.space_group_number, symmetry_data_file());
  if (name.empty())
    refuse_geometry(x.path, "its space group number " + std::to_string(x.space_group_number) +
                                " is not in the symmetry data file " + symmetry_data_file());
  // XDS' reflecting range is the standard deviation of the rocking curve, as DIALS' sigma_m.
  std::optional<TestData> crystal =
      refined_crystal(g.orientation, name, file.reflecting_range_esd_deg, symmetry);
  if (!crystal) refuse_geometry(x.path, "its crystal's axes give a singular orientation matrix");
  default_mosaicity = !file.reflecting_range_esd_deg;
  return *crystal;
}

// The test reflections: every accepted record, times the lattice factor over epsilon, as an
// x-file's. XDS has already corrected IOBS for the Lorentz and polarisation factors, the
// convention of an x-file's intensities, and a record is a full reflection (XDS integrates each
// over all its images), so nothing else is applied; the RLP column is not read, since files
// exported by other programs are known to list it in another order than their records.
// dials.export writes dials.integrate's intensities, which leave the air's absorption in (DIALS
// corrects it, if at all, when it scales): those are corrected for it here, as input type d
// corrects them.
TestReflectionList test_reflections(const XdsReflectionFile& file, const TestData& crystal,
                                    const SpaceGroupSymmetry& symmetry, const BeamGeometry& beam,
                                    float pixel_size, float air_length) {
  if (file.records.size() > static_cast<std::size_t>(kTestReflections))
    refuse_reflections(file.path, "holds more than " + std::to_string(kTestReflections) +
                                      " accepted reflections: give the reflections of the test images");
  TestReflectionList list;
  for (const XdsRecord& r : file.records) {
    const common::Vec3f h{static_cast<float>(r.hkl[0]), static_cast<float>(r.hkl[1]),
                          static_cast<float>(r.hkl[2])};
    if (r.hkl == std::array<int, 3>{0, 0, 0})
      refuse_reflections(file.path, "holds a reflection 0 0 0, the direct beam");
    const common::Vec3f s = common::multiply(crystal.orientation, h);
    const float epsilon = static_cast<float>(symmetry.epsilon(r.hkl[0], r.hkl[1], r.hkl[2]));
    const float s2 = common::dot(s, s);
    const float air = file.exported_by_dials ? air_transmission(s2, beam, pixel_size, air_length) : 1.0f;
    const float factor = crystal.lattice_factor / (epsilon * air);
    list.items.push_back(
        {static_cast<float>(r.intensity) * factor, static_cast<float>(r.sigma) * factor, s2,
         anisotropy_terms(crystal.model.crystal_class, common::multiply(crystal.reciprocal_basis, h))});
  }
  if (list.count() == 0) refuse_reflections(file.path, "holds no accepted reflection");
  return list;
}

// The spots' size on the detector from the beam's divergence: a Gaussian of standard deviation
// distance x tan(sigma_D), taken out to kSpotRadiusSigmas of it. Its peak pixel holds
// 1 / (2 pi sigma^2) of its integral (sigma in pixels).
struct SpotShape {
  float radius_mm = 0;
  float pixels = 0;
  float peak_ratio = 0;
};
SpotShape spot_shape(double divergence_esd_deg, double distance_mm, float pixel_size) {
  const double sigma_px = std::max(distance_mm * std::tan(common::rad(divergence_esd_deg)) / pixel_size, 0.5);
  const double radius_px = kSpotRadiusSigmas * sigma_px;
  const double pixels = std::max(1.0, common::kPi<double> * radius_px * radius_px);
  return {static_cast<float>(radius_px * pixel_size), static_cast<float>(pixels),
          static_cast<float>(std::min(1.0, 1.0 / (2.0 * common::kPi<double> * sigma_px * sigma_px)))};
}

SpotShape spot_shape_of_peaks(double peak_ratio, float pixel_size) {
  // A Gaussian's peak pixel holds 1 / (2 pi sigma^2) of it.
  const double sigma_px = std::max(std::sqrt(1.0 / (2.0 * common::kPi<double> * peak_ratio)), 0.5);
  const double radius_px = kSpotRadiusSigmas * sigma_px;
  return {static_cast<float>(radius_px * pixel_size),
          static_cast<float>(std::max(1.0, common::kPi<double> * radius_px * radius_px)),
          static_cast<float>(peak_ratio)};
}

// The spots' size: from INTEGRATE.HKL's beam divergence, else measured on the frame where XDS
// places enough strong spots on it (a test image that is the sweep's first frame; BKGPIX.cbf
// holds none), else from the default divergence.
SpotShape spots_of(const XdsReflectionFile& file, const common::XdsGeometry& x,
                   const common::PlannerGeometry& g, const PixelImage& image, float pixel_size,
                   XdsTestData& out) {
  if (file.beam_divergence_esd_deg) {
    out.spot_source = SpotSource::beam_divergence;
    return spot_shape(*file.beam_divergence_esd_deg, g.distance_mm, pixel_size);
  }
  if (const auto peaks = spot_peaks_on_frame(file, x.starting_frame, image)) {
    out.spot_source = SpotSource::test_image;
    out.measured_spots = peaks->measured;
    return spot_shape_of_peaks(peaks->peak_ratio, pixel_size);
  }
  out.spot_source = SpotSource::default_divergence;
  return spot_shape(kDefaultBeamDivergenceEsdDeg, g.distance_mm, pixel_size);
}

// One spot in its box: the net counts over the background of the box's edge, and the peak.
struct BoxedSpot {
  double net = 0, peak = 0;
  bool measured = false;
};
BoxedSpot boxed_spot(const PixelImage& image, int centre_u, int centre_v) {
  BoxedSpot s;
  const int h = kSpotBoxHalfPx;
  if (!image.contains(centre_u - h, centre_v - h) || !image.contains(centre_u + h, centre_v + h)) return s;
  double edge = 0, inside = 0, peak = 0;
  int edge_count = 0, inside_count = 0;
  for (int u = centre_u - h; u <= centre_u + h; ++u)
    for (int v = centre_v - h; v <= centre_v + h; ++v) {
      const double w = image.at(u, v);
      // A gap or a bad pixel: the spot lost counts nobody measured.
      if (w < 0) return s;
      if (std::abs(u - centre_u) == h || std::abs(v - centre_v) == h) {
        edge += w;
        ++edge_count;
      } else {
        inside += w;
        ++inside_count;
        peak = std::max(peak, w);
      }
    }
  const double background = edge / edge_count;
  s.net = inside - background * inside_count;
  s.peak = peak - background;
  // The spot must stand out of its background's counting noise: on a frame that does not hold
  // it (another image of the sweep, BKGPIX.cbf) only noise is left in the box.
  const double noise = std::sqrt(std::max(background, 1.0) * inside_count);
  s.measured = s.net > kSpotSignificance * noise && s.peak > 0.0;
  return s;
}

// The frame for the background: the test image or BKGPIX.cbf, read as the detector table's
// format word says.
PixelArray read_background_frame(const std::string& name, const DetectorConstants& detector,
                                 float& overload_level) {
  PixelArray pixels;
  const ImageReadStatus status = read_image(detector, name, pixels);
  if (status.code != 0) {
    const int exit_status = status.code == kImageAllocationFailed ? kAllocationExitStatus : status.code;
    const std::string detail = status.detail.empty() ? std::string() : ": " + status.detail;
    fail({status.message, common::free_line("image file", name) + detail}, exit_status);
  }
  overload_level = status.overload_level;
  return pixels;
}

}  // namespace

std::optional<SpotPeaks> spot_peaks_on_frame(const XdsReflectionFile& file, int first_frame,
                                             const PixelImage& image) {
  double peak_times_net = 0, net_squared = 0;
  int measured = 0;
  for (const XdsRecord& r : file.records) {
    if (!r.position || r.intensity < kStrongSpotIsigma * r.sigma) continue;
    const auto& [x, y, z] = *r.position;
    if (!(z >= first_frame - 1 && z < first_frame)) continue;
    // XDS' X runs along a row (the image's v), Y over the rows (u), both from 1 at the first
    // pixel's centre as the image counts.
    if (!(std::fabs(x) < kFarOffFrame && std::fabs(y) < kFarOffFrame)) continue;
    const BoxedSpot s = boxed_spot(image, static_cast<int>(std::lround(y)), static_cast<int>(std::lround(x)));
    if (!s.measured) continue;
    peak_times_net += s.peak * s.net;
    net_squared += s.net * s.net;
    ++measured;
  }
  if (measured < kMinMeasuredSpots || !(net_squared > 0.0)) return std::nullopt;
  return SpotPeaks{peak_times_net / net_squared, measured};
}

std::string space_group_name_of_number(int number, const std::string& symmetry_file) {
  // The CCP4 number of a space group is its standard setting: the one XDS numbers.
  const std::string wanted = "symbol ccp4 " + std::to_string(number);
  return space_group_name_of_entry(symmetry_file, "symbol ccp4",
                                   [&](const std::string& line) { return line == wanted; });
}

XdsTestData read_xds_test_data(const XdsTestFiles& files, const DetectorConstants& detector,
                               const TestExposure& exposure, std::ostream& warnings) {
  const common::XdsGeometry x = common::read_xds_geometry(files.geometry);
  const XdsReflectionFile file = read_xds_reflections(files.reflections, warnings);
  check_detector_against_table(x, detector);
  const common::PlannerGeometry g = common::planner_geometry(common::dials_geometry(x));
  check_geometry(x, g);

  XdsTestData out;
  out.rejected = file.rejected;
  TestExposureAnalysis& analysis = out.analysis;
  BeamGeometry& beam = analysis.beam;
  beam.wavelength = static_cast<float>(x.wavelength);
  beam.distance = static_cast<float>(g.distance_mm) / detector.pixel_size;
  // The planner's polarisation is the degree 2 f - 1 of the fraction f in the plane.
  beam.polarisation = static_cast<float>(2.0 * kXdsPolarisationFraction - 1.0);
  analysis.crystal = crystal_of(x, g, file, analysis.symmetry, out.default_mosaicity);
  const double d_star = image_edge_d_star(detector, beam.distance, beam.wavelength);
  if (lattice_points_within(analysis.crystal.orientation, d_star) > kLatticePoints)
    refuse_geometry(x.path, "its crystal puts more reflections on the detector than the plan can walk");

  if (files.background_frame.empty())
    fail({common::free_line("*** input type p needs the test image or XDS' background image BKGPIX.cbf as "
                            "argument 35: XDS' reflection files hold no background, and neither is named"),
          common::free_line("    (geometry", x.path + ", reflections", file.path + ")")});

  BackgroundMeasurement& m = analysis.measurement;
  const float relative_wavelength = kAirLengthWavelength / beam.wavelength;
  m.air_length = kAirLengthMm * relative_wavelength * relative_wavelength * relative_wavelength;
  // The image's u counts rows (XDS' Y) and v the pixels along a row (X), both from 1 at the
  // first pixel's centre, as XDS counts.
  const float beam_u = static_cast<float>(g.beam_slow_px) + 0.5f;
  const float beam_v = static_cast<float>(g.beam_fast_px) + 0.5f;
  const ImageRings rings = image_rings(beam_u, beam_v, beam.distance, beam.wavelength, detector);
  if (!(rings.r_max > rings.r_min) || !(rings.s2_step > 0))
    refuse_geometry(x.path, "the beam leaves no usable part of the detector");
  m.s2_min = rings.s2_min;
  m.s2_max = rings.s2_max;
  m.s2_step = rings.s2_step;
  PixelArray pixels = read_background_frame(files.background_frame, detector, analysis.overload_level);
  const PixelImage image{&pixels, detector.pixels_x, detector.pixels_y, files.background_frame};
  const SpotShape spot = spots_of(file, x, g, image, detector.pixel_size, out);
  beam.spot_axis_1 = beam.spot_axis_2 = spot.radius_mm;
  beam.spot_angle = 0.0f;
  // The background analysis takes the spots out of the frame as outliers.
  m.background = frame_background(rings, image, detector, exposure, beam.polarisation, m.air_length);

  m.gain = kDetectorGain;
  // Spot and background pixels as a measurement box of the spot's size holds them.
  const float background_pixels = static_cast<float>(kBackgroundPerSpotPixels) * spot.pixels;
  m.background_pixels = spot.pixels * (background_pixels + spot.pixels) / background_pixels;
  m.peak_ratio = spot.peak_ratio;
  const float width = static_cast<float>(x.oscillation_deg);
  const float t = exposure.exposure_time;
  m.test_speed = static_cast<float>(exposure.read_count) * width / t;
  m.dose_rate = exposure.beam_intensity;
  if (detector.rate_mode == 0.0f)
    m.dose_rate /= t;
  else if (detector.rate_mode == 1.0f)
    m.dose_rate *= width / t;

  out.reflections =
      test_reflections(file, analysis.crystal, analysis.symmetry, beam, detector.pixel_size, m.air_length);
  return out;
}

}  // namespace corvan
