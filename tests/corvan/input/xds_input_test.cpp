// Input type p: the space group by its number, and whole runs on XDS' files (DIALS' export of its
// centroid data, which has no image).
#include "corvan/input/xds_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "corvan/run/run_driver.hpp"
#include "corvan/symmetry/space_group.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/fixtures/file_text.hpp"
#include "tests/fixtures/generated_exposure.hpp"
#include "tools/exposure/xds_files.hpp"

namespace {

const std::string kRealData = REAL_DATA_DIR;
const std::string kDetectorTable = SHIPPED_DETECTOR_TABLE;

TEST(XdsSpaceGroup, NumbersNameTheirStandardSettings) {
  const std::string file = corvan::symmetry_data_file();
  const std::pair<int, const char*> cases[] = {{89, "P 4 2 2"}, {19, "P 21 21 21"}, {5, "C 1 2 1"},
                                               {146, "H 3"},    {1, "P 1"},         {231, ""}};
  for (const auto& [number, name] : cases)
    EXPECT_EQ(corvan::space_group_name_of_number(number, file), name) << number;
}

using RunOutput = run_test::RunResult;

RunOutput run_on(const run_test::ScratchFolder& folder, const std::string& table, const std::string& detector,
                 char input_type, const std::vector<std::string>& files, const char* exposure) {
  auto a = run_test::plots_into(folder, run_test::arguments(table, detector, input_type, files));
  a[3] = exposure;
  return run_test::run_in_process(a);
}

// The centroid export has neither image nor BKGPIX.cbf beside it: the run reads both files and
// then asks for the frame its background must come from.
TEST(XdsInputReal, CentroidExportWithoutAFrameAsksForOne) {
  const std::string folder_path = kRealData + "/dials-centroid/xds";
  if (!std::filesystem::exists(folder_path)) GTEST_SKIP() << "real data folder absent: " << folder_path;
  run_test::ScratchFolder folder;
  const RunOutput r = run_on(folder, kDetectorTable, "pilatus6m", 'p',
                             {folder_path + "/XPARM.XDS", folder_path + "/XDS_ASCII.HKL"}, "0.2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("needs the test image or XDS' background image BKGPIX.cbf as argument 35"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(folder_path + "/XPARM.XDS"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Plan of data collection"), std::string::npos);
}

// A detector table row other than the file's detector: refused naming the geometry file.
TEST(XdsInputReal, CentroidExportOnAnotherDetectorIsRefused) {
  const std::string folder_path = kRealData + "/dials-centroid/xds";
  if (!std::filesystem::exists(folder_path)) GTEST_SKIP() << "real data folder absent: " << folder_path;
  run_test::ScratchFolder folder;
  const RunOutput r = run_on(folder, kDetectorTable, "pilatus2m", 'p',
                             {folder_path + "/XPARM.XDS", folder_path + "/XDS_ASCII.HKL"}, "0.2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("its detector of NX 2463 NY 2527 pixels"), std::string::npos) << r.err;
}

// The plan's crystal, rotation and resolution as its JSON report gives them.
struct PlanFigures {
  double scale = 0, b_factor = 0, rotation_deg = 0, resolution_A = 0;
};

PlanFigures plan_of(const run_test::ScratchFolder& folder, const std::string& table,
                    const std::string& detector, char input_type, const std::vector<std::string>& files,
                    const char* exposure, const char* reads) {
  auto a = run_test::plots_into(folder, run_test::arguments(table, detector, input_type, files));
  a[3] = exposure;
  a[4] = reads;
  a[32] = folder.path(std::string("plan-") + input_type + ".json");
  std::vector<const char*> argv;
  for (const auto& s : a) argv.push_back(s.c_str());
  std::ostringstream out, err;
  const int status = corvan::run_corvan(static_cast<int>(argv.size()), argv.data(), out, err);
  EXPECT_EQ(status, 0) << input_type << ": " << err.str();
  if (status != 0) return {};
  const auto plan = nlohmann::json::parse(std::ifstream(a[32]));
  PlanFigures f;
  f.scale = plan["crystal"]["scale"].get<double>();
  f.b_factor = plan["crystal"]["b_factor_A2"].get<double>();
  f.rotation_deg =
      plan["rotation"]["phi_end_deg"].get<double>() - plan["rotation"]["phi_start_deg"].get<double>();
  f.resolution_A = plan["resolution_limit"]["resolution_A"].get<double>();
  return f;
}

// The same generated crystal planned from its x-file and from the XDS files the generator writes
// beside it (the background from the same image): the same crystal, rotation and resolution.
TEST(XdsInputGenerated, PlanAgreesWithThatOfTheXFile) {
  exposure::ExposureRecipe recipe;
  recipe.exposure_time = 30.0;
  recipe.read_count = 2;
  recipe.scale = 0.05 / 15.0;
  const fixtures::GeneratedExposure generated(recipe, "crystal");
  const auto& files = generated.files();
  const std::string folder = std::filesystem::path(files.xfile).parent_path().string();
  const exposure::XdsFiles xds =
      exposure::write_xds_files(recipe, exposure::make_exposure(recipe, "crystal.img"), folder);
  run_test::ScratchFolder plans;
  const PlanFigures x = plan_of(plans, files.detector_table, files.raw_detector, 'x',
                                {files.raw_image, files.xfile}, "30", "2");
  const PlanFigures p = plan_of(plans, files.detector_table, files.raw_detector, 'p',
                                {xds.xparm, xds.ascii_hkl, files.raw_image}, "30", "2");
  EXPECT_NEAR(p.scale / x.scale, 1.0, 0.05) << p.scale << " " << x.scale;
  EXPECT_NEAR(p.b_factor / x.b_factor, 1.0, 0.05) << p.b_factor << " " << x.b_factor;
  EXPECT_NEAR(p.rotation_deg, x.rotation_deg, 1.0);
  EXPECT_NEAR(p.resolution_A, x.resolution_A, 0.05);
}

// XDS' background image holds the frames' background without their spots. A frame of the same
// camera without a crystal stands for it: its background per shell is that of the test image,
// whose spots the analysis takes out, and the spots' size falls back on the default divergence.
TEST(XdsInputGenerated, BackgroundImageGivesTheTestImagesBackground) {
  exposure::ExposureRecipe recipe;
  const fixtures::GeneratedExposure generated(recipe, "crystal");
  const auto& files = generated.files();
  const std::string folder = std::filesystem::path(files.xfile).parent_path().string();
  const exposure::XdsFiles xds =
      exposure::write_xds_files(recipe, exposure::make_exposure(recipe, "crystal.img"), folder);
  exposure::ExposureRecipe empty = recipe;
  empty.scale = 1e-30;  // no spot holds a photon
  const fixtures::GeneratedExposure background(empty, "BKGPIX");
  const fixtures::ExposureRun run = fixtures::exposure_run(recipe, files, files.raw_detector);
  std::ostringstream warnings;
  const corvan::XdsTestData from_image = corvan::read_xds_test_data(
      {xds.xparm, xds.ascii_hkl, files.raw_image}, run.detector, run.exposure, warnings);
  const corvan::XdsTestData from_background = corvan::read_xds_test_data(
      {xds.xparm, xds.ascii_hkl, background.files().raw_image}, run.detector, run.exposure, warnings);
  EXPECT_EQ(from_image.spot_source, corvan::SpotSource::test_image);
  EXPECT_GE(from_image.measured_spots, corvan::kMinMeasuredSpots);
  EXPECT_EQ(from_background.spot_source, corvan::SpotSource::default_divergence);
  const auto& a = from_image.analysis.measurement.background;
  const auto& b = from_background.analysis.measurement.background;
  // The rejection of outliers leaves the faint tails of the spots in the test image's rings,
  // most at low angle where the rotation's Lorentz factor makes them brightest: there the test
  // image reads up to 7 % above the empty frame (1 to 3 % elsewhere).
  for (int j = 5; j <= 45; j += 10) EXPECT_NEAR(b(j) / a(j), 1.0, 0.08) << "shell " << j;
}

// dials.export writes dials.integrate's intensities, which leave the air's absorption in, as
// input type d corrects them. The generator's XDS_ASCII.HKL read again as DIALS' export (its header
// line added) gives every intensity and sigma over the air's transmission along the ray,
// exp(-D / (cos 2theta L)) with L = 860 mm (1.5418 A / lambda)^3 and cos 2theta = 1 - lambda^2 / 2d^2.
TEST(XdsInputGenerated, DialsExportIsCorrectedForTheAir) {
  exposure::ExposureRecipe recipe;
  const fixtures::GeneratedExposure generated(recipe, "crystal");
  const auto& files = generated.files();
  const std::string folder = std::filesystem::path(files.xfile).parent_path().string();
  const exposure::XdsFiles xds =
      exposure::write_xds_files(recipe, exposure::make_exposure(recipe, "crystal.img"), folder);
  std::string text = fixtures::file_contents(xds.ascii_hkl);
  text.insert(text.find('\n') + 1, "!Generated by dials.export\n");
  const std::string exported = folder + "/DIALS.HKL";
  std::ofstream(exported) << text;
  const fixtures::ExposureRun run = fixtures::exposure_run(recipe, files, files.raw_detector);
  std::ostringstream warnings;
  const corvan::XdsTestData from_xds = corvan::read_xds_test_data({xds.xparm, xds.ascii_hkl, files.raw_image},
                                                                  run.detector, run.exposure, warnings);
  const corvan::XdsTestData from_dials = corvan::read_xds_test_data({xds.xparm, exported, files.raw_image},
                                                                    run.detector, run.exposure, warnings);
  const auto& a = from_xds.reflections.items;
  const auto& b = from_dials.reflections.items;
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 100u);
  const double lambda = recipe.wavelength;
  const double air_length_mm = 860.0 * std::pow(1.5418 / lambda, 3);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double cos_2theta = 1.0 - 0.5 * lambda * lambda * a[i].s2;
    const double transmission = std::exp(-recipe.distance_mm / (cos_2theta * air_length_mm));
    EXPECT_NEAR(b[i].sigma / a[i].sigma, 1.0 / transmission, 1e-4) << i;
    if (std::fabs(a[i].intensity) > a[i].sigma) {
      EXPECT_NEAR(b[i].intensity / a[i].intensity, 1.0 / transmission, 1e-4) << i;
    }
  }
}

}  // namespace
