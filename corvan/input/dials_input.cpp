// The input stage of input type d: a DIALS experiment list and reflection table as the test exposure.
#include "corvan/input/dials_input.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <numeric>

#include "common/dials_frame.hpp"
#include "common/fixed_format.hpp"
#include "corvan/input/image_reader.hpp"
#include "corvan/input/xfile_reader.hpp"
#include "corvan/records/run_stop.hpp"
#include "corvan/symmetry/anisotropy.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace corvan {
namespace {

constexpr std::size_t kSpaceGroupLength = 10;
constexpr int kShellCount = kShells;
// Cell values as an x-file's trailer holds them: three decimals, so that a hexagonal cell
// refined to 119.9999999 degrees is 120 to the space-group setup.
constexpr double kCellDecimals = 1000.0;

[[noreturn]] void refuse_experiment(const std::string& path, const std::string& why) {
  fail({common::free_line("*** DIALS experiment list", path + ":", why)});
}
[[noreturn]] void refuse_table(const std::string& path, const std::string& why) {
  fail({common::free_line("*** DIALS reflection table", path + ":", why)});
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The text between the first pair of single quotes of a syminfo line.
std::string quoted(const std::string& line) {
  const auto open = line.find('\'');
  const auto close = line.find('\'', open + 1);
  if (open == std::string::npos || close == std::string::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

// The experiment id of the table's rows that belong to this experiment: the id the table's
// identifiers give the experiment's identifier, or the experiment's place in its list where
// either side names none.
int experiment_id(const common::DialsExperiment& e, const DialsReflectionTable& table) {
  if (table.identifiers.empty() || e.identifier.empty()) return static_cast<int>(e.index);
  for (const auto& [id, identifier] : table.identifiers)
    if (identifier == e.identifier) return static_cast<int>(id);
  refuse_table(table.path, "its identifiers do not name experiment " + e.identifier + " of " + e.path +
                               ": the table belongs to another experiment list");
}

bool row_of(const DialsReflectionTable& table, std::size_t row, int id) {
  return !table.id || (*table.id)[row] == id;
}

// The panel must be the detector of the table's row: the planner counts in its pixels.
void check_panel_against_table(const common::DialsExperiment& e, const DetectorConstants& detector) {
  const common::DialsPanel& panel = e.panels.front();
  if (e.panels.size() > 1)
    refuse_experiment(e.path, "the detector has " + std::to_string(e.panels.size()) +
                                  " panels; the planner takes a detector of one panel");
  const bool same_pixels = std::fabs(panel.pixel_size_mm[0] - detector.pixel_size) <= kPixelSizeToleranceMm &&
                           std::fabs(panel.pixel_size_mm[1] - detector.pixel_size) <= kPixelSizeToleranceMm;
  if (!same_pixels || panel.image_size[0] != detector.pixels_x || panel.image_size[1] != detector.pixels_y)
    refuse_experiment(e.path, common::free_line("its panel of", panel.image_size[0], "x", panel.image_size[1],
                                                "pixels of", static_cast<float>(panel.pixel_size_mm[0]),
                                                "mm is not the detector table's", detector.pixels_x, "x",
                                                detector.pixels_y, "pixels of", detector.pixel_size, "mm")
                                  .substr(1));
}

void check_geometry(const common::DialsExperiment& e, const common::PlannerGeometry& g) {
  if (const auto why = common::unmodelled_geometry(g, e.panels.front().image_size))
    refuse_experiment(e.path, *why);
}

// The crystal of the experiment: orientation, cell, space group, mosaicity.
TestData crystal_of(const common::DialsExperiment& e, const common::PlannerGeometry& g,
                    SpaceGroupSymmetry& symmetry, bool& default_mosaicity) {
  const std::string name = space_group_name_of_hall(e.hall_symbol, symmetry_data_file());
  if (name.empty())
    refuse_experiment(e.path, "its space group \"" + e.hall_symbol + "\" is not in the symmetry data file " +
                                  symmetry_data_file());
  std::optional<TestData> crystal = refined_crystal(g.orientation, name, e.sigma_m_deg, symmetry);
  if (!crystal) refuse_experiment(e.path, "its crystal's axes give a singular orientation matrix");
  default_mosaicity = !e.sigma_m_deg;
  return *crystal;
}

// The test reflections: the experiment's integrated ones, full and corrected, times the lattice
// factor over epsilon, as an x-file's. An x-file's intensities are corrected for the air's
// absorption too, which dials.integrate leaves in (DIALS corrects it, if at all, when it scales).
TestReflectionList test_reflections(const DialsReflectionTable& table, int id, const TestData& crystal,
                                    const SpaceGroupSymmetry& symmetry, const BeamGeometry& beam,
                                    float pixel_size, float air_length, float s2_reach) {
  TestReflectionList list;
  for (std::size_t row = 0; row < table.rows; ++row) {
    if (!row_of(table, row, id)) continue;
    const auto corrected = corrected_intensity(table, row);
    if (!corrected) continue;
    // As for an x-file: one value beyond any measurement's would throw the scale and B-factor
    // fit off.
    if (!(std::fabs(corrected->intensity) <= kLargestReflectionValue &&
          corrected->sigma <= kLargestReflectionValue))
      refuse_table(table.path,
                   common::free_line("row", std::to_string(row) + ": its intensity",
                                     static_cast<float>(corrected->intensity), "and sigma",
                                     static_cast<float>(corrected->sigma), "(times lp) are beyond",
                                     kLargestReflectionValue, "in size, no measurement")
                       .substr(1));
    if (list.count() >= kTestReflections)
      refuse_table(table.path,
                   "holds more than " + std::to_string(kTestReflections) + " integrated reflections");
    const DialsMillerIndex& hkl = table.miller_index[row];
    const common::Vec3f h{static_cast<float>(hkl[0]), static_cast<float>(hkl[1]), static_cast<float>(hkl[2])};
    const common::Vec3f s = common::multiply(crystal.orientation, h);
    // A reflection beyond the panel's farthest corner was never on the detector.
    if (!(common::dot(s, s) <= s2_reach))
      refuse_table(table.path,
                   common::free_line("row", std::to_string(row) + ": its miller_index", hkl[0], hkl[1],
                                     hkl[2], "lies beyond the resolution the experiment's panel reaches")
                       .substr(1));
    const float epsilon = static_cast<float>(symmetry.epsilon(hkl[0], hkl[1], hkl[2]));
    const float s2 = common::dot(s, s);
    const float factor =
        crystal.lattice_factor / (epsilon * air_transmission(s2, beam, pixel_size, air_length));
    list.items.push_back(
        {static_cast<float>(corrected->intensity) * factor, static_cast<float>(corrected->sigma) * factor, s2,
         anisotropy_terms(crystal.model.crystal_class, common::multiply(crystal.reciprocal_basis, h))});
  }
  if (list.count() == 0) refuse_table(table.path, "holds no integrated reflection of the experiment");
  return list;
}

// 1/d^2 at the panel's corner farthest from the direct beam, with a margin for a reflection's
// predicted centre that lies just past the edge.
constexpr double kReachMargin = 1.01;
float panel_reach_s2(const common::DialsPanel& panel, const common::PlannerGeometry& g, double wavelength) {
  double r2_mm = 0.0;
  for (const double fast : {0.0, static_cast<double>(panel.image_size[0])})
    for (const double slow : {0.0, static_cast<double>(panel.image_size[1])}) {
      const double x = (fast - g.beam_fast_px) * panel.pixel_size_mm[0];
      const double y = (slow - g.beam_slow_px) * panel.pixel_size_mm[1];
      r2_mm = std::max(r2_mm, x * x + y * y);
    }
  // 1/d = 2 sin(theta) / lambda, tan(2 theta) = r / distance.
  const double theta = 0.5 * std::atan2(std::sqrt(r2_mm), g.distance_mm);
  const double d_star = kReachMargin * 2.0 * std::sin(theta) / wavelength;
  return static_cast<float>(d_star * d_star);
}

// Spot pixels per image: DIALS counts a shoebox's pixels over all its images.
struct SpotPixels {
  float spot = 0;
  float background = 0;
};
float median(std::vector<float> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}
SpotPixels spot_pixels(const DialsReflectionTable& table, int id) {
  if (!table.foreground_pixels || !table.background_pixels || !table.images_spanned)
    refuse_table(
        table.path,
        "num_pixels.foreground, num_pixels.background_used or bbox is missing: the size of a spot is "
        "unknown");
  std::vector<float> spot, background;
  for (std::size_t row = 0; row < table.rows; ++row) {
    if (!row_of(table, row, id) || !corrected_intensity(table, row)) continue;
    const int images = (*table.images_spanned)[row];
    if (images <= 0 || (*table.foreground_pixels)[row] <= 0 || (*table.background_pixels)[row] <= 0) continue;
    spot.push_back(static_cast<float>((*table.foreground_pixels)[row]) / static_cast<float>(images));
    background.push_back(static_cast<float>((*table.background_pixels)[row]) / static_cast<float>(images));
  }
  if (spot.empty()) refuse_table(table.path, "gives no integrated reflection a spot and background pixels");
  return {median(spot), median(background)};
}

// Shell grid, polarisation and air per shell, as for MOSFLM's background by resolution.
struct ShellGrid {
  float s2_min = 0, s2_max = 0, s2_step = 0;
  std::array<float, kShellCount> polarisation{}, air{};
};
ShellGrid shell_grid(float r_max_px, const BeamGeometry& beam, float pixel_size, float air_length) {
  ShellGrid grid;
  grid.s2_min = 1.0f / (kLowestResolution * kLowestResolution);
  const float edge = 2.0f * std::sin(0.5f * std::atan(r_max_px / beam.distance)) / beam.wavelength;
  grid.s2_max = edge * edge;
  grid.s2_step = (grid.s2_max - grid.s2_min) / static_cast<float>(kShellCount);
  const float lambda = beam.wavelength;
  for (int j = 1; j <= kShellCount; ++j) {
    const float centre = grid.s2_min + (static_cast<float>(j) - 0.5f) * grid.s2_step;
    const float sin_2theta = std::sqrt(4.0f - centre * lambda * lambda) * std::sqrt(centre) * lambda / 2.0f;
    const float sin2 = sin_2theta * sin_2theta;
    // The beam's polarisation averaged round the ring: 1 - S/2 for any degree of it.
    grid.polarisation[static_cast<std::size_t>(j - 1)] = 1.0f - 0.5f * sin2;
    grid.air[static_cast<std::size_t>(j - 1)] =
        std::exp(-beam.distance * pixel_size / (std::sqrt(1.0f - sin2) * air_length));
  }
  return grid;
}

// The background per shell from the reflections' background.mean: per pixel and image, averaged
// per shell, then per second of the crystal's own scatter (offset and dark signal off,
// polarisation and air put back), as MOSFLM's background file is taken.
PerShell<float> background_from_table(const DialsReflectionTable& table, int id, const ShellGrid& grid,
                                      const DetectorConstants& detector, double image_time_s, int read_count,
                                      const TestData& crystal, int& used) {
  if (!table.background_mean)
    refuse_table(table.path,
                 "background.mean is missing: without a test image the background comes from the table");
  std::array<double, kShellCount> sum{};
  std::array<int, kShellCount> count{};
  used = 0;
  for (std::size_t row = 0; row < table.rows; ++row) {
    if (!row_of(table, row, id) || !corrected_intensity(table, row)) continue;
    const double level = (*table.background_mean)[row];
    if (!std::isfinite(level)) continue;
    const DialsMillerIndex& hkl = table.miller_index[row];
    const common::Vec3f s = common::multiply(
        crystal.orientation,
        common::Vec3f{static_cast<float>(hkl[0]), static_cast<float>(hkl[1]), static_cast<float>(hkl[2])});
    const float s2 = common::dot(s, s);
    if (!(s2 >= grid.s2_min && s2 <= grid.s2_max)) continue;
    const auto j = std::min(static_cast<std::size_t>((s2 - grid.s2_min) / grid.s2_step),
                            static_cast<std::size_t>(kShellCount - 1));
    sum[j] += level;
    ++count[j];
    ++used;
  }
  const auto first = std::find_if(count.begin(), count.end(), [](int n) { return n > 0; });
  if (first == count.end())
    refuse_table(table.path,
                 "no integrated reflection with a background lies between 12 A and the detector's edge");
  PerShell<float> background{};
  const auto first_shell = static_cast<std::size_t>(first - count.begin());
  double level = sum[first_shell] / count[first_shell];
  const double t = image_time_s, reads = read_count;
  for (std::size_t j = 0; j < static_cast<std::size_t>(kShellCount); ++j) {
    // A shell without reflections takes the level of the shell inside it.
    if (count[j] > 0) level = sum[j] / count[j];
    const double v = (level - detector.read_offset_per_read - detector.dark_rate * t / reads) /
                     (t * grid.polarisation[j] * grid.air[j] / reads);
    background(static_cast<int>(j) + 1) = v >= 0.0 ? static_cast<float>(v) : 0.001f;
  }
  return background;
}

// The image point of whole pixel (fast, slow) of the panel: where the reading order puts the
// file's value of that pixel.
ImagePoint element_point(const DetectorConstants& detector, int fast_pixels, std::int64_t fast,
                         std::int64_t slow) {
  const std::int64_t element = image_element_of(detector.reading_order, slow * fast_pixels + fast,
                                                detector.pixels_x, detector.pixels_y);
  return {static_cast<double>(element / detector.pixels_x + 1),
          static_cast<double>(element % detector.pixels_x + 1)};
}

// Every pixel of the shoebox (and a guard pixel round it) of each reflection of the experiment
// that lies on image `frame` is marked excluded (0), as an x-file's spots are removed: the
// background is what is left. Returns the number of shoeboxes cleared.
int clear_shoeboxes(const DialsReflectionTable& table, int id, int frame, const common::DialsPanel& panel,
                    const DetectorConstants& detector, const PixelImage& image) {
  if (!table.bbox)
    refuse_table(table.path,
                 "bbox is missing: the spots on the test image cannot be left out of its background");
  const int fast_pixels = panel.image_size[0], slow_pixels = panel.image_size[1];
  int cleared = 0;
  for (std::size_t row = 0; row < table.rows; ++row) {
    if (!row_of(table, row, id)) continue;
    const DialsShoebox& box = (*table.bbox)[row];
    if (!(box[4] <= frame && frame < box[5])) continue;
    // Bounds far off the panel are clipped before the guard pixel is added.
    const auto clip = [](int value, int size) { return std::clamp(value, -1, size + 1); };
    const int x0 = std::max(clip(box[0], fast_pixels) - 1, 0),
              x1 = std::min(clip(box[1], fast_pixels) + 1, fast_pixels);
    const int y0 = std::max(clip(box[2], slow_pixels) - 1, 0),
              y1 = std::min(clip(box[3], slow_pixels) + 1, slow_pixels);
    if (x0 >= x1 || y0 >= y1) continue;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const ImagePoint p = element_point(detector, fast_pixels, x, y);
        image.at(static_cast<int>(p.u), static_cast<int>(p.v)) = 0;
      }
    ++cleared;
  }
  return cleared;
}

// The background per shell measured on the test image, and the shell grid of its rings.
struct ImageBackground {
  PerShell<float> background{};
  float s2_min = 0, s2_max = 0, s2_step = 0;
  int cleared = 0;
};

// The image's rings round the direct beam, the shoeboxes left out, then the background per shell
// and sector fitted as for an x-file's image. DIALS integrates in the image's own counts, so the
// model needs no scale to the reflections' units.
ImageBackground background_from_image(const std::string& image_path, const DialsReflectionTable& table,
                                      int id, const common::DialsExperiment& e,
                                      const common::PlannerGeometry& g, const DetectorConstants& detector,
                                      const BeamGeometry& beam, float air_length, double image_time_s,
                                      int read_count) {
  PixelArray pixels;
  const ImageReadStatus status = read_image(detector, image_path, pixels);
  if (status.code != 0) {
    const int exit_status = status.code == kImageAllocationFailed ? kAllocationExitStatus : status.code;
    const std::string detail = status.detail.empty() ? std::string() : ": " + status.detail;
    fail({status.message, common::free_line("image file", image_path) + detail}, exit_status);
  }
  const PixelImage image{&pixels, detector.pixels_x, detector.pixels_y, image_path};
  const common::DialsPanel& panel = e.panels.front();
  const ImagePoint beam_point = image_point_of(detector, panel.image_size[0], g.beam_fast_px, g.beam_slow_px);
  XFileHeader where;
  where.beam = beam;
  where.beam_x_mm = static_cast<float>(beam_point.u) * detector.pixel_size;
  where.beam_y_mm = static_cast<float>(beam_point.v) * detector.pixel_size;
  const ImageRings rings = image_rings(where, detector);
  if (!(rings.r_max > rings.r_min) || !(rings.s2_step > 0))
    refuse_experiment(e.path, "its beam leaves no usable part of the test image " + image_path);

  ImageBackground out;
  // DIALS counts images from 1 and their frames from 0: the scan's first image is this frame.
  out.cleared = clear_shoeboxes(table, id, e.scan.first_image - 1, panel, detector, image);
  const BackgroundTable cells = background_by_shell_and_sector(rings, image);
  const ShellCorrections corrections =
      shell_corrections(rings, beam.polarisation, detector.pixel_size, air_length);
  const double offset = detector.read_offset_per_read + image_time_s * detector.dark_rate / read_count;
  const auto shell_background = fit_shell_background(cells, corrections, offset);
  for (std::size_t j = 0; j < static_cast<std::size_t>(kShells); ++j)
    out.background[j] =
        static_cast<float>(read_count * shell_background[j] / (image_time_s * corrections.air[j]));
  out.s2_min = rings.s2_min;
  out.s2_max = rings.s2_max;
  out.s2_step = rings.s2_step;
  return out;
}

}  // namespace

std::optional<CorrectedIntensity> corrected_intensity(const DialsReflectionTable& table, std::size_t row) {
  const std::uint64_t flags = table.flags[row];
  if (!(flags & (kDialsIntegratedSum | kDialsIntegratedPrf))) return std::nullopt;
  // Saturated pixels hide part of the spot.
  if (flags & kDialsOverloaded) return std::nullopt;
  double intensity = 0, variance = 0;
  if ((flags & kDialsIntegratedPrf) && !(flags & kDialsFailedProfileFitting) && table.intensity_prf) {
    // A profile fit estimates the whole reflection.
    intensity = (*table.intensity_prf)[row];
    variance = (*table.variance_prf)[row];
  } else if ((flags & kDialsIntegratedSum) && !(flags & kDialsFailedSummation)) {
    // A sum holds the part recorded: over the partiality it is the full reflection.
    const double partiality = table.partiality ? (*table.partiality)[row] : 1.0;
    if (!(partiality >= kMinPartiality && partiality <= 1.0 + 1e-6)) return std::nullopt;
    intensity = table.intensity_sum[row] / partiality;
    variance = table.variance_sum[row] / (partiality * partiality);
  } else {
    return std::nullopt;
  }
  if (!(variance > 0.0) || !std::isfinite(intensity) || !std::isfinite(variance)) return std::nullopt;
  const double lp = (*table.lp)[row];
  if (!(lp > 0.0) || !std::isfinite(lp)) return std::nullopt;
  return CorrectedIntensity{intensity * lp, std::sqrt(variance) * lp};
}

ImagePoint image_point_of(const DetectorConstants& detector, int fast_pixels, double fast_px,
                          double slow_px) {
  // A reading order turns or mirrors whole rows and columns, so the map is affine, fixed by the
  // pixels (0, 0), (1, 0) and (0, 1); DIALS' pixel i is centred on i + 0.5.
  const ImagePoint o = element_point(detector, fast_pixels, 0, 0);
  const ImagePoint f = element_point(detector, fast_pixels, 1, 0);
  const ImagePoint s = element_point(detector, fast_pixels, 0, 1);
  const double x = fast_px - 0.5, y = slow_px - 0.5;
  return {o.u + (f.u - o.u) * x + (s.u - o.u) * y, o.v + (f.v - o.v) * x + (s.v - o.v) * y};
}

std::string space_group_name_of_entry(const std::string& symmetry_file, std::string_view key,
                                      const std::function<bool(const std::string&)>& is_wanted) {
  std::ifstream in(symmetry_file);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) found = is_wanted(line);
    if (found && line.rfind("symbol old", 0) == 0) {
      std::string name = quoted(line);
      // The planner's name holds 10 characters; blanks between the symbols may go.
      if (name.size() > kSpaceGroupLength) name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
      return name;
    }
  }
  return {};
}

std::string space_group_name_of_hall(const std::string& hall_symbol, const std::string& symmetry_file) {
  const std::string wanted = trimmed(hall_symbol);
  return space_group_name_of_entry(symmetry_file, "symbol Hall",
                                   [&](const std::string& line) { return trimmed(quoted(line)) == wanted; });
}

std::optional<TestData> refined_crystal(const common::Mat33d& orientation,
                                        const std::string& space_group_name, std::optional<double> sigma_deg,
                                        SpaceGroupSymmetry& symmetry) {
  TestData crystal;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) crystal.orientation(i, j) = static_cast<float>(orientation(i, j));
  crystal.space_group.assign(space_group_name);
  const auto cell = cell_of_orientation(crystal.orientation);
  if (!cell) return std::nullopt;
  for (std::size_t i = 0; i < 6; ++i)
    crystal.cell[i] = static_cast<float>(std::round((*cell)[i] * kCellDecimals) / kCellDecimals);
  symmetry = setup_space_group(crystal.space_group, crystal.cell, crystal.model.crystal_class,
                               crystal.lattice_factor);
  for (std::size_t i = 3; i < 6; ++i) crystal.cell[i] = common::rad(crystal.cell[i]);
  const auto& c = crystal.cell;
  crystal.reciprocal_basis = reciprocal_basis_from_cell(c[0], c[1], c[2], c[3], c[4], c[5]);
  crystal.mosaicity = sigma_deg ? static_cast<float>(*sigma_deg * kFwhmPerSigma) : kDefaultMosaicityDeg;
  return crystal;
}

DialsTestData read_dials_test_data(const std::string& experiment_argument, const std::string& table_path,
                                   const std::optional<std::string>& test_image,
                                   const DetectorConstants& detector, const TestExposure& exposure,
                                   std::ostream& warnings) {
  const common::ExperimentChoice choice = common::experiment_choice(experiment_argument);
  const common::DialsExperiment e = common::read_dials_experiment(choice.path, choice.chosen);
  const DialsReflectionTable table = read_dials_reflections(table_path);
  if (!table.lp)
    refuse_table(table.path,
                 "lp is missing: the Lorentz-polarisation correction of the intensities is unknown");
  const int id = experiment_id(e, table);
  check_panel_against_table(e, detector);
  const common::PlannerGeometry g = common::planner_geometry(common::dials_geometry(e));
  check_geometry(e, g);

  DialsTestData out;
  out.experiment_index = e.index;
  TestExposureAnalysis& analysis = out.analysis;
  BeamGeometry& beam = analysis.beam;
  beam.wavelength = static_cast<float>(e.wavelength);
  beam.distance = static_cast<float>(g.distance_mm) / detector.pixel_size;
  // DIALS gives the fraction of the beam polarised in the plane normal to polarization_normal;
  // the planner's polarisation is the degree 2 f - 1 (0 unpolarised, 1 wholly polarised).
  beam.polarisation = static_cast<float>(2.0 * e.polarization_fraction - 1.0);
  analysis.crystal = crystal_of(e, g, analysis.symmetry, out.default_mosaicity);
  const double d_star = image_edge_d_star(detector, beam.distance, beam.wavelength);
  if (lattice_points_within(analysis.crystal.orientation, d_star) > kLatticePoints)
    refuse_experiment(e.path, "its crystal puts more reflections on the detector than the plan can walk");
  BackgroundMeasurement& m = analysis.measurement;
  const float relative_wavelength = kAirLengthWavelength / beam.wavelength;
  m.air_length = kAirLengthMm * relative_wavelength * relative_wavelength * relative_wavelength;
  // The reflections first: one that no measurement gives is named before anything is made of it.
  out.reflections =
      test_reflections(table, id, analysis.crystal, analysis.symmetry, beam, detector.pixel_size,
                       m.air_length, panel_reach_s2(e.panels.front(), g, e.wavelength));
  analysis.overload_level = static_cast<float>(e.panels.front().trusted_range[1]);
  if (!(analysis.overload_level > 0.0f)) analysis.overload_level = kOverloadLevel;

  const SpotPixels pixels = spot_pixels(table, id);
  // A round spot of the median's area.
  beam.spot_axis_1 = beam.spot_axis_2 = std::sqrt(pixels.spot / common::kPi<float>) * detector.pixel_size;
  beam.spot_angle = 0.0f;

  const double beam_u = g.beam_fast_px, beam_v = g.beam_slow_px;
  const float r_max =
      static_cast<float>(std::min({beam_u, detector.pixels_x - beam_u, beam_v, detector.pixels_y - beam_v})) -
      static_cast<float>(kEdgeMargin);
  if (!(r_max > 0.0f)) refuse_experiment(e.path, "the beam leaves no usable part of the detector");
  const std::vector<double>& times = e.scan.exposure_time_s;
  const double image_time =
      std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
  if (test_image) {
    const ImageBackground measured = background_from_image(*test_image, table, id, e, g, detector, beam,
                                                           m.air_length, image_time, exposure.read_count);
    out.background_source = BackgroundSource::test_image;
    out.cleared_shoeboxes = measured.cleared;
    m.background = measured.background;
    m.s2_min = measured.s2_min;
    m.s2_max = measured.s2_max;
    m.s2_step = measured.s2_step;
  } else {
    const ShellGrid grid = shell_grid(r_max, beam, detector.pixel_size, m.air_length);
    m.s2_min = grid.s2_min;
    m.s2_max = grid.s2_max;
    m.s2_step = grid.s2_step;
    m.background = background_from_table(table, id, grid, detector, image_time, exposure.read_count,
                                         analysis.crystal, out.background_reflections);
  }
  m.gain = kDetectorGain;
  m.background_pixels = pixels.spot * (pixels.background + pixels.spot) / pixels.background;
  m.peak_ratio = kPeakPerSpotPixels / pixels.spot;
  const float width = static_cast<float>(e.scan.width_deg);
  const float t = exposure.exposure_time;
  m.test_speed = static_cast<float>(exposure.read_count) * width / t;
  m.dose_rate = exposure.beam_intensity;
  if (detector.rate_mode == 0.0f)
    m.dose_rate /= t;
  else if (detector.rate_mode == 1.0f)
    m.dose_rate *= width / t;
  if (std::fabs(image_time - t) > 0.01 * t)
    warnings << common::free_line("***WARNING*** the test exposure time of argument 3,", t,
                                  "s, is not the scan's", static_cast<float>(image_time), "s per image of",
                                  e.path)
             << '\n';

  return out;
}

}  // namespace corvan
