// The statistics stage in-process on synthetic reflection lists: acceptance, the isotropic
// fall-back with its warnings, the stops and their messages, and the plot files it leaves.
#include "corvan/statistics/intensity_statistics.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/run_stop.hpp"
#include "corvan/statistics/statistics_plots.hpp"
#include "tests/corvan/statistics/statistics_synthetic.hpp"

namespace {

using corvan::IntensityStatistics;

const std::string kRule(53, '=');

class StatisticsStage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("statistics_stage_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    files_.error_plot.assign((dir_ / "error.mtv").string());
    files_.wilson_plot.assign((dir_ / "wilson.mtv").string());
    parameters_.wavelength = 1.0f;
    parameters_.s2_max = 10.0f;  // the data, not the detector, limit the shells
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the stage; returns the stop it ended with, if any.
  std::optional<common::RunStop> run(corvan::TestReflectionList& reflections, corvan::TestData& data) {
    try {
      corvan::analyse_intensity_statistics(parameters_, files_, reflections, data, *statistics_, err_);
    } catch (const common::RunStop& stop) {
      return stop;
    }
    return std::nullopt;
  }

  std::vector<std::string> file_lines(const char* name) const {
    std::ifstream in(dir_ / name);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  std::filesystem::path dir_;
  corvan::FileNames files_;
  corvan::RunParameters parameters_;
  std::unique_ptr<IntensityStatistics> statistics_ = std::make_unique<IntensityStatistics>();
  std::ostringstream err_;
};

TEST_F(StatisticsStage, WellMeasuredAnisotropicCrystalIsAcceptedSilently) {
  synthetic::Crystal crystal;
  crystal.crystal_class = 3;
  crystal.params = {35.0, 8.0, 14.0, 20.0};
  auto reflections = synthetic::wilson_reflections(crystal);
  corvan::TestData data = synthetic::identity_crystal(3);
  ASSERT_FALSE(run(*reflections, data).has_value());
  EXPECT_EQ(err_.str(), "");
  EXPECT_FALSE(statistics_->isotropic);
  EXPECT_EQ(data.model.crystal_class, 3);
  for (int k = 0; k <= 3; ++k)
    EXPECT_NEAR(data.model.params[static_cast<std::size_t>(k)] / crystal.params[static_cast<std::size_t>(k)],
                1.0, 0.03)
        << k;

  // The model curve follows the observed shell means (about 70 reflections a shell, so the
  // means scatter by some 12 %), and its error band is narrow for so many reflections.
  const corvan::ShellTable& t = statistics_->shells;
  int compared = 0;
  for (int m = t.first_shell; m <= t.last_shell; ++m) {
    if (!corvan::shell_usable(t, m) || t.count(m) < 50) continue;
    EXPECT_NEAR(t.mean_intensity(m) / t.theory_intensity(m), 1.0, 0.5) << m;
    EXPECT_LT(t.theory_error(m), 0.05f) << m;
    ++compared;
  }
  EXPECT_GT(compared, 50);
  EXPECT_EQ(file_lines("wilson.mtv"), corvan::wilson_plot_lines(t));
  EXPECT_EQ(file_lines("error.mtv").size(), 376u);
}

TEST_F(StatisticsStage, UndeterminedAnisotropyFallsBackToTheIsotropicModelWithWarnings) {
  // Every reflection in the plane z = 0: the z^2 coefficient cannot be determined. The scan's
  // error is then the mean z^2 of its points, largest at phi = 90 degrees, step 91.
  synthetic::Crystal crystal;
  crystal.crystal_class = 3;
  crystal.params = {35.0, 10.0, 10.0, 10.0};
  crystal.flat_z = true;
  auto reflections = synthetic::wilson_reflections(crystal);
  corvan::TestData data = synthetic::identity_crystal(3);
  ASSERT_FALSE(run(*reflections, data).has_value());
  EXPECT_EQ(err_.str(),
            "*************** WARNING *******************\n"
            " Anisotropic B-factor can not be determined (error > 30%)\n"
            "      please collect and process additional image(s)\n"
            "      with PHI near to  91.00 degree\n" +
                kRule + "\n" +
                "*************** WARNING *******************\n"
                " Isotropic B-factor will be used for ROUGH estimations\n"
                "***********************************************\n");
  EXPECT_TRUE(statistics_->isotropic);
  EXPECT_EQ(data.model.crystal_class, 1);
  EXPECT_NEAR(data.model.params[0] / 35.0, 1.0, 0.03);
  EXPECT_NEAR(data.model.params[1] / 10.0, 1.0, 0.03);
  // The error plot holds the scan of the isotropic pass, the last one made: flat relative
  // intensity, and exactly the lines of the scan the stage keeps.
  const auto error_plot = file_lines("error.mtv");
  ASSERT_EQ(error_plot.size(), 376u);
  for (int i = 195; i < 375; ++i)
    EXPECT_EQ(error_plot[static_cast<std::size_t>(i)].substr(7), "    1.0000") << i;
  EXPECT_EQ(error_plot, corvan::error_plot_lines(corvan::kPhiSteps, statistics_->scan.rel_error,
                                                 statistics_->scan.rel_intensity));
}

TEST_F(StatisticsStage, CubicCrystalWithTooFewReflectionsFailsTwice) {
  synthetic::Crystal crystal;
  crystal.crystal_class = 1;
  crystal.params = {35.0, 10.0};
  crystal.count = 30;
  crystal.s2_high = 0.05f;
  auto reflections = synthetic::wilson_reflections(crystal);
  corvan::TestData data = synthetic::identity_crystal(1);
  const auto stop = run(*reflections, data);
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(stop->lines, std::vector<std::string>{"The determination of isotropic B-factors also failed"});
  EXPECT_EQ(stop->exit_status, 1);
  // The isotropic model's error does not change with the angle: no angle can be named.
  EXPECT_EQ(err_.str(),
            "*************** WARNING *******************\n"
            " Anisotropic B-factor can not be determined (error > 30%)\n"
            " unsufficien number of reflections\n"
            " please collect and process additional image(s)\n" +
                kRule + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "wilson.mtv"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "error.mtv"));
}

TEST_F(StatisticsStage, StopsWithTheirMessagesAndStatuses) {
  // Data below 12 A only.
  auto low = std::make_unique<corvan::TestReflectionList>();
  low->items.assign(100, {100.0f, 10.0f, 0.005f, {}});
  corvan::TestData data = synthetic::identity_crystal(3);
  auto stop = run(*low, data);
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(stop->lines, std::vector<std::string>{" N.of shells for B and scale determination < 2 !!!"});
  EXPECT_EQ(stop->exit_status, 1);
  EXPECT_EQ(stop->stream, common::Stream::standard_error);

  // A crystal class that leaves no anisotropy term makes a fit of one parameter: status 1.
  synthetic::Crystal crystal;
  crystal.crystal_class = 1;
  crystal.params = {35.0, 10.0};
  crystal.count = 2000;
  auto reflections = synthetic::wilson_reflections(crystal);
  data.model.crystal_class = 0;
  stop = run(*reflections, data);
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(stop->lines, std::vector<std::string>{"The deretmination of scale and B-factors failed.    1"});
  EXPECT_EQ(stop->exit_status, 1);
  // Neither stop came after an error scan: there is no error plot to write.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "error.mtv"));
}

TEST(FitTrusted, ALargestErrorOfExactlyPointThreePasses) {
  EXPECT_TRUE(corvan::fit_trusted(false, 0.3f));
  EXPECT_FALSE(corvan::fit_trusted(false, std::nextafter(0.3f, 1.0f)));
  EXPECT_FALSE(corvan::fit_trusted(true, 0.0f));
}

TEST(WarnRejectedFit, NamesTheStepOrSaysThereAreTooFewReflections) {
  std::ostringstream named, flat;
  corvan::warn_rejected_fit({0.45f, 0.2f, 120}, named);
  EXPECT_EQ(named.str(),
            "*************** WARNING *******************\n"
            " Anisotropic B-factor can not be determined (error > 30%)\n"
            "      please collect and process additional image(s)\n"
            "      with PHI near to 120.00 degree\n" +
                kRule + "\n");
  corvan::warn_rejected_fit({0.45f, 0.445f, 7}, flat);
  EXPECT_NE(flat.str().find(" unsufficien number of reflections\n"), std::string::npos);
  EXPECT_EQ(flat.str().find("PHI"), std::string::npos);
}

TEST(FillModelCurve, ReflectionsWithoutPositiveSigmaStayOutOfTheModelCurve) {
  auto list = std::make_unique<corvan::TestReflectionList>();
  const float s2 = corvan::standard_s2(20);
  const float sigmas[] = {1.0f, 2.0f, 0.0f, -1.0f};
  for (float sigma : sigmas) list->items.push_back({50.0f, sigma, s2, {s2, 0, 0, 0, 0, 0}});
  corvan::ShellTable table{};
  table.first_shell = 18;
  table.last_shell = 22;
  table.s2_lowest = s2;
  table.s2_upper = corvan::standard_s2(22);
  corvan::WilsonModel model{};
  model.crystal_class = 1;
  model.params = {4.0, 10.0};
  model.covariance[corvan::packed_lower(1, 1)] = 0.25;
  corvan::fill_model_curve(*list, model, true, table);
  EXPECT_EQ(table.theory_count(20), 2);
  EXPECT_FLOAT_EQ(table.theory_intensity(20),
                  corvan::standard_intensity(20) * static_cast<float>(std::exp(-10.0 * s2) / 4.0));
  EXPECT_FLOAT_EQ(table.theory_error(20), 0.5f * s2);
  EXPECT_EQ(table.theory_intensity(19), 0.0f);
}

}  // namespace
