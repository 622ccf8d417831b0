// The plan driver on a synthetic crystal: the steps run in order and hand their results on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/run_stop.hpp"
#include "corvan/coverage/completeness.hpp"
#include "corvan/plan/plan_driver.hpp"
#include "corvan/plan/rotation_range.hpp"
#include "corvan/plan/sectors.hpp"
#include "tests/fixtures/plan_scenario.hpp"
#include "tests/fixtures/test_crystal.hpp"

namespace {

using namespace corvan;
using namespace corvan::testing;
namespace fs = std::filesystem;

// If the file is missing or empty, getline fails and leaves line empty, so the result is an empty
// string rather than an error.
std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

struct DriverFixture : ::testing::Test {
  // The process id in the name keeps test processes running at the same time from sharing or
  // deleting each other's folder.
  fs::path dir = fs::temp_directory_path() / ("corvan_plan_" + std::to_string(::getpid()));
  CollectionTargets targets;
  ExperimentRecord experiment = detector();
  TestData crystal_data = crystal("P212121", {45.0f, 52.0f, 61.0f, 90.0f, 90.0f, 90.0f}, 0.3f);
  // The 2.2 given here is the spacing the test expects the grid's last shell to reach.
  RunParameters parameters = beamline(2.2f);
  CollectionLimits limits;
  RunOptions options;
  FileNames files;
  std::unique_ptr<PlanResult> plan = std::make_unique<PlanResult>();
  // Filled by plan_collection and kept after it, so tests can recount coverage over any range
  // without repeating the plan.
  std::unique_ptr<CoverageTables> tables = std::make_unique<CoverageTables>();
  std::ostringstream out, err;

  void SetUp() override {
    fs::create_directories(dir);
    // The steps after the sectors plan exposures: they need the crystal's intensities.
    add_plan_physics(experiment, parameters, crystal_data, limits);
    // Both plot files are written into dir, which TearDown removes together with everything in it.
    files.phimax_plot.assign((dir / "phimax.mtv").string());
    files.complit_plot.assign((dir / "complit.mtv").string());
    // Both are set to the name "none".
    files.xml_report.assign("none");
    files.damage_file.assign("none");
    targets.target_completeness = 0.95f;
    targets.target_redundancy = 2.0f;
    targets.target_isigma = 3.0f;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs with an empty DamageTable instead of reading a damage file.
  void run() {
    plan_collection(targets, experiment, crystal_data, SpaceGroupSymmetry(crystal_data.space_group.view()),
                    parameters, limits, options, files, DamageTable{}, *plan, *tables, err);
  }
};

TEST_F(DriverFixture, StepsFillTheShellGridRangeCoverageAndSectors) {
  run();
  EXPECT_EQ(plan->grid.s2_min, parameters.s2_min);
  EXPECT_EQ(plan->grid.s2_max, parameters.s2_max);
  EXPECT_EQ(plan->grid.s2_step, parameters.s2_step);
  EXPECT_NEAR(plan->grid.shell_d[kShells - 1], 2.2f, 1e-4f);
  // Checking the first line shows that each plot file was both created and started with its
  // header.
  EXPECT_EQ(first_line(dir / "phimax.mtv"), "$ DATA=CURVE2D");
  EXPECT_EQ(first_line(dir / "complit.mtv"), "$ DATA=CURVE2D");

  const float range = plan->rotation.phi_end - plan->rotation.phi_start;
  EXPECT_GT(range, 0.0f);
  EXPECT_LE(range, 360.0f);
  EXPECT_GT(plan->coverage.achievable_fraction, 0.9f);
  EXPECT_LE(plan->coverage.achievable_fraction, 1.0f);
  // Completeness is in percent, while the target of 0.95 is a fraction; it is scaled by what the
  // geometry allows, with one percent of slack.
  EXPECT_GE(plan->rotation.completeness, 95.0f * plan->coverage.achievable_fraction - 1.0f);
  // The redundancy target may be missed only when the range has already grown to the full 360
  // degrees.
  EXPECT_TRUE(plan->rotation.redundancy >= 2.0f - 0.05f || range == 360.0f);

  // The coverage tables stay for later counts, and the plan's figures come from them.
  ObservationCounters counters;
  const CoverageCount again =
      count_coverage(*tables, plan->rotation.phi_start, plan->rotation.phi_end, counters);
  // Exact equality holds because the plan's figures were counted from these same tables.
  EXPECT_EQ(again.completeness, plan->rotation.completeness);
  EXPECT_EQ(again.redundancy, plan->rotation.redundancy);

  EXPECT_EQ(plan->sectors.sector_count, count_sectors(plan->rotation.phi_start, plan->rotation.phi_end));
  for (int k = 0; k < kShells; ++k) {
    ASSERT_TRUE(std::isfinite(plan->rotation.shell_completeness[k]));
    ASSERT_TRUE(std::isfinite(plan->rotation.shell_redundancy[k]));
    ASSERT_TRUE(std::isfinite(plan->rotation.gain_acentric[k]));
    ASSERT_TRUE(std::isfinite(plan->rotation.gain_centric[k]));
    ASSERT_TRUE(std::isfinite(plan->grid.edge_distance[k]));
    for (int i = 0; i < plan->sectors.sector_count; ++i) {
      ASSERT_TRUE(std::isfinite(plan->sectors.width_limit[k][i]));
      // No sector's width limit may exceed 3 degrees in any shell.
      EXPECT_LE(plan->sectors.width_limit[k][i], 3.0f);
    }
  }
}

TEST_F(DriverFixture, AGivenRotationRangeReplacesTheOneFound) {
  targets.rotation_start = -30.0f;
  targets.rotation_range = 90.0f;
  targets.target_redundancy = 1.0f;
  run();
  EXPECT_EQ(plan->rotation.phi_start, -30.0f);
  EXPECT_EQ(plan->rotation.phi_end, 60.0f);
  // A 90 degree range split into 18 sectors gives 5 degrees per sector.
  EXPECT_EQ(plan->sectors.sector_count, 18);
  ObservationCounters counters;
  // -30 to 60 counts the degrees 331..360 and 1..60.
  const CoverageCount wrapped = count_coverage(*tables, 330.0f, 420.0f, counters);
  EXPECT_EQ(plan->rotation.completeness, wrapped.completeness);
}

// The second call reuses the tables, err and files of the first run; a zero range must make it
// ignore the given start of 100 and keep the range found by the coverage search.
TEST_F(DriverFixture, ARangeOfZeroKeepsTheRangeOfTheCoverage) {
  run();
  const float start = plan->rotation.phi_start, end = plan->rotation.phi_end;
  auto again = std::make_unique<PlanResult>();
  targets.rotation_start = 100.0f;
  targets.rotation_range = 0.0f;
  plan_collection(targets, experiment, crystal_data, SpaceGroupSymmetry(crystal_data.space_group.view()),
                  parameters, limits, options, files, DamageTable{}, *again, *tables, err);
  EXPECT_EQ(again->rotation.phi_start, start);
  EXPECT_EQ(again->rotation.phi_end, end);
}

TEST_F(DriverFixture, TheWidthTableComesFirstSoItsPlotFileStopsTheRunFirst) {
  // The folder in this path is never created, so opening the width-table plot must fail.
  files.phimax_plot.assign((dir / "no-such-folder" / "phimax.mtv").string());
  try {
    run();
    FAIL() << "no stop";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.lines.at(0), " ERROR IN OPENING - phimax_mtv");
    EXPECT_EQ(stop.exit_status, 1);
  }
  // complit.mtv is absent because the run stopped at the width table before the completeness plot
  // was written.
  EXPECT_FALSE(fs::exists(dir / "complit.mtv"));
}

}  // namespace
