// corvan from the command line through the statistics stage, on x-files whose intensities are
// drawn about the standard curve for a known scale and B: the Wilson plot the run leaves must
// give them back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "corvan/statistics/standard_intensity_curve.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/corvan/input/xfile_synthetic.hpp"
#include "tools/exposure/test_exposure.hpp"

namespace {

using run_test::ScratchFolder;

constexpr double kScale = 5.0;         // params[0]
constexpr double kCoefficient = 10.0;  // params[1] = params[2]: isotropic B of 20 A^2

// Every reflection of the P41 cell 50 x 50 x 80 A (the synthetic file's matrix) between 12 A
// and 3 A, except the 00l axis with its epsilon factor 4, fully recorded, with an intensity
// drawn from the exponential distribution about the isotropic model.
std::vector<std::string> wilson_reflection_lines() {
  std::mt19937 rng(7u);
  auto uniform = [&rng] { return (static_cast<double>(rng()) + 0.5) / 4294967296.0; };
  std::vector<std::string> lines;
  for (int h = -17; h <= 17; ++h)
    for (int k = -17; k <= 17; ++k)
      for (int l = -27; l <= 27; ++l) {
        const double s2 = (h / 50.0) * (h / 50.0) + (k / 50.0) * (k / 50.0) + (l / 80.0) * (l / 80.0);
        if (s2 < 1.0 / 144.0 || s2 > 1.0 / 9.0 || (h == 0 && k == 0)) continue;
        const double mean =
            corvan::standard_intensity_at(static_cast<float>(s2)) * std::exp(-kCoefficient * s2) / kScale;
        const double intensity = -mean * std::log(uniform());
        lines.push_back(run_test::reflection_line(h, k, l, 0, intensity, 0.05 * mean + 0.1));
      }
  return lines;
}

// The built program on the crystal's files, with the detector table and plots in the folder.
run_test::RunResult run_corvan_program(const ScratchFolder& folder, const std::vector<std::string>& files) {
  return run_test::run_program(
      run_test::plots_into(folder,
                             run_test::arguments(folder.path("detector-inf.dat"), "q4", 'x', files)),
      "", folder);
}

// The points of one curve of a plot file, by their x text.
std::map<std::string, double> curve_points(const std::string& path, int curve) {
  std::ifstream in(path);
  std::map<std::string, double> points;
  int current = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# Curve ", 0) == 0) {
      current = std::stoi(line.substr(8));
    } else if (current == curve && !line.empty() && line[0] != '%' && line[0] != '$') {
      std::istringstream fields(line);
      std::string x;
      double y = 0;
      fields >> x >> y;
      points[x] = y;
    }
  }
  return points;
}

// The test exposure that the input stage analyses: the same crystal and the same intensity
// model, with its image, out to 3 A; its table names the detector q4.
exposure::ExposureFiles same_crystal_exposure(const ScratchFolder& folder) {
  exposure::ExposureRecipe recipe;
  recipe.space_group = "P41";
  recipe.cell = {50.0, 50.0, 80.0, 90.0, 90.0, 90.0};
  recipe.scale = 1.0 / kScale;
  recipe.b_factor = 2.0 * kCoefficient;
  recipe.resolution_limit = 3.0;
  recipe.detector_name = "q4";
  return exposure::write_exposure(recipe, folder.path(""), "p41");
}

TEST(CorvanStatisticsRun, WilsonPlotOfAGeneratedCrystalGivesBackItsScaleAndB) {
  ScratchFolder folder;
  run_test::SyntheticXFile x;
  x.reflections = wilson_reflection_lines();
  x.trailer.push_back("spot radius 0.200");
  const auto xfile = folder.write("wilson.x", x.text());
  const auto exposure = same_crystal_exposure(folder);

  const run_test::RunResult r = run_corvan_program(folder, {exposure.raw_image, exposure.xfile, xfile});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // accepted at once: no fall-back, no warning
  EXPECT_NE(r.out.find("scal="), std::string::npos) << r.out;

  // Model curve = standard curve x exp(-p s2) / p0 at the shell centres: a straight line in
  // ln(model / standard) against s2 with slope -p and intercept -ln p0.
  const auto theory = curve_points(folder.path("wilson.mtv"), 1);
  const auto experiment = curve_points(folder.path("wilson.mtv"), 4);
  // Shells 1 to 25: (1/9 - lo) / step = 25.45, and the shell holding the data edge is left out.
  ASSERT_EQ(theory.size(), 25u);
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [text, model] : theory) {
    // The shell whose centre prints as this x (F5.3 is finer than the 0.0041 grid step).
    const int m = static_cast<int>(std::lround((std::stod(text) - 0.0090) / 0.0041)) + 1;
    const double s2 = corvan::standard_s2(m);
    ASSERT_NEAR(s2, std::stod(text), 0.0005) << text;
    const double y = std::log(model / corvan::standard_intensity(m));
    n += 1, sx += s2, sy += y, sxx += s2 * s2, sxy += s2 * y;
    EXPECT_NEAR(experiment.at(text) / model, 1.0, 0.3) << text;  // observed means follow the model
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double intercept = (sy - slope * sx) / n;
  EXPECT_NEAR(-slope / kCoefficient, 1.0, 0.05);
  EXPECT_NEAR(std::exp(-intercept) / kScale, 1.0, 0.05);

  // The error plot of the accepted fit: 180 steps, each well inside the 0.3 limit.
  const auto errors = curve_points(folder.path("error.mtv"), 1);
  ASSERT_EQ(errors.size(), 180u);
  for (const auto& [phi, error] : errors) EXPECT_LE(error, 0.3) << phi;
}

}  // namespace
