// The whole plan stage on a synthetic orthorhombic crystal: the steps in their order, the
// summary of the chosen plan, the user's plan and a damage file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/run_stop.hpp"
#include "corvan/output/text_report.hpp"
#include "corvan/plan/plan_driver.hpp"
#include "tests/fixtures/plan_scenario.hpp"

namespace {

using namespace corvan;
using corvan::testing::plan_scenario;
using corvan::testing::PlanScenario;

class PlanCollectionTest : public ::testing::Test {
 protected:
  // s is built by scenario(), which reads folder_, so folder_ must stay declared before s; members
  // are initialised in declaration order, and swapping the two fields would hand plan_scenario an
  // empty path.
  PlanCollectionTest()
      : folder_(std::filesystem::path(::testing::TempDir()) / "corvan_plan_driver"), s(scenario()) {}

  // Makes sure the temporary folder exists before plan_scenario gets it; tests call this again to
  // start from a fresh scenario.
  PlanScenario scenario() {
    std::filesystem::create_directories(folder_);
    return plan_scenario(folder_);
  }

  // The damage table is read first, on the s2 grid from the run parameters, because
  // plan_collection takes it as input; warnings from both steps accumulate in err, and the report
  // text goes to out.
  void run() {
    const DamageTable damage =
        read_damage_table(s.file_names.damage_file, s.parameters.s2_min, s.parameters.s2_step, err);
    plan_collection(s.targets, s.experiment, s.test_data, SpaceGroupSymmetry(s.test_data.space_group.view()),
                    s.parameters, s.limits, s.options, s.file_names, damage, *plan, err);
    write_text_report(s.targets, s.experiment, s.test_data, s.parameters, s.limits, s.options, s.file_names,
                      *plan, out);
  }

  std::filesystem::path folder_;
  PlanScenario s;
  // Tests that run twice reset this with *plan = PlanResult{} so the second run starts empty; err
  // is not reset, so exact err checks count the output of both runs.
  std::unique_ptr<PlanResult> plan = std::make_unique<PlanResult>();
  std::ostringstream out, err;
};

TEST_F(PlanCollectionTest, OptimisesThePlanAndPrintsItsSummary) {
  run();
  const PlanResult& p = *plan;
  ASSERT_GT(p.wedges.candidates.candidate_count, 0);
  ASSERT_GE(p.final_plan.chosen_shell, 1);
  ASSERT_LE(p.final_plan.chosen_shell, p.wedges.candidates.candidate_count);
  // The chosen shell is 1-based: the asserts above keep it within 1..candidate_count before it is
  // used with the call-style accessors.
  const int k = p.final_plan.chosen_shell;
  const int sectors = p.sectors.sector_count;
  EXPECT_LE(p.final_plan.plan_total_time, s.limits.max_total_time);
  // The wedges run without gaps from the start of the range past its end.
  EXPECT_EQ(p.final_plan.plan_start(1), p.rotation.phi_start);
  // Each wedge must start exactly where the previous one ended.
  for (int i = 2; i <= sectors; ++i) EXPECT_EQ(p.final_plan.plan_start(i), p.final_plan.plan_end(i - 1));
  EXPECT_GE(p.final_plan.plan_end(sectors), p.rotation.phi_end);
  // The chosen shell is collected to about the target I/sigma (widths are rounded afterwards).
  EXPECT_GT(p.prediction.shells.i_over_sigma(k), 0.8f * s.targets.target_isigma);
  EXPECT_LT(p.prediction.shells.i_over_sigma(k), 1.5f * s.targets.target_isigma);
  EXPECT_GT(p.prediction.shells.i_over_sigma(1), p.prediction.shells.i_over_sigma(k));
  EXPECT_GT(p.resolution.resolution_limit, 0.0f);
  EXPECT_GT(p.prediction.distance_px, 0.0f);
  EXPECT_EQ(err.str(), "");
  const std::string text = out.str();
  // rfind at position 0 returns 0 only if the report begins with a line of 72 dashes.
  EXPECT_EQ(text.rfind(std::string(72, '-') + "\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n               Plan of data collection  \n"), std::string::npos);
  EXPECT_NE(text.find("\n N|phi_strt|n.of.img|width| exposure|distans|overlap|\n"), std::string::npos);
}

TEST_F(PlanCollectionTest, ATighterTimeBuysALowerResolution) {
  run();
  const int free_shell = plan->final_plan.chosen_shell;
  const float free_time = plan->final_plan.plan_total_time;
  // A shell above 1 is needed so that a lower shell exists for the tighter run to fall back to.
  ASSERT_GT(free_shell, 1);
  *plan = PlanResult{};
  s = scenario();
  // Half the time the unconstrained plan needed, so the same plan cannot fit again.
  s.limits.max_total_time = free_time * 0.5f;
  run();
  EXPECT_LT(plan->final_plan.chosen_shell, free_shell);
  EXPECT_LE(plan->final_plan.plan_total_time, free_time * 0.5f);
}

TEST_F(PlanCollectionTest, TheUsersOwnPlanIsEvaluatedWithItsWarnings) {
  s.targets.given_width = 1.0f;
  s.targets.given_exposure = 0.25f;  // 4 degrees/s against a maximum of 2, below 0.5 s
  s.targets.requested_resolution = 2.5f;
  run();
  // Both warnings are expected, in this order, as the only error output.
  EXPECT_EQ(err.str(),
            " ***given exposure time cannot be shorter than  0.5\n ***Rotation speed is too fast \n");
  EXPECT_EQ(plan->final_plan.plan_width(1), 1.0f);
  EXPECT_EQ(plan->final_plan.plan_exposure(1), 0.25f);
  ASSERT_GT(plan->final_plan.chosen_shell, 0);
  // The chosen shell must not reach finer than the requested 2.5 A.
  EXPECT_GE(plan->grid.shell_d(plan->final_plan.chosen_shell), 2.5f);
}

TEST_F(PlanCollectionTest, ADamagedCrystalGetsNoFinerPlan) {
  run();
  const int undamaged = plan->wedges.candidates.candidate_count;
  const std::filesystem::path damage = folder_ / "damage.dat";
  // The header declares three rows but only two follow, which triggers the single warning checked
  // below.
  std::ofstream(damage) << "3 2\n4.0 0.0005 0.0\n2.0 0.002 0.0\n";
  s = scenario();
  s.file_names.damage_file.assign(damage.string());
  *plan = PlanResult{};
  run();
  // Damage must cut the number of candidate shells without removing all of them.
  EXPECT_LT(plan->wedges.candidates.candidate_count, undamaged);
  EXPECT_GT(plan->wedges.candidates.candidate_count, 0);
  // The file promised three rows and held two: said once, the run goes on.
  EXPECT_EQ(err.str(),
            " damage-file " + damage.string() + ": 3 rows declared, 2 found; the rows found are used\n");
}

TEST_F(PlanCollectionTest, NoTimeForAnyDataEndsTheRun) {
  // One second is too short for any shell, so plan_collection throws RunStop instead of returning.
  s.limits.max_total_time = 1.0f;
  try {
    run();
    // Reached only if run() returns normally.
    FAIL() << "the plan was made";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.lines, std::vector<std::string>{" ***any data cannot be measured for the given time! "});
    EXPECT_EQ(stop.exit_status, 1);
  }
}

}  // namespace
