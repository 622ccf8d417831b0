// The test-image analysis on generated exposures, whose background, spots and x-file are known.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "corvan/input/background_analysis.hpp"
#include "tests/fixtures/generated_exposure.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvan;

struct Analysis {
  TestExposureAnalysis analysis;
  std::string warnings;
};

// The input stage on an image and an x-file, with the detector of the generated table.
Analysis analyse(const fixtures::GeneratedExposure& generated, const std::string& detector,
                 const std::string& image, const std::string& xfile) {
  const fixtures::ExposureRun run = fixtures::exposure_run(generated.recipe(), generated.files(), detector);
  std::ostringstream warnings;
  TestExposureAnalysis analysis = analyse_test_image(image, xfile, run.detector, run.exposure, warnings);
  return {std::move(analysis), warnings.str()};
}

TEST(GeneratedExposure, BackgroundOfEveryShellIsRecoveredWithinFivePercent) {
  const exposure::ExposureRecipe recipe{};
  const fixtures::GeneratedExposure generated(recipe, "lyso");
  const auto& files = generated.files();
  for (const auto& [detector, image] :
       {std::pair{files.raw_detector, files.raw_image}, {files.packed_detector, files.packed_image}}) {
    const Analysis a = analyse(generated, detector, image, files.xfile);
    EXPECT_EQ(a.warnings, "") << detector;
    const BackgroundMeasurement& p = a.analysis.measurement;
    for (int j = 1; j <= kShells; ++j) {
      const double centre = p.s2_min + (j - 0.5) * p.s2_step;
      const double truth = exposure::background_rate(recipe, centre);
      EXPECT_NEAR(p.background(j), truth, 0.05 * truth) << detector << " shell " << j;
    }
    // Gaussian spots of sigma 1.25 pixels over 21 spot cells: about a ninth of a spot's
    // counts in its brightest pixel, less when the centre falls between pixels.
    EXPECT_GT(p.peak_ratio, 0.08f) << detector;
    EXPECT_LT(p.peak_ratio, 0.13f) << detector;
    EXPECT_FLOAT_EQ(p.background_pixels, 21.0f * (21.0f + 156.0f) / 156.0f);  // 21 spot, 156 background cells
  }
}

// Rows and row length differ, the beam is off centre, and the file runs transposed and
// reversed (reading order 5): u stays the row, v the position along it.
TEST(GeneratedExposure, NonSquareDetectorInAnotherReadingOrder) {
  exposure::ExposureRecipe recipe;
  recipe.pixels_x = 800;  // along v
  recipe.pixels_y = 600;  // rows, along u
  recipe.pixel_size_mm = 0.15;
  recipe.beam_x_mm = 40.0;  // pixel row 267 of 600
  recipe.beam_y_mm = 66.0;  // position 440 of 800
  recipe.reading_order = 5;
  recipe.packed_version = PackedVersion::v1;
  const fixtures::GeneratedExposure generated(recipe, "wide");
  const auto& files = generated.files();
  for (const auto& [detector, image] :
       {std::pair{files.raw_detector, files.raw_image}, {files.packed_detector, files.packed_image}}) {
    const Analysis a = analyse(generated, detector, image, files.xfile);
    EXPECT_EQ(a.warnings, "") << detector;
    const BackgroundMeasurement& p = a.analysis.measurement;
    // The usable radius is set by the nearest edge: 267 - 10 rows at 666.7 pixels distance.
    const double s_max = 2 * std::sin(std::atan((267.0 - 10.0) / (100.0 / 0.15)) / 2);
    EXPECT_NEAR(p.s2_max, s_max * s_max, 1e-4);
    for (int j = 1; j <= kShells; ++j) {
      const double truth = exposure::background_rate(recipe, p.s2_min + (j - 0.5) * p.s2_step);
      EXPECT_NEAR(p.background(j), truth, 0.05 * truth) << detector << " shell " << j;
    }
  }
}

TEST(GeneratedExposure, AnXFileOfAnotherExposureDrawsTheCorrespondenceWarning) {
  const exposure::ExposureRecipe recipe{};
  const fixtures::GeneratedExposure first(recipe, "first");
  exposure::ExposureRecipe other_recipe = recipe;
  other_recipe.missetting_deg = {-40.0, 12.0, 75.0};
  other_recipe.seed = 2;
  const fixtures::GeneratedExposure other(other_recipe, "other");
  const Analysis a = analyse(first, first.files().raw_detector, first.files().raw_image, other.files().xfile);
  EXPECT_EQ(a.warnings,
            " ***WARNING*** Please check a correspondence between .x-file and image-file \n"
            " =====================================================\n");
}

}  // namespace
