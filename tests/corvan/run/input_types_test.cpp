// One generated exposure planned as DENZO (x), SCALEPACK (s) and MOSFLM (m) test data: the
// same crystal gives the same scale and B-factor, and every run a whole plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/fixed_input.hpp"
#include "corvan/run/run_driver.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/corvan/output/report_xml_checker.hpp"
#include "tools/exposure/test_exposure.hpp"

namespace {

using run_test::ScratchFolder;

struct Plan {
  int status = 0;
  std::string out, err, xml;
  double scale = 0, b_factor = 0;
};

// The fitted scale and B-factor as the plan prints them: "scal= 21.07  B-factor=  19.83 ...".
std::optional<std::pair<double, double>> scale_and_b(const std::string& out) {
  const std::size_t at = out.find("scal=");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t b_at = out.find("B-factor=", at);
  const std::size_t end = out.find("eigenvalues", b_at);
  if (b_at == std::string::npos || end == std::string::npos) return std::nullopt;
  const auto scale = common::parse_real(out.substr(at + 5, b_at - at - 5));
  const auto b = common::parse_real(out.substr(b_at + 9, end - b_at - 9));
  if (!scale || !b) return std::nullopt;
  return std::pair{*scale, *b};
}

Plan plan(const ScratchFolder& folder, const exposure::ExposureFiles& files, char type,
          const std::vector<std::string>& test_files) {
  auto a = run_test::plots_into(
      folder, run_test::arguments(files.detector_table, files.raw_detector, type, test_files));
  a[3] = "30";  // the exposure's 30 s, read twice
  a[4] = "2";
  const std::string xml = folder.path(std::string("plan-") + type + ".xml");
  a[32] = xml;
  std::vector<const char*> argv;
  for (const auto& s : a) argv.push_back(s.c_str());
  std::ostringstream out, err;
  Plan p;
  p.status = corvan::run_corvan(static_cast<int>(argv.size()), argv.data(), out, err);
  p.out = out.str();
  p.err = err.str();
  std::stringstream x;
  x << std::ifstream(xml).rdbuf();
  p.xml = x.str();
  if (const auto fit = scale_and_b(p.out)) std::tie(p.scale, p.b_factor) = *fit;
  return p;
}

TEST(InputTypes, OneExposurePlannedFromDenzoScalepackAndMosflmFiles) {
  // The README example's crystal on a quarter of its pixels, 0.2 mm each.
  exposure::ExposureRecipe recipe;
  recipe.scale = 0.05 / 15.0;
  recipe.exposure_time = 30.0;
  recipe.read_count = 2;
  recipe.pixels_x = recipe.pixels_y = 512;
  recipe.pixel_size_mm = 0.2;
  ScratchFolder folder;
  const exposure::ExposureFiles f = exposure::write_exposure(recipe, folder.path(""), "crystal");

  const Plan x = plan(folder, f, 'x', {f.raw_image, f.xfile});
  ASSERT_EQ(x.status, 0) << x.err;
  const struct {
    char type;
    std::vector<std::string> files;
    const char* what;
  } others[] = {
      {'s', {f.raw_image, f.xfile, f.sca}, "SCALEPACK"},
      {'s', {f.raw_image, f.xfile, f.sca_anomalous}, "SCALEPACK, anomalous pairs"},
      {'m', {f.mosflm_background, f.mosflm_parameters, f.mosflm_intensities}, "MOSFLM"},
  };
  const report_test::XmlCheck x_xml = report_test::check_xml(x.xml);
  ASSERT_TRUE(x_xml.well_formed) << x_xml.error;
  for (const auto& o : others) {
    const Plan p = plan(folder, f, o.type, o.files);
    ASSERT_EQ(p.status, 0) << o.what << "\n" << p.err;
    EXPECT_NEAR(p.scale, x.scale, 0.05 * x.scale) << o.what;
    EXPECT_NEAR(p.b_factor, x.b_factor, 0.05 * x.b_factor) << o.what;
    // The whole report: the plan, its wedges and the statistics, as after the x-file run.
    for (const char* heading : {"Plan of data collection", "Statistical prediction"})
      EXPECT_NE(p.out.find(heading), std::string::npos) << o.what << ": " << heading;
    const report_test::XmlCheck xml = report_test::check_xml(p.xml);
    EXPECT_TRUE(xml.well_formed) << o.what << ": " << xml.error;
    EXPECT_EQ(xml.root, x_xml.root) << o.what;
    EXPECT_FALSE(xml.items.empty()) << o.what;
  }
}

}  // namespace
