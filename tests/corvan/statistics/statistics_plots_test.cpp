// Plot files of the statistics stage, line for line.
#include "corvan/statistics/statistics_plots.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/run_stop.hpp"

namespace {

using corvan::ShellTable;

// Builds a 180-step plot with two values that test rounding and overflow, then checks the whole
// file. It has 5 header lines, 5 lines opening curve 1, 180 error points, 5 lines opening curve 2,
// 180 intensity points and one end line, 376 lines in all.
TEST(ErrorPlot, HeaderCurvesAndPointsAsPlotmtvReadsThem) {
  std::array<float, 180> error{}, intensity{};
  error.fill(0.1f);
  intensity.fill(1.0f);
  error[0] = 0.123456f;
  error[179] = 12345.6f;  // too wide for F10.5
  intensity[90] = 0.98766f;
  const auto lines = corvan::error_plot_lines(180, error, intensity);
  ASSERT_EQ(lines.size(), 5u + 5u + 180u + 5u + 180u + 1u);
  const std::vector<std::string> head = {"$ DATA=CURVE2D",
                                         "% toplabel  = 'Relative Error and Intensity Plot'",
                                         "%xmin = 0",
                                         "% xlabel = ' PHI '",
                                         "% ylabel = 'Rel. Error'",
                                         "# Curve 1",
                                         "% linetype   = 11",
                                         "% linewidth  = 3",
                                         "% linecolor  = 4",
                                         "% linelabel  = 'Rel.Error'"};
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]);
  // Each point prints phi to one decimal and the error to five decimals, so 0.123456 becomes
  // 0.12346.
  EXPECT_EQ(lines[10], "  0.0     0.12346");
  EXPECT_EQ(lines[11], "  1.0     0.10000");
  EXPECT_EQ(lines[189], "179.0  **********");
  const std::vector<std::string> second = {"# Curve 2", "% linetype   = 11", "% linewidth  = 2",
                                           "% linecolor  = 5", "% linelabel  = 'Rel.Intensity'"};
  // Curve 2 starts right after the last error point, at index 10 + 180 = 190, and its points start
  // five lines later at 195.
  for (std::size_t i = 0; i < second.size(); ++i) EXPECT_EQ(lines[190 + i], second[i]);
  EXPECT_EQ(lines[195], "  0.0      1.0000");
  EXPECT_EQ(lines[195 + 90], " 90.0      0.9877");
  EXPECT_EQ(lines.back(), "$ END");
}

// Four shells, 3 to 6, each with one case the Wilson plot must handle differently.
ShellTable wilson_table() {
  ShellTable t{};
  t.first_shell = 3;
  t.last_shell = 6;
  for (int m = 3; m <= 6; ++m) {
    t.count(m) = 10;
    t.mean_intensity(m) = 1000.0f * static_cast<float>(m);
    t.theory_intensity(m) = 900.0f * static_cast<float>(m);
    t.theory_error(m) = 0.1f;
  }
  // Shell 3 has no model value, so it is left off the three model curves but still appears on the
  // experiment curve.
  t.theory_intensity(3) = 0.0f;  // no reflection with positive sigma
  // The bands are theory times (1 ± 3 × error). For shell 4 that gives 3600 × (1 − 1.2) = −720,
  // which prints as 0.00, and 3600 × 2.2 = 7920.
  t.theory_error(4) = 0.4f;      // the low band would go below zero
  // An empty shell still gets model points, here 4500 with bands 3150 and 5850, but no experiment
  // point.
  t.count(5) = 0;                // empty shell
  // An excluded shell, here also holding a negative mean, also keeps its model points and loses
  // its experiment point.
  t.excluded(6) = corvan::kExcludedShell;
  t.count(6) = 2;
  t.mean_intensity(6) = -5.0f;
  return t;
}

TEST(WilsonPlot, ModelCurvesSkipUnmodelledShellsAndExperimentOnlyUsableOnes) {
  // Shell x values print to three decimals. The experiment curve keeps only shells 3 and 4, the
  // only ones with data that are not excluded.
  const auto lines = corvan::wilson_plot_lines(wilson_table());
  // s2 of shells 4, 5, 6: 0.0213, 0.0254, 0.0295.
  const std::vector<std::string> expected = {"$ DATA=CURVE2D",
                                             "% toplabel  = 'Wilson Plot'",
                                             "%xmin = 0",
                                             "% xlabel = '1/ Resolution**2'",
                                             "% ylabel = Intensity",
                                             "# Curve 1",
                                             "% linetype   = 11",
                                             "% linewidth  = 3",
                                             "% linecolor  = 3",
                                             "% linelabel  = 'Theory'",
                                             "0.021     3600.00",
                                             "0.025     4500.00",
                                             "0.030     5400.00",
                                             "# Curve 2",
                                             "% linetype   = 5",
                                             "% linewidth  = 2",
                                             "% linecolor  = 3",
                                             "% linelabel  = 'Pred.low erros'",
                                             "0.021        0.00",
                                             "0.025     3150.00",
                                             "0.030     3780.00",
                                             "# Curve 3",
                                             "% linetype   = 5",
                                             "% linewidth  = 2",
                                             "% linecolor  = 3",
                                             "% linelabel  = 'Pred.high erros'",
                                             "0.021     7920.00",
                                             "0.025     5850.00",
                                             "0.030     7020.00",
                                             "# Curve 4",
                                             "% linelabel  = 'Experiment'",
                                             "% linetype   = 5",
                                             "% linewidth  = 2",
                                             "% linecolor  = 4",
                                             "% markertype = 10",
                                             "% markercolor= 4",
                                             "0.017     3000.00",
                                             "0.021     4000.00"};
  EXPECT_EQ(lines, expected);
}

// Returns the file's lines without their newlines, or an empty list if the file cannot be opened.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Checks that writing truncates an old file, and that open or close failures raise RunStop with
// the message lines, exit status 1 and standard error.
TEST(PlotFiles, WrittenOverAnyOldFileAndFailuresEndTheRun) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("statistics_plots_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "wilson.mtv";
  {
    std::ofstream(path) << "old content that is longer than the new one\n" << std::string(5000, 'x') << '\n';
  }
  const ShellTable table = wilson_table();
  corvan::write_wilson_plot(path.string(), table);
  EXPECT_EQ(read_lines(path), corvan::wilson_plot_lines(table));

  try {
    // The parent folder does not exist, so opening the file fails.
    corvan::write_wilson_plot((dir / "missing" / "wilson.mtv").string(), table);
    ADD_FAILURE() << "no stop";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.lines,
              (std::vector<std::string>{" ERROR IN OPENING - Wilson_Plot_mtv",
                                        " plot file " + (dir / "missing" / "wilson.mtv").string()}));
    EXPECT_EQ(stop.exit_status, 1);
    EXPECT_EQ(stop.stream, common::Stream::standard_error);
  }
  std::array<float, 180> zeros{};
  try {
    // An empty name fails to open and is reported as "(no name given)".
    corvan::write_error_plot(180, zeros, zeros, "");
    ADD_FAILURE() << "no stop";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.lines, (std::vector<std::string>{" ERROR IN OPENING - Error_prediction_Plot_mtv",
                                                    " plot file (no name given)"}));
  }
  std::filesystem::remove_all(dir);

  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to make a write fail";
  try {
    // Opening /dev/full succeeds. The failure comes only when the file is closed, and the message
    // starts with the error number.
    corvan::write_error_plot(180, zeros, zeros, "/dev/full");
    ADD_FAILURE() << "no stop";
  } catch (const common::RunStop& stop) {
    // The full device refuses the data when the file is closed: ENOSPC.
    EXPECT_EQ(stop.lines,
              (std::vector<std::string>{" 28 ERROR IN clousing - mtv-file", " plot file /dev/full"}));
    EXPECT_EQ(stop.exit_status, 1);
  }
}

}  // namespace
