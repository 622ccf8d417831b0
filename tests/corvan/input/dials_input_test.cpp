// Input type d: DIALS' intensities as the statistics expect them, the space group by its Hall
// symbol, and whole runs on DIALS' own files (planned, or refused with the reason).
#include "corvan/input/dials_input.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <msgpack.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvan/run/run_driver.hpp"
#include "corvan/symmetry/space_group.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/fixtures/generated_exposure.hpp"
#include "tools/exposure/dials_files.hpp"
#include "tools/exposure/test_exposure.hpp"

namespace {

using corvan::DialsReflectionTable;

const std::string kRealData = REAL_DATA_DIR;
const std::string kDetectorTable = SHIPPED_DETECTOR_TABLE;

// One row per case: flags, prf value and variance, sum value and variance, partiality, lp, and
// the corrected intensity and sigma worked out by hand (or none).
struct IntensityCase {
  const char* name;
  std::uint64_t flags;
  double prf, prf_var, sum, sum_var, partiality, lp;
  std::optional<std::pair<double, double>> want;
};

TEST(DialsIntensities, FullAndCorrectedForLorentzAndPolarisation) {
  using corvan::kDialsIntegratedPrf, corvan::kDialsIntegratedSum;
  const std::uint64_t both = kDialsIntegratedPrf | kDialsIntegratedSum;
  const IntensityCase cases[] = {
      // A profile fit is the full reflection: 100 x 0.5, sqrt(16) x 0.5.
      {"profile fitted", both, 100, 16, 60, 9, 0.75, 0.5, std::pair{50.0, 2.0}},
      // A sum over its partiality: 60 / 0.75 x 0.5 = 40, 3 / 0.75 x 0.5 = 2.
      {"summed only", kDialsIntegratedSum, 100, 16, 60, 9, 0.75, 0.5, std::pair{40.0, 2.0}},
      {"profile fit failed", both | corvan::kDialsFailedProfileFitting, 100, 16, 60, 9, 1.0, 2.0,
       std::pair{120.0, 6.0}},
      {"too partial", kDialsIntegratedSum, 0, 0, 60, 9, 0.3, 0.5, std::nullopt},
      {"partiality 0.4 is used", kDialsIntegratedSum, 0, 0, 60, 9, 0.4, 1.0, std::pair{150.0, 7.5}},
      {"not integrated", 0, 100, 16, 60, 9, 1.0, 0.5, std::nullopt},
      {"overloaded", both | corvan::kDialsOverloaded, 100, 16, 60, 9, 1.0, 0.5, std::nullopt},
      {"no variance", both, 100, 0, 60, 9, 1.0, 0.5, std::nullopt},
      {"negative intensity kept", both, -8, 16, 60, 9, 1.0, 0.5, std::pair{-4.0, 2.0}},
  };
  for (const IntensityCase& c : cases) {
    DialsReflectionTable t;
    t.rows = 1;
    t.flags = {c.flags};
    t.intensity_prf = std::vector<double>{c.prf};
    t.variance_prf = std::vector<double>{c.prf_var};
    t.intensity_sum = {c.sum};
    t.variance_sum = {c.sum_var};
    t.partiality = std::vector<double>{c.partiality};
    t.lp = std::vector<double>{c.lp};
    const auto got = corvan::corrected_intensity(t, 0);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->intensity, c.want->first) << c.name;
    EXPECT_DOUBLE_EQ(got->sigma, c.want->second) << c.name;
  }
}

TEST(DialsSpaceGroup, HallSymbolsNameTheirGroups) {
  const std::string file = corvan::symmetry_data_file();
  const std::pair<const char*, const char*> cases[] = {{" P 4 2", "P 4 2 2"},
                                                       {" P 2ac 2ab", "P 21 21 21"},
                                                       {" P 2yb", "P 1 21 1"},
                                                       {" P 1", "P 1"},
                                                       {" Q 9", ""}};
  for (const auto& [hall, name] : cases)
    EXPECT_EQ(corvan::space_group_name_of_hall(hall, file), name) << hall;
}

using RunOutput = run_test::RunResult;

RunOutput run_on(const run_test::ScratchFolder& folder, const std::string& detector,
                 const std::vector<std::string>& files, const char* exposure = "0.2") {
  auto a = run_test::plots_into(folder, run_test::arguments(kDetectorTable, detector, 'd', files));
  a[3] = exposure;
  return run_test::run_in_process(a);
}

// DIALS' centroid test data (a Pilatus 6M, no image): a whole plan, its background from the
// table and its mosaicity the default, since the indexed experiment has no profile model.
TEST(DialsInputReal, CentroidDataPlanFromTheTablesBackground) {
  const std::string folder_path = kRealData + "/dials-centroid";
  if (!std::filesystem::exists(folder_path)) GTEST_SKIP() << "real data folder absent: " << folder_path;
  run_test::ScratchFolder folder;
  const RunOutput r =
      run_on(folder, "pilatus6m", {folder_path + "/indexed.expt", folder_path + "/integrated.refl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" background per shell: from background.mean of"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the planner's default (the experiment has no profile model)"), std::string::npos);
  EXPECT_NE(r.out.find("Plan of data collection"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// The same data with an exposure time other than the scan's: planned, with a warning.
TEST(DialsInputReal, ExposureTimeOtherThanTheScansIsWarnedOf) {
  const std::string folder_path = kRealData + "/dials-centroid";
  if (!std::filesystem::exists(folder_path)) GTEST_SKIP() << "real data folder absent: " << folder_path;
  run_test::ScratchFolder folder;
  const RunOutput r =
      run_on(folder, "pilatus6m", {folder_path + "/indexed.expt", folder_path + "/integrated.refl"}, "0.5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("is not the scan's 0.2 s per image"), std::string::npos) << r.err;
}

// The l-cysteine sweep's panel stands on a 30 degree two-theta arm: refused, saying why.
TEST(DialsInputReal, LCysteineTwoThetaArmIsRefusedWithTheReason) {
  const std::string folder_path = kRealData + "/dials-lcyst";
  if (!std::filesystem::exists(folder_path)) GTEST_SKIP() << "real data folder absent: " << folder_path;
  run_test::ScratchFolder folder;
  const std::string expt = folder_path + "/11_integrated.expt";
  const RunOutput r = run_on(folder, "pilatus2m", {expt, folder_path + "/11_integrated.refl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(expt), std::string::npos) << r.err;
  // The panel's normal stands 30.19 degrees from the beam (the arm's 30 degrees, refined).
  EXPECT_NE(r.err.find("the detector's panel is turned 30.18"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("degrees away from facing the beam (a two-theta arm?); the planner's geometry is a "
                       "detector facing the beam"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Plan of data collection"), std::string::npos);
}

// Tables packed inline against a real experiment list: each refusal names the table.
std::string packed_table(const std::string& identifier, bool with_lp, bool with_background) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> pk(&buffer);
  auto column = [&pk](const std::string& name, const std::string& type, const std::string& bytes) {
    pk.pack(name);
    pk.pack_array(2);
    pk.pack(type);
    pk.pack_array(2);
    pk.pack(1);
    pk.pack_bin(static_cast<std::uint32_t>(bytes.size()));
    pk.pack_bin_body(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  };
  auto le = [](auto value) {
    std::string out;
    const auto bits =
        std::bit_cast<std::conditional_t<sizeof(value) == 8, std::uint64_t, std::uint32_t>>(value);
    for (std::size_t i = 0; i < sizeof(value); ++i)
      out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
    return out;
  };
  pk.pack_array(3);
  pk.pack(std::string("dials::af::reflection_table"));
  pk.pack(1);
  pk.pack_map(3);
  pk.pack(std::string("identifiers"));
  pk.pack_map(1);
  pk.pack(0);
  pk.pack(identifier);
  pk.pack(std::string("nrows"));
  pk.pack(1);
  pk.pack(std::string("data"));
  pk.pack_map(4 + (with_lp ? 1 : 0) + (with_background ? 1 : 0));
  column("miller_index", "cctbx::miller::index<>",
         le(std::int32_t{1}) + le(std::int32_t{2}) + le(std::int32_t{3}));
  column("flags", "std::size_t", le(std::uint64_t{corvan::kDialsIntegratedSum}));
  column("intensity.sum.value", "double", le(100.0));
  column("intensity.sum.variance", "double", le(100.0));
  if (with_lp) column("lp", "double", le(0.5));
  if (with_background) column("background.mean", "double", le(3.0));
  return {buffer.data(), buffer.size()};
}

TEST(DialsInputReal, TablesThatDoNotFitTheExperimentAreRefused) {
  const std::string expt = kRealData + "/dials-lcyst/11_integrated.expt";
  if (!std::filesystem::exists(expt)) GTEST_SKIP() << "real data folder absent: " << expt;
  const std::string identifier = "0812526a-eca7-467f-b271-26cb05ff56f4";
  run_test::ScratchFolder folder;
  struct Case {
    const char* name;
    std::string table;
    const char* says;
  };
  const Case cases[] = {
      {"another experiment's table", packed_table("another", true, true),
       "its identifiers do not name experiment"},
      {"no lp", packed_table(identifier, false, true), "lp is missing"},
  };
  for (const Case& c : cases) {
    const std::string table = folder.write("test.refl", c.table);
    const RunOutput r = run_on(folder, "pilatus2m", {expt, table});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(table), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
  }
}

// A generated crystal as DIALS would describe its one image: the experiment of the DIALS-file
// writer with the exposure's geometry (beam centred, so that the rings are the same whichever
// way the image is read), and a table of the reflections the generator drew, each with the local
// background it measured and a shoebox round its spot on image 1.
struct GeneratedDialsCrystal {
  exposure::ExposureRecipe recipe;
  fixtures::GeneratedExposure files;
  std::string expt, refl;

  static exposure::ExposureRecipe recipe_of() {
    exposure::ExposureRecipe r;
    r.cell = {40.0, 40.0, 60.0, 90.0, 90.0, 90.0};
    r.space_group = "P422";
    r.pixels_x = r.pixels_y = 512;
    r.pixel_size_mm = 0.2;
    r.beam_x_mm = r.beam_y_mm = 51.2;
    r.exposure_time = 1.0;
    r.read_count = 1;
    return r;
  }
  static exposure::DialsRecipe dials_recipe_of(const exposure::ExposureRecipe& r) {
    exposure::DialsRecipe d;
    d.cell_a = r.cell[0];
    d.cell_c = r.cell[2];
    d.wavelength = r.wavelength;
    d.distance_mm = r.distance_mm;
    d.pixels = r.pixels_x;
    d.pixel_size_mm = r.pixel_size_mm;
    d.images = 1;
    d.oscillation_deg = r.oscillation_end - r.oscillation_start;
    d.exposure_time_s = r.exposure_time;
    return d;
  }
  static std::string table_of(const exposure::Exposure& e, const std::string& identifier) {
    std::vector<std::int32_t> miller, bbox, foreground, background, id;
    std::vector<std::uint64_t> flags;
    std::vector<double> intensity, variance, partiality, lp, background_mean, xyz;
    const int half = e.mask_size / 2;
    for (const exposure::Reflection& r : e.reflections) {
      miller.insert(miller.end(), {r.h, r.k, r.l});
      flags.push_back(corvan::kDialsIntegratedSum);
      intensity.push_back(r.second_intensity);
      variance.push_back(r.sigma * r.sigma);
      partiality.push_back(1.0);
      lp.push_back(1.0);
      background_mean.push_back(r.local_background);
      // The generator's u counts rows (DIALS' slow pixels), v runs along them (fast); both
      // centre pixel n on n counting from 1, DIALS on n - 0.5.
      const double fast = r.v - 0.5, slow = r.u - 0.5;
      xyz.insert(xyz.end(), {fast, slow, 0.5});
      const auto x = static_cast<std::int32_t>(fast), y = static_cast<std::int32_t>(slow);
      bbox.insert(bbox.end(), {x - half, x + half + 1, y - half, y + half + 1, 0, 1});
      foreground.push_back(e.spot_cells);
      background.push_back(e.background_cells);
      id.push_back(0);
    }
    const std::uint64_t rows = e.reflections.size();
    using exposure::little_endian_bytes;
    return exposure::packed_dials_table(
        rows,
        {{"miller_index", "cctbx::miller::index<>", rows, little_endian_bytes(miller)},
         {"flags", "std::size_t", rows, little_endian_bytes(flags)},
         {"intensity.sum.value", "double", rows, little_endian_bytes(intensity)},
         {"intensity.sum.variance", "double", rows, little_endian_bytes(variance)},
         {"partiality", "double", rows, little_endian_bytes(partiality)},
         {"lp", "double", rows, little_endian_bytes(lp)},
         {"background.mean", "double", rows, little_endian_bytes(background_mean)},
         {"xyzcal.px", "vec3<double>", rows, little_endian_bytes(xyz)},
         {"id", "int", rows, little_endian_bytes(id)},
         {"num_pixels.foreground", "int", rows, little_endian_bytes(foreground)},
         {"num_pixels.background_used", "int", rows, little_endian_bytes(background)},
         {"bbox", "int6", rows, little_endian_bytes(bbox)}},
        identifier);
  }

  GeneratedDialsCrystal() : recipe(recipe_of()), files(recipe, "crystal") {
    const exposure::DialsRecipe d = dials_recipe_of(recipe);
    expt = files.folder().write("crystal.expt", exposure::dials_experiment_list(d));
    refl = files.folder().write("crystal.refl", table_of(exposure::make_exposure(recipe), d.identifier));
  }
};

// The background the generator drew, per second, at the centre of shell j of a grid.
double drawn_background(const exposure::ExposureRecipe& recipe, const corvan::BackgroundMeasurement& m,
                        int j) {
  return exposure::background_rate(recipe, m.s2_min + (j - 0.5) * m.s2_step);
}

// The same crystal with and without its image: both backgrounds per shell are the generator's,
// the image's within a few per cent (it sees every pixel between the spots), the table's within
// more (a few hundred local means, each over a spot's background cells).
TEST(DialsInputImage, BackgroundFromTheImageAgreesWithTheTablesAndTheTruth) {
  const GeneratedDialsCrystal crystal;
  const fixtures::ExposureRun run =
      fixtures::exposure_run(crystal.recipe, crystal.files.files(), crystal.files.files().cbf_detector);
  std::ostringstream warnings;
  const corvan::DialsTestData from_table = corvan::read_dials_test_data(
      crystal.expt, crystal.refl, std::nullopt, run.detector, run.exposure, warnings);
  const corvan::DialsTestData from_image = corvan::read_dials_test_data(
      crystal.expt, crystal.refl, crystal.files.files().cbf_image, run.detector, run.exposure, warnings);
  EXPECT_EQ(from_table.background_source, corvan::BackgroundSource::reflection_table);
  EXPECT_EQ(from_image.background_source, corvan::BackgroundSource::test_image);
  EXPECT_GT(from_image.cleared_shoeboxes, 100);
  const corvan::BackgroundMeasurement& image = from_image.analysis.measurement;
  const corvan::BackgroundMeasurement& table = from_table.analysis.measurement;
  // The rings round the same beam reach the same edge, to the pixel the image's beam is rounded to.
  EXPECT_NEAR(image.s2_max, table.s2_max, 0.01 * table.s2_max);
  for (int j = 1; j <= corvan::kShells; ++j) {
    EXPECT_NEAR(image.background(j), drawn_background(crystal.recipe, image, j),
                0.05 * drawn_background(crystal.recipe, image, j))
        << "image, shell " << j;
    EXPECT_NEAR(table.background(j), drawn_background(crystal.recipe, table, j),
                0.15 * drawn_background(crystal.recipe, table, j))
        << "table, shell " << j;
    EXPECT_NEAR(image.background(j), table.background(j), 0.15 * table.background(j)) << "shell " << j;
  }
  // Everything else comes from the experiment and the table either way.
  EXPECT_EQ(from_image.reflections.count(), from_table.reflections.count());
  EXPECT_EQ(from_image.analysis.measurement.peak_ratio, from_table.analysis.measurement.peak_ratio);
}

// One reflection no measurement gives, in a table of the generated crystal's experiment: refused
// naming the table and the row, before the scale and B-factor fit can fail on it.
TEST(DialsInputImage, ReflectionsNoMeasurementGivesAreRefused) {
  const GeneratedDialsCrystal crystal;
  const fixtures::ExposureRun run =
      fixtures::exposure_run(crystal.recipe, crystal.files.files(), crystal.files.files().cbf_detector);
  const auto one_row = [](std::int32_t h, std::int32_t k, std::int32_t l, double intensity) {
    using exposure::little_endian_bytes;
    return exposure::packed_dials_table(
        1,
        {{"miller_index", "cctbx::miller::index<>", 1,
          little_endian_bytes(std::vector<std::int32_t>{h, k, l})},
         {"flags", "std::size_t", 1,
          little_endian_bytes(std::vector<std::uint64_t>{corvan::kDialsIntegratedSum})},
         {"intensity.sum.value", "double", 1, little_endian_bytes(std::vector<double>{intensity})},
         {"intensity.sum.variance", "double", 1, little_endian_bytes(std::vector<double>{100.0})},
         {"lp", "double", 1, little_endian_bytes(std::vector<double>{0.5})},
         {"background.mean", "double", 1, little_endian_bytes(std::vector<double>{30.0})},
         {"num_pixels.foreground", "int", 1, little_endian_bytes(std::vector<std::int32_t>{20})},
         {"num_pixels.background_used", "int", 1, little_endian_bytes(std::vector<std::int32_t>{80})},
         {"bbox", "int6", 1, little_endian_bytes(std::vector<std::int32_t>{10, 15, 10, 15, 0, 1})}},
        "generated-experiment-0");
  };
  struct Case {
    const char* name;
    std::string table;
    const char* says;
  };
  // The panel's corner lies 72.4 mm from the beam at 100 mm: 2 theta = 35.9 degrees, d = 1.63 A
  // at 1 A. Index 30 of the 40 A axis is 1.33 A; 3e8 times lp 0.5 is 1.5e8.
  const Case cases[] = {
      {"intensity of 1.5e8", one_row(4, 0, 0, 3e8),
       "row 0: its intensity 150000000.0 and sigma 5.0 (times lp) are beyond 100000000.0 in size"},
      {"beyond the corner", one_row(30, 0, 0, 100.0),
       "row 0: its miller_index 30 0 0 lies beyond the resolution the experiment's panel reaches"},
  };
  for (const Case& c : cases) {
    const std::string table = crystal.files.folder().write("one.refl", c.table);
    std::ostringstream warnings;
    const common::RunStop stop = run_test::stop_of([&] {
      corvan::read_dials_test_data(crystal.expt, table, std::nullopt, run.detector, run.exposure, warnings);
    });
    ASSERT_EQ(stop.lines.size(), 1u) << c.name;
    EXPECT_EQ(stop.exit_status, 1) << c.name;
    EXPECT_NE(stop.lines[0].find(table), std::string::npos) << c.name << ": " << stop.lines[0];
    EXPECT_NE(stop.lines[0].find(c.says), std::string::npos) << c.name << ": " << stop.lines[0];
  }
}

// The run says which source the background came from; an image that does not read ends the run
// with the image reader's message naming it, and nothing planned.
TEST(DialsInputImage, RunSaysWhereTheBackgroundCameFrom) {
  const GeneratedDialsCrystal crystal;
  const exposure::ExposureFiles& f = crystal.files.files();
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string detector;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"table",
       {crystal.expt, crystal.refl},
       f.cbf_detector,
       0,
       " background per shell: from background.mean of"},
      {"image",
       {crystal.expt, crystal.refl, f.cbf_image},
       f.cbf_detector,
       0,
       " background per shell: from the test image "},
      {"HDF5 image",
       {crystal.expt, crystal.refl, f.hdf5_master},
       f.hdf5_detector,
       0,
       " background per shell: from the test image "},
      {"image that is no CBF",
       {crystal.expt, crystal.refl, f.xfile},
       f.cbf_detector,
       1,
       "ERROR: failed to read CBF image"},
  };
  for (const Case& c : cases) {
    auto a = run_test::plots_into(crystal.files.folder(),
                                  run_test::arguments(f.detector_table, c.detector, 'd', c.files));
    a[3] = "1";
    std::vector<const char*> argv;
    for (const auto& s : a) argv.push_back(s.c_str());
    std::ostringstream out, err;
    const int status = corvan::run_corvan(static_cast<int>(argv.size()), argv.data(), out, err);
    EXPECT_EQ(status, c.status) << c.name << ": " << err.str();
    const std::string text = out.str() + err.str();
    EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(out.str().find("Plan of data collection") != std::string::npos, c.status == 0) << c.name;
    if (c.status != 0) {
      EXPECT_NE(err.str().find(f.xfile), std::string::npos) << c.name << ": " << err.str();
    }
  }
}

// Pixel (fast, slow) of a DIALS panel on the planner's image, for reading orders that keep,
// mirror or turn the rows: worked out from where each order puts the file's first values.
TEST(DialsInputImage, PanelPixelsLandWhereTheReadingOrderPutsThem) {
  corvan::DetectorConstants d;
  d.pixels_x = 4;
  d.pixels_y = 4;
  struct Case {
    int order;
    double fast, slow;
    double u, v;
  };
  const Case cases[] = {
      // File order: rows of the file are the image's rows; DIALS' pixel centre 0.5 is pixel 1.
      {1, 0.5, 0.5, 1.0, 1.0},
      {1, 2.5, 1.5, 2.0, 3.0},
      {1, 1.0, 0.0, 0.5, 1.5},
  };
  for (const Case& c : cases) {
    d.reading_order = c.order;
    const corvan::ImagePoint p = corvan::image_point_of(d, d.pixels_x, c.fast, c.slow);
    EXPECT_DOUBLE_EQ(p.u, c.u) << c.order << " " << c.fast << " " << c.slow;
    EXPECT_DOUBLE_EQ(p.v, c.v) << c.order << " " << c.fast << " " << c.slow;
  }
  // Any order keeps a whole pixel's centre on a whole image pixel, and distinct pixels apart.
  for (int order = 1; order <= 8; ++order) {
    d.reading_order = order;
    std::set<std::pair<double, double>> seen;
    for (int slow = 0; slow < 4; ++slow)
      for (int fast = 0; fast < 4; ++fast) {
        const corvan::ImagePoint p = corvan::image_point_of(d, d.pixels_x, fast + 0.5, slow + 0.5);
        EXPECT_EQ(p.u, std::round(p.u)) << order;
        EXPECT_GE(p.u, 1.0);
        EXPECT_LE(p.u, 4.0);
        EXPECT_GE(p.v, 1.0);
        EXPECT_LE(p.v, 4.0);
        seen.insert({p.u, p.v});
      }
    EXPECT_EQ(seen.size(), 16u) << order;
  }
}

}  // namespace
