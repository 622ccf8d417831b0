// The DIALS side of a generated exposure: its experiment list and integrated reflections, and a sweep of
// generic miniCBF images that DIALS imports.
#pragma once

#include <string>
#include <vector>

#include "tools/exposure/dials_files.hpp"
#include "tools/exposure/test_exposure.hpp"

namespace exposure {

// The Hall symbol of a space group, as DIALS names it, from the CCP4 symmetry data. Throws
// std::invalid_argument for a group the data file does not list.
std::string hall_symbol_of(const std::string& space_group);

// The experiment of an exposure in DIALS' models: the beam along -z of DIALS' laboratory, the
// spindle along +x, the panel facing the beam with its fast axis along the spindle (the
// image's v) and its slow axis along -y (the image's u), the crystal as the x-file's
// orientation gives it, and a scan of `images` images of the exposure's oscillation width
// from its start. Only an image in reading order 1 has its rows along the slow axis; throws
// std::invalid_argument for another.
DialsExperimentModels dials_models(const ExposureRecipe& recipe, const Exposure& exposure, int images = 1);

// The exposure's reflections as dials.integrate tabulates them: counts before the Lorentz and
// polarisation correction (lp = Lorentz correction / polarisation factor), the summed part
// recorded and its partiality, the profile-fitted full reflection where at least 40 % of it
// is on the image, the local background per pixel and the spot's pixels.
std::string dials_reflections_of(const ExposureRecipe& recipe, const Exposure& exposure,
                                 const std::string& identifier);

// The files of a sweep: one image and one x-file per oscillation, and the experiment list of
// the whole scan.
struct SweepFiles {
  std::vector<std::string> cbf_images;  // <stem>_00001.cbf ...
  std::vector<std::string> xfiles;      // <stem>_00001.x ...
  std::string experiment_list;          // <stem>_sweep.expt
};

// Writes `images` consecutive exposures of the recipe, each of its oscillation width starting
// where the one before ended: the same crystal, fresh counting noise on every image.
SweepFiles write_sweep(const ExposureRecipe& recipe, const std::string& folder, const std::string& stem,
                       int images);

// The largest sweep written: a whole turn of 0.1 degree images.
constexpr int kMaxSweepImages = 3600;

}  // namespace exposure
