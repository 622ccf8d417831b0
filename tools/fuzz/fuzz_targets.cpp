// The readers the mutation driver feeds: their seed inputs, made by the test-exposure generator,
// and how one input runs through the programs' libraries.
#include "tools/fuzz/fuzz_targets.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "corvan/run/run_driver.hpp"
#include "hdrtools/header_tools.hpp"
#include "meridant/run/run_driver.hpp"
#include "tools/exposure/dials_files.hpp"
#include "tools/exposure/test_exposure.hpp"
#include "tools/exposure/xds_files.hpp"

namespace fuzz {
namespace {

// Names of the files in the run folder; corvan writes its plots and report there too.
constexpr const char* kDetectorTable = "detector-inf.dat";
constexpr const char* kXFile = "crystal.x";
constexpr const char* kRawImage = "crystal.img";
constexpr const char* kPackedImage = "crystal.pck";
constexpr const char* kCbfImage = "crystal.cbf";
// The master file links to its data file by this name, in the master's folder.
constexpr const char* kHdf5Master = "crystal_master.h5";
constexpr const char* kHdf5Data = "crystal_data_000001.h5";
constexpr const char* kDamageTable = "damage.dat";
constexpr const char* kScaFile = "crystal.sca";
constexpr const char* kMosflmParameters = "crystal.mosflm-par";
constexpr const char* kMosflmBackground = "crystal.mosflm-bkg";
constexpr const char* kMosflmIntensities = "crystal.mosflm-int";
constexpr const char* kDialsExperiment = "crystal.expt";
constexpr const char* kDialsTable = "crystal.refl";
constexpr const char* kMeasuredSca = "measured.sca";
// The generator names every file of an exposure after this stem, in a folder per exposure.
constexpr const char* kStem = "crystal";
constexpr const char* kXparm = "XPARM.XDS";
constexpr const char* kXdsAscii = "XDS_ASCII.HKL";

// Raw image headers are 4096 bytes; the packed image's header line and first packed blocks
// lie in its first bytes.
constexpr std::size_t kRawHeaderBytes = 4096;
constexpr std::size_t kPackedHeadBytes = 256;
// An x-file's title, orientation and oscillation lines, and its trailer of keyword lines
// (cell, wavelength, distance, beam).
constexpr std::size_t kXFileHeadBytes = 512;
constexpr std::size_t kXFileTrailerBytes = 800;
// A DIALS table's tag, version, identifiers, row count and first column's header; the other
// columns' headers lie between their arrays, which are most of the file.
constexpr std::size_t kDialsTableHeadBytes = 256;
// A .sca file's three header lines: the cell that gives every reflection its resolution.
constexpr std::size_t kScaHeadBytes = 100;
// A CBF file's header lines and binary section header (sizes, element count, digest) and the
// first compressed values; an HDF5 file's superblock, object headers and the small data sets
// of the detector group lie in its first few kilobytes, its chunks after them.
constexpr std::size_t kCbfHeadBytes = 2048;
constexpr std::size_t kHdf5HeadBytes = 8192;
// corvan's argument 32: the report files, separated by commas.
constexpr int kReportsArgument = 32;
// XDS_ASCII.HKL's header: the keys that pick the columns.
constexpr std::size_t kXdsHeaderBytes = 500;

const std::vector<Target> kTargets{
    {"detector-table", "corvan's detector table", Program::corvan, kDetectorTable, {true, 0, 0}},
    {"xfile", "corvan's DENZO x-file", Program::corvan, kXFile, {true, kXFileHeadBytes, kXFileTrailerBytes}},
    {"raw-image", "corvan's raw image", Program::corvan, kRawImage, {false, kRawHeaderBytes, 0}},
    {"packed-image",
     "corvan's CCP4 packed image",
     Program::corvan,
     kPackedImage,
     {false, kPackedHeadBytes, 0}},
    {"cbf-image", "corvan's CBF image (Pilatus)", Program::corvan, kCbfImage, {false, kCbfHeadBytes, 0}},
    {"hdf5-master",
     "corvan's Eiger HDF5 master file",
     Program::corvan,
     kHdf5Master,
     {false, kHdf5HeadBytes, 0}},
    {"hdf5-data",
     "corvan's Eiger HDF5 data file, behind its master file",
     Program::corvan,
     kHdf5Data,
     {false, kHdf5HeadBytes, 0}},
    {"damage-table", "corvan's radiation-damage table", Program::corvan, kDamageTable, {true, 0, 0}},
    // The values that size a run stand in a .sca file's cell line and in MOSFLM's keyword lines.
    {"sca", "corvan's SCALEPACK .sca file", Program::corvan, kScaFile, {true, kScaHeadBytes, 0}},
    {"mosflm", "corvan's MOSFLM parameter file", Program::corvan, kMosflmParameters, {true, 0, 0}},
    {"mosflm-bkg", "corvan's MOSFLM background file", Program::corvan, kMosflmBackground, {true, 0, 0}},
    {"mosflm-int", "corvan's MOSFLM intensity file", Program::corvan, kMosflmIntensities, {true, 0, 0}},
    {"dials-experiment", "corvan's DIALS experiment list", Program::corvan, kDialsExperiment, {true, 0, 0}},
    {"dials-table",
     "corvan's DIALS reflection table",
     Program::corvan,
     kDialsTable,
     {false, kDialsTableHeadBytes, 0}},
    {"xds-geometry", "corvan's XDS geometry file (XPARM.XDS)", Program::corvan, kXparm, {true, 0, 0}},
    {"xds-reflections",
     "corvan's XDS reflection file (XDS_ASCII.HKL)",
     Program::corvan,
     kXdsAscii,
     {true, kXdsHeaderBytes, 0}},
    {"arguments", "corvan's 32 arguments and test files, one per line", Program::corvan, "", {true, 0, 0}},
    {"report-names",
     "corvan's argument 32, the report files' names",
     Program::corvan,
     "",
     {true, 0, 0},
     kReportsArgument},
    {"keywords", "meridant's keyword input", Program::meridant, "", {true, 0, 0}},
    {"meridant-xfile",
     "meridant's DENZO x-file",
     Program::meridant,
     kXFile,
     {true, kXFileHeadBytes, kXFileTrailerBytes}},
    {"already-measured",
     "meridant's ALREADY MEASURED scalepack file",
     Program::meridant,
     kMeasuredSca,
     {true, kScaHeadBytes, 0}},
    {"meridant-xparm", "meridant's XDS geometry file (XPARM)", Program::meridant, kXparm, {true, 0, 0}},
    {"header",
     "the image header of hdrtime and hdrreads",
     Program::header_tools,
     "image.img",
     {false, kRawHeaderBytes, 0}},
    {"self-check",
     "the driver itself: an input holding crash, hang, overflow or throw does that",
     Program::self_check,
     "",
     {true, 0, 0}},
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the generated file " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A generated exposure: its files and the values corvan's arguments 2 to 4 take for it.
// A CBF or HDF5 frame holds one read: its exposure time is the exposure's per read.
struct GeneratedExposure {
  std::string xfile, raw_image, packed_image, cbf_image, hdf5_master, hdf5_data, detector_table;
  std::string sca, sca_anomalous, mosflm_parameters, mosflm_background, mosflm_intensities;
  std::string raw_detector, packed_detector, cbf_detector, hdf5_detector;
  std::string exposure_time, read_count, frame_exposure_time;
  std::string xparm, xds_ascii;
};

// The files of one exposure, named after kStem in a folder of the exposure's own.
GeneratedExposure generate(const exposure::ExposureRecipe& recipe, const std::string& folder,
                           const std::string& name, const std::string& exposure_time,
                           const std::string& read_count, const std::string& frame_exposure_time) {
  const std::string exposure_folder = (std::filesystem::path(folder) / name).string();
  std::filesystem::create_directories(exposure_folder);
  const exposure::ExposureFiles files = exposure::write_exposure(recipe, exposure_folder, kStem);
  const exposure::Exposure made = exposure::make_exposure(recipe, std::string(kStem) + ".img");
  const common::XdsGeometry xds = exposure::xds_geometry_of(recipe, made);
  return {contents(files.xfile),
          contents(files.raw_image),
          contents(files.packed_image),
          contents(files.cbf_image),
          contents(files.hdf5_master),
          contents(files.hdf5_data),
          contents(files.detector_table),
          contents(files.sca),
          contents(files.sca_anomalous),
          contents(files.mosflm_parameters),
          contents(files.mosflm_background),
          contents(files.mosflm_intensities),
          files.raw_detector,
          files.packed_detector,
          files.cbf_detector,
          files.hdf5_detector,
          exposure_time,
          read_count,
          frame_exposure_time,
          exposure::xparm_text(xds),
          exposure::xds_ascii_text(recipe, made, xds)};
}

// A tetragonal crystal on a small square detector: one read of a 30 s exposure read twice.
exposure::ExposureRecipe tetragonal_recipe() {
  exposure::ExposureRecipe r;
  r.pixels_x = 256;
  r.pixels_y = 256;
  r.pixel_size_mm = 0.4;
  r.exposure_time = 30.0;
  r.read_count = 2;
  r.scale = 0.05 / 15.0;
  return r;
}

// A monoclinic crystal on an oblong detector read in another corner order, with a shorter
// raw header and the first packed-image version.
exposure::ExposureRecipe monoclinic_recipe() {
  exposure::ExposureRecipe r;
  r.cell = {96.0, 40.0, 60.0, 90.0, 104.0, 90.0};
  r.space_group = "C2";
  r.missetting_deg = {-40.0, 12.0, 80.0};
  r.b_factor = 30.0;
  r.seed = 11;
  r.pixels_x = 240;
  r.pixels_y = 200;
  r.pixel_size_mm = 0.45;
  r.beam_x_mm = 45.0;
  r.beam_y_mm = 54.0;
  r.reading_order = 3;
  r.header_bytes = 2048;
  r.packed_version = corvan::PackedVersion::v1;
  r.exposure_time = 20.0;
  r.read_count = 1;
  r.scale = 0.01;
  return r;
}

// Rows of the DIALS seeds' tables: enough for a plan, few enough that the columns' headers
// are not lost among their arrays.
constexpr std::uint64_t kDialsSeedRows = 600;
constexpr std::uint64_t kDialsSmallSeedRows = 60;

// Decay coefficients per second and per second squared at three and at five resolutions.
const std::string kShortDamageTable =
    "3 2\n"
    " 10.0 0.0005 0.0\n"
    "  3.0 0.0010 0.000001\n"
    "  1.5 0.0030 0.000004\n";
const std::string kLongDamageTable =
    "5 3\n"
    " 20.0 0.0001 0.0        0.0\n"
    "  8.0 0.0004 0.0000005  0.0\n"
    "  4.0 0.0009 0.000001   0.0\n"
    "  2.5 0.0020 0.000002   0.0\n"
    "  1.8 0.0045 0.000005   0.0\n";

enum class Image { raw, packed, cbf, hdf5 };
// How the seed gives its test reflections: DENZO's x-file, SCALEPACK's merged file (with or
// without anomalous pairs), or MOSFLM's files in place of the image.
enum class Input { xfile, sca, sca_anomalous, mosflm, xds };

// The arguments a seed sets (counted from 1): the detector and the test exposure, the damage
// file, the first test file, and the user's own plan (resolution, oscillation width, exposure).
constexpr int kDetectorArgument = 2;
constexpr int kExposureTimeArgument = 3;
constexpr int kReadCountArgument = 4;
constexpr int kDamageArgument = 26;
constexpr int kInputTypeArgument = 12;
constexpr int kImageArgument = 33;
constexpr int kResolutionArgument = 19;
constexpr int kWidthArgument = 23;
constexpr int kExposureArgument = 24;

// corvan's arguments for a generated exposure: the optimised plan of the examples, or the
// user's own plan of 0.5 degree images of 2 s to 2.5 A.
std::string detector_of(const GeneratedExposure& e, Image image) {
  switch (image) {
    case Image::raw:
      return e.raw_detector;
    case Image::packed:
      return e.packed_detector;
    case Image::cbf:
      return e.cbf_detector;
    case Image::hdf5:
      return e.hdf5_detector;
  }
  return e.raw_detector;
}

std::string image_file_of(Image image) {
  switch (image) {
    case Image::raw:
      return kRawImage;
    case Image::packed:
      return kPackedImage;
    case Image::cbf:
      return kCbfImage;
    case Image::hdf5:
      return kHdf5Master;
  }
  return kRawImage;
}

std::vector<std::string> corvan_arguments(const GeneratedExposure& e, Image image, bool users_plan,
                                          const std::string& damage, Input input = Input::xfile) {
  const bool one_read_frame = image == Image::cbf || image == Image::hdf5;
  // Arguments 1 to 32, then the image and the x-file, as the README's example gives them.
  std::vector<std::string> arguments;
  std::istringstream words(
      "detector-inf.dat DETECTOR TIME READS 0 0.1 5 3600 0 0 t x 0.1 none n 3 0 0 0 0 0 4 0 0 0.95 "
      "DAMAGE spare phimax.mtv complit.mtv error.mtv wilson.mtv plan.xml IMAGE crystal.x");
  for (std::string word; words >> word;) arguments.push_back(word);
  arguments[kDetectorArgument - 1] = detector_of(e, image);
  arguments[kExposureTimeArgument - 1] = one_read_frame ? e.frame_exposure_time : e.exposure_time;
  arguments[kReadCountArgument - 1] = one_read_frame ? std::string("1") : e.read_count;
  arguments[kDamageArgument - 1] = damage;
  arguments[kImageArgument - 1] = image_file_of(image);
  if (input == Input::sca || input == Input::sca_anomalous) {
    arguments[kInputTypeArgument - 1] = std::string("s");
    arguments.push_back(kScaFile);
  } else if (input == Input::mosflm) {
    // The background file first: the reader finds the parameter file by its first line.
    arguments[kInputTypeArgument - 1] = std::string("m");
    arguments.resize(kImageArgument - 1);
    for (const char* file : {kMosflmBackground, kMosflmParameters, kMosflmIntensities})
      arguments.push_back(file);
  } else if (input == Input::xds) {
    // XDS' geometry and reflections, then the image for the background.
    arguments[kInputTypeArgument - 1] = std::string("p");
    arguments.resize(kImageArgument - 1);
    for (const std::string& file : {std::string(kXparm), std::string(kXdsAscii), image_file_of(image)})
      arguments.push_back(file);
  }
  if (users_plan) {
    arguments[kResolutionArgument - 1] = std::string("2.5");
    arguments[kWidthArgument - 1] = std::string("0.5");
    arguments[kExposureArgument - 1] = std::string("2");
  }
  return arguments;
}

Seed corvan_seed(const Target& target, const GeneratedExposure& e, Image image, bool users_plan,
                 const std::string& damage_table, Input input = Input::xfile) {
  Seed s;
  s.files = {{kDetectorTable, e.detector_table},
             {kXFile, e.xfile},
             {kRawImage, e.raw_image},
             {kPackedImage, e.packed_image},
             {kCbfImage, e.cbf_image},
             {kHdf5Master, e.hdf5_master},
             {kHdf5Data, e.hdf5_data},
             {kDamageTable, damage_table},
             {kScaFile, input == Input::sca_anomalous ? e.sca_anomalous : e.sca},
             {kMosflmParameters, e.mosflm_parameters},
             {kMosflmBackground, e.mosflm_background},
             {kMosflmIntensities, e.mosflm_intensities},
             {kXparm, e.xparm},
             {kXdsAscii, e.xds_ascii}};
  s.arguments = corvan_arguments(e, image, users_plan, damage_table.empty() ? "none" : kDamageTable, input);
  if (target.argument > 0) {
    s.input = s.arguments[static_cast<std::size_t>(target.argument - 1)];
  } else if (target.input_file.empty()) {
    for (const auto& argument : s.arguments) s.input += argument + '\n';
  } else {
    for (const auto& [name, text] : s.files)
      if (name == target.input_file) s.input = text;
  }
  return s;
}

// The DIALS seeds: a generated experiment list and its reflection table, planned with the
// detector table's row of the same panel (the scan's exposure time, one read).
constexpr int kExperimentArgument = 33;
constexpr int kTableArgument = 34;

Seed dials_seed(const Target& target, const GeneratedExposure& e, const exposure::DialsRecipe& recipe,
                std::uint64_t rows) {
  Seed s;
  s.files = {{kDetectorTable, e.detector_table},
             {kDialsExperiment, exposure::dials_experiment_list(recipe)},
             {kDialsTable, exposure::dials_reflection_table(recipe, rows)}};
  GeneratedExposure camera = e;
  camera.exposure_time = std::to_string(recipe.exposure_time_s);
  camera.read_count = std::string(1, '1');  // one read: the scan's exposure is one frame
  s.arguments = corvan_arguments(camera, Image::raw, false, "none");
  s.arguments[kInputTypeArgument - 1] = std::string("d");
  s.arguments.resize(kTableArgument);
  s.arguments[kExperimentArgument - 1] = kDialsExperiment;
  s.arguments[kTableArgument - 1] = kDialsTable;
  for (const auto& [name, text] : s.files)
    if (name == target.input_file) s.input = text;
  return s;
}

Seed meridant_seed(const Target& target, const GeneratedExposure& e, const std::string& keywords,
                   const std::string& measured = "") {
  Seed s;
  s.files = {{kXFile, e.xfile}, {kXparm, e.xparm}};
  if (!measured.empty()) s.files.emplace_back(kMeasuredSca, measured);
  s.keywords = keywords;
  if (target.input_file.empty())
    s.input = keywords;
  else if (target.input_file == kXFile)
    s.input = e.xfile;
  else if (target.input_file == kXparm)
    s.input = e.xparm;
  else
    s.input = measured;
  return s;
}

// A CBF file without the Content-MD5 line of its binary section.
std::string without_digest(const std::string& cbf) {
  const auto at = cbf.find("\nContent-MD5:");
  if (at == std::string::npos) return cbf;
  const auto end = cbf.find('\n', at + 1);
  return cbf.substr(0, at) + (end == std::string::npos ? std::string() : cbf.substr(end));
}

Seed header_seed(const GeneratedExposure& e) {
  Seed s;
  s.input = e.raw_image;
  return s;
}

}  // namespace

const std::vector<Target>& targets() { return kTargets; }

bool input_names_outputs(const Target& target) {
  return target.program != Program::header_tools && (target.input_file.empty() || target.argument > 0);
}

const Target* find_target(const std::string& name) {
  for (const auto& t : kTargets)
    if (t.name == name) return &t;
  return nullptr;
}

std::vector<Seed> make_seeds(const Target& target, const std::string& work_folder) {
  if (target.program == Program::self_check) {
    Seed s;
    s.input = "a harmless input\n";
    return {s};
  }
  const exposure::ExposureRecipe tetragonal = tetragonal_recipe();
  const exposure::ExposureRecipe monoclinic = monoclinic_recipe();
  const GeneratedExposure a = generate(tetragonal, work_folder, "tetragonal", "30", "2", "15");
  if (target.program == Program::header_tools) return {header_seed(a)};
  const GeneratedExposure b = generate(monoclinic, work_folder, "monoclinic", "20", "1", "20");
  if (target.name == "already-measured") {
    // Reflections of the same crystals measured before, merged and with Bijvoet mates apart.
    return {meridant_seed(
                target, a,
                "XFILE crystal.x\nSPACE GROUP P43212\nCOMPLETENESS 90 95\nALREADY MEASURED measured.sca\n",
                a.sca),
            meridant_seed(target, b,
                          "XFILE crystal.x\nSPACE GROUP C2\nANOMALOUS\nCOMPLETENESS 80\n"
                          "ALREADY MEASURED measured.sca\nLEAPFROG 10 20 80\n",
                          b.sca_anomalous)};
  }
  if (target.name == "meridant-xparm")
    return {meridant_seed(target, a, "XPARM XPARM.XDS\nSPACE GROUP P43212\nCOMPLETENESS 90 95\n"),
            meridant_seed(target, b, "XPARM XPARM.XDS\nSPACE GROUP C2\nCOMPLETENESS 85 90\nFORMAT MAR345\n")};
  if (target.program == Program::meridant) {
    return {
        meridant_seed(target, a, "XFILE crystal.x\nSPACE GROUP P43212\nCOMPLETENESS 90 95\n"),
        meridant_seed(
            target, a,
            "XFILE crystal.x\nSPACE GROUP P43212\nANOMALOUS\nNBINS 12\nRESOLUTION 30 2.5\nTURBO 4\n"),
        meridant_seed(target, b,
                      "XFILE crystal.x\nSPACE GROUP C2\nCOMPLETENESS 85 90 95\nNAVERAGE 5\nORIENTATION 30\n"
                      "FORMAT MAR345\nNFRAME 10\n")};
  }
  if (target.name == "raw-image")
    return {corvan_seed(target, a, Image::raw, false, ""), corvan_seed(target, b, Image::raw, true, "")};
  if (target.name == "packed-image")
    return {corvan_seed(target, a, Image::packed, false, ""),
            corvan_seed(target, b, Image::packed, true, "")};
  if (target.name == "cbf-image") {
    // A changed byte of the array breaks its digest, and the array is refused before it is
    // decoded; the digest is optional, and without it the changes reach the decoder.
    Seed undigested = corvan_seed(target, a, Image::cbf, false, "");
    undigested.input = without_digest(undigested.input);
    return {corvan_seed(target, a, Image::cbf, false, ""), corvan_seed(target, b, Image::cbf, true, ""),
            undigested};
  }
  if (target.name.starts_with("hdf5"))
    return {corvan_seed(target, a, Image::hdf5, false, ""), corvan_seed(target, b, Image::hdf5, true, "")};
  if (target.name == "report-names") {
    std::vector<Seed> seeds{corvan_seed(target, a, Image::raw, false, ""),
                            corvan_seed(target, b, Image::packed, true, "")};
    seeds[0].input = "plan.xml,plan.json,plan.html";
    seeds[1].input = "plan.html,none";
    return seeds;
  }
  if (target.name == "sca")
    return {corvan_seed(target, a, Image::raw, false, "", Input::sca),
            corvan_seed(target, b, Image::packed, true, "", Input::sca_anomalous)};
  if (target.name.starts_with("mosflm"))
    return {corvan_seed(target, a, Image::raw, false, "", Input::mosflm),
            corvan_seed(target, b, Image::raw, true, kShortDamageTable, Input::mosflm)};
  if (target.name.starts_with("dials")) {
    // The tetragonal exposure's detector: 256 x 256 pixels of 0.4 mm, as the recipe's panel.
    exposure::DialsRecipe second;
    second.cell_a = 52.0;
    second.cell_c = 34.0;
    second.images = 20;
    second.oscillation_deg = 1.0;
    second.exposure_time_s = 0.5;
    second.sigma_m_deg = 0.05;
    second.identifier.clear();
    return {dials_seed(target, a, exposure::DialsRecipe{}, kDialsSeedRows),
            dials_seed(target, a, second, kDialsSmallSeedRows)};
  }
  if (target.name.starts_with("xds"))
    return {corvan_seed(target, a, Image::raw, false, "", Input::xds),
            corvan_seed(target, b, Image::packed, true, kShortDamageTable, Input::xds)};
  if (target.name == "arguments")
    return {corvan_seed(target, a, Image::raw, false, ""),
            corvan_seed(target, a, Image::raw, true, kShortDamageTable),
            corvan_seed(target, b, Image::packed, false, kLongDamageTable)};
  return {corvan_seed(target, a, Image::raw, false, kShortDamageTable),
          corvan_seed(target, b, Image::packed, true, kLongDamageTable)};
}

std::vector<std::string> arguments_of(const Target& target, const Seed& seed, const std::string& input) {
  if (target.argument > 0) {
    std::vector<std::string> arguments = seed.arguments;
    arguments[static_cast<std::size_t>(target.argument - 1)] = input;
    return arguments;
  }
  if (!target.input_file.empty()) return seed.arguments;
  std::vector<std::string> arguments;
  std::size_t begin = 0;
  while (begin < input.size()) {
    std::size_t end = input.find('\n', begin);
    if (end == std::string::npos) end = input.size();
    arguments.push_back(input.substr(begin, end - begin));
    begin = end + 1;
  }
  return arguments;
}

RunOutput run_input(const Target& target, const Seed& seed, const std::string& input) {
  RunOutput run;
  std::ostringstream out, err;
  switch (target.program) {
    case Program::corvan: {
      std::vector<std::string> arguments = arguments_of(target, seed, input);
      arguments.insert(arguments.begin(), "corvan");
      std::vector<const char*> argv;
      for (const auto& a : arguments) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      run.status = corvan::run_corvan(static_cast<int>(arguments.size()), argv.data(), out, err);
      break;
    }
    case Program::meridant: {
      std::istringstream keywords(target.input_file.empty() ? input : seed.keywords);
      run.status = meridant::run_meridant(keywords, out);
      break;
    }
    case Program::header_tools: {
      const std::string file = target.input_file;
      const char* const argv[] = {"hdrtime", file.c_str(), nullptr};
      run.status = hdrtools::run_header_tool(hdrtools::HeaderValue::exposure_time, 2, argv, out, err);
      if (run.status == 0)
        run.status = hdrtools::run_header_tool(hdrtools::HeaderValue::read_count, 2, argv, out, err);
      break;
    }
    case Program::self_check: {
      if (input.find("crash") != std::string::npos) std::raise(SIGSEGV);
      if (input.find("throw") != std::string::npos) throw std::runtime_error("an exception nothing catches");
      if (input.find("hang") != std::string::npos) {
        volatile unsigned long turns = 0;
        for (;;) turns = turns + 1;
      }
      if (input.find("overflow") != std::string::npos) {
        // One byte read past the end of a heap block: only the address sanitizer sees it.
        const std::vector<char> bytes(input.begin(), input.end());
        volatile std::size_t past_end = bytes.size();
        if (bytes.data()[past_end] == '\x01') out << "past the end\n";
      }
      out << "read " << input.size() << " bytes\n";
      break;
    }
  }
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace fuzz
