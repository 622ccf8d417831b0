// Writes a realistic test exposure: DENZO x-file, raw, CCP4 packed, CBF and Eiger HDF5 image, detector table.
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixed_input.hpp"
#include "common/run_stop.hpp"
#include "tools/exposure/dials_exposure.hpp"
#include "tools/exposure/test_exposure.hpp"
#include "tools/exposure/xds_files.hpp"

namespace {

// This text goes to stderr when no folder is given. It is also printed after every rejected
// argument, together with the error.
const char* const kUsage =
    "usage: make_test_exposure FOLDER [STEM] [KEY=VALUE ...]\n"
    "  writes FOLDER/STEM.x, STEM.img (raw), STEM.pck (CCP4 packed), STEM.cbf (CBF),\n"
    "  STEM_master.h5 with STEM_data_000001.h5 (Eiger-like HDF5) and detector-inf.dat, and\n"
    "  the same reflections as SCALEPACK (STEM.sca, STEM-anomalous.sca), MOSFLM (STEM.mosflm-par,\n"
    "  STEM.mosflm-bkg, STEM.mosflm-int), DIALS (STEM.expt, STEM.refl; reading order 1) and XDS\n"
    "  (XPARM.XDS, XDS_ASCII.HKL) give them; with images=N also a sweep of N consecutive\n"
    "  oscillations of the same crystal: STEM_00001.cbf ... (generic miniCBF, as DIALS imports\n"
    "  them), their x-files STEM_00001.x ... and the sweep's experiment list STEM_sweep.expt\n"
    "  keys (defaults in brackets):\n"
    "    cell=a,b,c,alpha,beta,gamma [78.5,78.5,37.2,90,90,90]  space_group=NAME [P43212]\n"
    "    rot=rotx,roty,rotz [17,-31,42]  mosaicity=DEG [0.3]  scale=S [0.05]  b_factor=B [20]\n"
    "    wavelength=A [1.0]  distance=MM [100]  beam=X,Y (mm) [51.2,51.2]  polarisation=P [0.9]\n"
    "    osc=START,END [0,1]  exposure=SECONDS [1]  reads=N [1]  resolution=A [detector corner]\n"
    "    detector=NAME [testccd]  pixels=NX,NY [1024,1024]  pixel_size=MM [0.1]\n"
    "    reading_order=1..8 [1]  header=BYTES [4096]  packed_version=1|2 [2]\n"
    "    offset=COUNTS [20]  dark=COUNTS/S [0]  background=PHOTONS/S [50]  spot_radius=PIXELS [2.5]\n"
    "    cutoff=COUNTS (the CBF and HDF5 count cut-off) [65000]\n"
    "    seed=N [1]  images=N (a sweep; reading order 1) [none]\n"
    "  the crystal diffracts per second of exposure: a full reflection's mean intensity in one\n"
    "  second is scale x standard curve x exp(-B s2 / 2) (x-file units), and the background is\n"
    "  given per second too; the image holds one of the reads, exposure/reads seconds of them,\n"
    "  so the same keys with another exposure make the same crystal imaged longer\n";

// Splits `text` at commas and parses each piece, naming `key` in every error. For example,
// "17,-31,42" with count 3 gives {17, -31, 42}, while "17,-31" throws "rot takes 3 numbers". Empty
// text yields no items, so it fails any count. A single trailing comma adds no item, so "1,2,"
// passes a count of 2.
std::vector<double> numbers(const std::string& key, const std::string& text, size_t count) {
  std::vector<double> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto v = common::parse_real(item);
    if (!v) throw std::invalid_argument(key + ": \"" + item + "\" is not a number");
    values.push_back(*v);
  }
  if (values.size() != count)
    throw std::invalid_argument(key + " takes " + std::to_string(count) + " number" + (count > 1 ? "s" : ""));
  return values;
}

// Goes through `numbers` with a count of 1, so "1,2" throws "takes 1 number" instead of ignoring
// the second value.
double number(const std::string& key, const std::string& text) { return numbers(key, text, 1)[0]; }

int whole(const std::string& key, const std::string& text) {
  const auto v = common::parse_int(text);
  if (!v) throw std::invalid_argument(key + ": \"" + text + "\" is not a whole number");
  return static_cast<int>(*v);
}

// Each key writes only its own recipe fields, and fields that are never named keep the recipe's
// defaults. Keys may therefore come in any order, and a repeated key keeps its last value. An
// unknown key throws, and main reports it with the usage text and exit code 2.
void apply(exposure::ExposureRecipe& s, const std::string& key, const std::string& value) {
  if (key == "cell") {
    const auto v = numbers(key, value, 6);
    for (size_t i = 0; i < 6; ++i) s.cell[i] = v[i];
  } else if (key == "space_group") {
    s.space_group = value;
  } else if (key == "rot") {
    const auto v = numbers(key, value, 3);
    for (size_t i = 0; i < 3; ++i) s.missetting_deg[i] = v[i];
  } else if (key == "mosaicity") {
    s.mosaicity_deg = number(key, value);
  } else if (key == "scale") {
    s.scale = number(key, value);
  } else if (key == "b_factor") {
    s.b_factor = number(key, value);
  } else if (key == "wavelength") {
    s.wavelength = number(key, value);
  } else if (key == "distance") {
    s.distance_mm = number(key, value);
  } else if (key == "beam") {
    const auto v = numbers(key, value, 2);
    s.beam_x_mm = v[0];
    s.beam_y_mm = v[1];
  } else if (key == "polarisation") {
    s.polarisation = number(key, value);
  } else if (key == "osc") {
    const auto v = numbers(key, value, 2);
    s.oscillation_start = v[0];
    s.oscillation_end = v[1];
  } else if (key == "exposure") {
    s.exposure_time = number(key, value);
  } else if (key == "reads") {
    s.read_count = whole(key, value);
  } else if (key == "resolution") {
    s.resolution_limit = number(key, value);
  } else if (key == "detector") {
    s.detector_name = value;
  } else if (key == "pixels") {
    const auto v = numbers(key, value, 2);
    // The pixel counts are parsed as reals and truncated toward zero by the cast. So "1024.9,1024"
    // gives 1024 by 1024.
    s.pixels_x = static_cast<int>(v[0]);
    s.pixels_y = static_cast<int>(v[1]);
  } else if (key == "pixel_size") {
    s.pixel_size_mm = number(key, value);
  } else if (key == "reading_order") {
    s.reading_order = whole(key, value);
  } else if (key == "header") {
    s.header_bytes = whole(key, value);
  } else if (key == "packed_version") {
    const int v = whole(key, value);
    // Any value other than 1 or 2 is rejected before the mapping below, so the ternary only ever
    // sees those two.
    if (v != 1 && v != 2) throw std::invalid_argument("packed_version is 1 or 2");
    s.packed_version = v == 1 ? corvan::PackedVersion::v1 : corvan::PackedVersion::v2;
  } else if (key == "offset") {
    s.read_offset = number(key, value);
  } else if (key == "dark") {
    s.dark_rate = number(key, value);
  } else if (key == "background") {
    s.background_level = number(key, value);
  } else if (key == "spot_radius") {
    s.spot_radius_px = number(key, value);
  } else if (key == "cutoff") {
    s.count_cutoff = number(key, value);
  } else if (key == "seed") {
    // A negative whole number wraps around in the unsigned cast, so seed=-1 gives 2^64-1.
    s.seed = static_cast<std::uint64_t>(whole(key, value));
  } else {
    throw std::invalid_argument("unknown key \"" + key + "\"");
  }
}

}  // namespace

// Reads the optional stem and the KEY=VALUE pairs into a recipe, then creates the folder. It
// writes the single exposure, then the optional sweep, then the XDS files, printing each file's
// path as it goes.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string folder = argv[1];
  std::string stem = "test_exposure";
  exposure::ExposureRecipe recipe;
  int images = 0;
  try {
    // Only the first argument after the folder may be a bare word, and it becomes the stem. For
    // example, "out run1 seed=3" gives stem run1, while a bare word anywhere later throws.
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      // The split is at the first '=', so a value may itself contain '='. An argument such as "=5"
      // gives an empty key, which `apply` rejects as unknown.
      const auto eq = arg.find('=');
      if (eq == std::string::npos) {
        if (i != 2) throw std::invalid_argument("\"" + arg + "\" is not KEY=VALUE");
        stem = arg;
        continue;
      }
      // `images` is taken here instead of in `apply` because it is not a recipe field. It only
      // decides whether a sweep is written.
      if (arg.substr(0, eq) == "images") {
        images = whole("images", arg.substr(eq + 1));
        if (images < 1) throw std::invalid_argument("images takes a whole number from 1");
        continue;
      }
      apply(recipe, arg.substr(0, eq), arg.substr(eq + 1));
    }
    // Creates the folder and any missing parents before any file is written. A folder that already
    // exists is accepted.
    std::filesystem::create_directories(folder);
    const exposure::ExposureFiles files = exposure::write_exposure(recipe, folder, stem);
    std::optional<exposure::SweepFiles> sweep;
    if (images > 0) sweep = exposure::write_sweep(recipe, folder, stem, images);
    std::cout << "x-file:         " << files.xfile << " (" << files.reflections << " reflections)\n"
              << "raw image:      " << files.raw_image << " (detector " << files.raw_detector << ")\n"
              << "packed image:   " << files.packed_image << " (detector " << files.packed_detector << ")\n"
              << "CBF image:      " << files.cbf_image << " (detector " << files.cbf_detector << ")\n"
              << "HDF5 image:     " << files.hdf5_master << " (detector " << files.hdf5_detector << ")\n"
              << "detector table: " << files.detector_table << "\n"
              << "SCALEPACK:      " << files.sca << ", " << files.sca_anomalous << " (with anomalous pairs)\n"
              << "MOSFLM:         " << files.mosflm_parameters << " (parameters), " << files.mosflm_background
              << " (background), " << files.mosflm_intensities << " (intensities)\n";
    // The DIALS paths are printed only when they are not empty.
    if (!files.dials_experiment.empty())
      std::cout << "DIALS:          " << files.dials_experiment << " (experiment), "
                << files.dials_reflections << " (integrated reflections)\n";
    if (sweep)
      std::cout << "sweep:          " << sweep->cbf_images.front() << " to " << sweep->cbf_images.back()
                << " (CBF), " << sweep->xfiles.front() << " to " << sweep->xfiles.back() << ", "
                << sweep->experiment_list << "\n";
    // The XDS files come last and are built from a fresh exposure named STEM.img. An exception
    // thrown here arrives after the other files have already been written and listed.
    const auto xds =
        exposure::write_xds_files(recipe, exposure::make_exposure(recipe, stem + ".img"), folder);
    std::cout << "XDS:            " << xds.xparm << ", " << xds.ascii_hkl << "\n";
  } catch (const common::RunStop& stop) {
    for (const auto& line : stop.lines) std::cerr << "make_test_exposure:" << line << "\n";
    return 1;
  } catch (const std::exception& e) {
    // Every other exception, including each argument error thrown above, prints its message and
    // the usage text and exits with 2.
    std::cerr << "make_test_exposure: " << e.what() << "\n" << kUsage;
    return 2;
  }
  return 0;
}
