// The DIALS side of a generated exposure: its experiment list and integrated reflections, and a sweep of
// generic miniCBF images that DIALS imports.
#include "tools/exposure/dials_exposure.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/detector_frames.hpp"
#include "common/geometry.hpp"
#include "corvan/input/dials_input.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace exposure {
namespace {

using Vector = DialsExperimentModels::Vector;

constexpr double kDegPerRad = 180.0 / common::kPi<double>;
constexpr const char* kExperimentIdentifier = "generated-exposure";

// The text between the first pair of single quotes of a symmetry data line.
std::string quoted_text(const std::string& line) {
  const auto open = line.find('\'');
  const auto close = line.find('\'', open + 1);
  if (open == std::string::npos || close == std::string::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

// Image coordinates to DIALS' pixels: the generator's pixel u has its centre at u (counted
// from 1), DIALS' pixel i spans i to i + 1.
constexpr double kPixelCentreShift = 0.5;

// A planner-frame vector (y the spindle, z the beam as it travels, x = y cross z) in DIALS'
// laboratory: the spindle along +x, the beam travelling along -z, so the planners' x is +y.
Vector in_dials_frame(double x, double y, double z) { return {y, x, -z}; }

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("test exposure: cannot write " + path);
}

std::string numbered(const std::string& stem, int image, const char* extension) {
  char number[16];
  std::snprintf(number, sizeof number, "_%05d", image);
  return stem + number + extension;
}

}  // namespace

std::string hall_symbol_of(const std::string& space_group) {
  const std::string name = corvan::SpaceGroupSymmetry(space_group).name();
  std::ifstream in(corvan::symmetry_data_file());
  std::string hall, line;
  while (std::getline(in, line)) {
    if (line.rfind("symbol Hall", 0) == 0) hall = quoted_text(line);
    if (line.rfind("symbol xHM", 0) == 0 && quoted_text(line) == name) return hall;
  }
  throw std::invalid_argument("test exposure: the symmetry data name no Hall symbol for " + space_group);
}

DialsExperimentModels dials_models(const ExposureRecipe& recipe, const Exposure& exposure, int images) {
  if (recipe.reading_order != 1)
    throw std::invalid_argument("test exposure: the DIALS files describe an image in reading order 1");
  DialsExperimentModels m;
  m.wavelength = recipe.wavelength;
  // DIALS' fraction of the beam polarised in the plane of the spindle, from the degree of it.
  m.polarization_fraction = 0.5 * (1.0 + recipe.polarisation);
  const double pixel = recipe.pixel_size_mm;
  const double beam_fast_px = recipe.beam_y_mm / pixel - kPixelCentreShift;
  const double beam_slow_px = recipe.beam_x_mm / pixel - kPixelCentreShift;
  // The panel's corner: fast along +x, slow along -y, the beam meeting it at its beam pixels.
  m.origin_mm = {-beam_fast_px * pixel, beam_slow_px * pixel, -recipe.distance_mm};
  m.image_size = {recipe.pixels_x, recipe.pixels_y};
  m.pixel_size_mm = {pixel, pixel};
  m.trusted_range = {-1.0, recipe.count_cutoff};
  m.images = images;
  m.oscillation_start_deg = recipe.oscillation_start;
  m.oscillation_width_deg = recipe.oscillation_end - recipe.oscillation_start;
  m.exposure_time_s = seconds_per_read(recipe);
  // The real axes from the reciprocal ones, the columns a*, b*, c* of the orientation:
  // a = (b* x c*) / V*, and so on round, V* = a* . (b* x c*).
  std::array<common::Vec3d, 3> reciprocal{};
  for (std::size_t axis = 0; axis < 3; ++axis)
    for (std::size_t i = 0; i < 3; ++i) reciprocal[axis][i] = exposure.orientation[i * 3 + axis];
  const double volume = common::dot(reciprocal[0], common::cross(reciprocal[1], reciprocal[2]));
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const common::Vec3d real = common::cross(reciprocal[(axis + 1) % 3], reciprocal[(axis + 2) % 3]);
    m.real_axes[axis] = in_dials_frame(real[0] / volume, real[1] / volume, real[2] / volume);
  }
  m.hall_symbol = hall_symbol_of(recipe.space_group);
  // DIALS' profile model takes the mosaic spread as a Gaussian's standard deviation; the
  // planner reads its full width at half maximum as the mosaicity.
  m.sigma_m_deg = recipe.mosaicity_deg / corvan::kFwhmPerSigma;
  m.sigma_b_deg = kSpotSigmaPerRadius * recipe.spot_radius_px * pixel / recipe.distance_mm * kDegPerRad;
  m.identifier = kExperimentIdentifier;
  return m;
}

std::string dials_reflections_of(const ExposureRecipe& recipe, const Exposure& exposure,
                                 const std::string& identifier) {
  const double width = recipe.oscillation_end - recipe.oscillation_start;
  const int half_box = exposure.mask_size / 2;
  std::vector<DialsIntegratedRow> rows;
  for (const Reflection& r : exposure.reflections) {
    DialsIntegratedRow t;
    t.miller_index = {r.h, r.k, r.l};
    // The image's counts: the x-file's units over its intensity scale.
    const double recorded_counts = r.intensity / r.intensity_scale;
    const double sigma_counts = r.sigma / r.intensity_scale;
    t.flags = kDialsFlagIntegratedSum;
    t.intensity_sum = r.second_intensity / r.intensity_scale;
    t.variance_sum = sigma_counts * sigma_counts;
    t.partiality = r.recorded;
    if (r.recorded >= kSmallestUsedFraction) {
      t.flags |= kDialsFlagIntegratedPrf;
      t.intensity_prf = recorded_counts / r.recorded;
      t.variance_prf = t.variance_sum / (r.recorded * r.recorded);
    }
    t.lp = r.lorentz_correction / r.polarisation;
    const double s2 = [&] {
      double sum = 0;
      for (int i = 0; i < 3; ++i) {
        const double c = exposure.orientation[static_cast<std::size_t>(i * 3)] * r.h +
                         exposure.orientation[static_cast<std::size_t>(i * 3 + 1)] * r.k +
                         exposure.orientation[static_cast<std::size_t>(i * 3 + 2)] * r.l;
        sum += c * c;
      }
      return sum;
    }();
    t.d = 1.0 / std::sqrt(s2);
    t.background_mean = r.local_background;
    const double frame = std::remainder(r.phi_deg - recipe.oscillation_start, 360.0) / width;
    t.xyzcal_px = {r.v - kPixelCentreShift, r.u - kPixelCentreShift, frame};
    t.foreground_pixels = exposure.spot_cells;
    t.background_pixels = exposure.background_cells;
    const auto fast = static_cast<std::int32_t>(std::floor(r.v - kPixelCentreShift));
    const auto slow = static_cast<std::int32_t>(std::floor(r.u - kPixelCentreShift));
    t.bbox = {fast - half_box, fast + half_box + 1, slow - half_box, slow + half_box + 1, 0, 1};
    rows.push_back(t);
  }
  return dials_integrated_table(rows, identifier);
}

SweepFiles write_sweep(const ExposureRecipe& recipe, const std::string& folder, const std::string& stem,
                       int images) {
  namespace fs = std::filesystem;
  if (images < 1 || images > kMaxSweepImages)
    throw std::invalid_argument("test exposure: a sweep has 1 to " + std::to_string(kMaxSweepImages) +
                                " images");
  if (recipe.reading_order != 1)
    throw std::invalid_argument("test exposure: a sweep's images are written in reading order 1");
  SweepFiles files;
  const double width = recipe.oscillation_end - recipe.oscillation_start;
  Exposure first;
  for (int image = 1; image <= images; ++image) {
    ExposureRecipe one = recipe;
    one.oscillation_start = recipe.oscillation_start + (image - 1) * width;
    one.oscillation_end = one.oscillation_start + width;
    one.image_number = image;
    const std::string cbf_name = numbered(stem, image, ".cbf");
    const Exposure e = make_exposure(one, cbf_name);
    const std::string xfile = (fs::path(folder) / numbered(stem, image, ".x")).string();
    write_text(xfile, e.xfile);
    const std::string cbf = (fs::path(folder) / cbf_name).string();
    common::MiniCbfSweep sweep;
    sweep.beam_fast_px = recipe.beam_y_mm / recipe.pixel_size_mm - kPixelCentreShift;
    sweep.beam_slow_px = recipe.beam_x_mm / recipe.pixel_size_mm - kPixelCentreShift;
    sweep.start_angle_deg = one.oscillation_start;
    sweep.angle_increment_deg = width;
    if (const auto s = common::write_cbf_frame(cbf, detector_frame(one, e.pixels), recipe.wavelength,
                                               recipe.distance_mm, recipe.pixel_size_mm, sweep);
        !s)
      throw std::runtime_error("test exposure: " + s.problem);
    files.cbf_images.push_back(cbf);
    files.xfiles.push_back(xfile);
    if (image == 1) first = e;
  }
  files.experiment_list = (fs::path(folder) / (stem + "_sweep.expt")).string();
  write_text(files.experiment_list, dials_experiment_list(dials_models(recipe, first, images)));
  return files;
}

}  // namespace exposure
