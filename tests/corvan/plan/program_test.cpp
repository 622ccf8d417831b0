// The built corvan on a generated exposure: the plan stage to its summary, a damage file, and
// the plan stage's own ends of the run with their messages and statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/hostile_inputs.hpp"
#include "tools/exposure/test_exposure.hpp"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class PlanProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("corvan_plan_program_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    exposure::ExposureRecipe recipe;
    recipe.cell = {60.0, 70.0, 80.0, 90.0, 90.0, 90.0};
    recipe.space_group = "P212121";
    recipe.pixels_x = recipe.pixels_y = 768;
    recipe.beam_x_mm = recipe.beam_y_mm = 38.4;
    recipe.distance_mm = 80.0;
    recipe.exposure_time = 10.0;
    files_ = exposure::write_exposure(recipe, folder_.string(), "ortho");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Arguments 1 to 32: a time-minimal plan to the data's edge within an hour, then the files.
  std::vector<std::string> arguments() const {
    const auto in = [&](const char* name) { return (folder_ / name).string(); };
    return {files_.detector_table,
            files_.raw_detector,
            "10",
            "1",
            "0",
            "0.5",
            "2",
            "3600",
            "0",
            "0",
            "t",
            "x",
            "0.1",
            "mean",
            "n",
            "3",
            "0",
            "0",
            "0",
            "0",
            "0",
            "1",  // target redundancy: every measured reflection is measured once at least
            "0",
            "0",
            "0.95",
            "none",
            "spare",
            in("phimax.mtv"),
            in("complit.mtv"),
            in("error.mtv"),
            in("wilson.mtv"),
            "none",
            files_.raw_image,
            files_.xfile};
  }

  Outcome run(const std::vector<std::string>& a) const {
    std::string command = CORVAN_BIN;
    for (const std::string& word : a) command += " '" + word + "'";
    const fs::path out = folder_ / "stdout", err = folder_ / "stderr";
    command += " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::stringstream so, se;
    so << std::ifstream(out).rdbuf();
    se << std::ifstream(err).rdbuf();
    o.out = so.str();
    o.err = se.str();
    return o;
  }

  fs::path folder_;
  exposure::ExposureFiles files_;
};

// Argument n (1..32) sits at index n - 1.
void set(std::vector<std::string>& a, int n, const std::string& value) {
  a[static_cast<std::size_t>(n - 1)] = value;
}

TEST_F(PlanProgramTest, PlansFromTheTestExposureAndPrintsTheSummary) {
  const Outcome o = run(arguments());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("\n               Plan of data collection  \n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\n N|phi_strt|n.of.img|width| exposure|distans|overlap|\n"), std::string::npos);
}

TEST_F(PlanProgramTest, ADamageFileThatHoldsFewerRowsThanItSaysIsUsedWithAWarning) {
  const fs::path damage = folder_ / "damage.dat";
  std::ofstream(damage) << "3 2\n4.0 0.0001 0.0\n2.0 0.0004 0.0\n";
  std::vector<std::string> a = arguments();
  set(a, 26, damage.string());
  const Outcome o = run(a);
  ASSERT_EQ(o.status, 0) << o.err;
  // Read once, for the optimisation and the prediction alike.
  EXPECT_EQ(o.err, " damage-file " + damage.string() + ": 3 rows declared, 2 found; the rows found are used\n");
}

TEST_F(PlanProgramTest, TheStopsOfThePlanStage) {
  struct Case {
    int argument;
    std::string value;
    std::string err;
  };
  const Case cases[] = {
      {8, "0.001", " ***any data cannot be measured for the given time! \n"},
      {26, (fs::path(::testing::TempDir()) / "no-such-damage.dat").string(),
       " ERROR IN OPENING - damage-file\n damage-file " +
           (fs::path(::testing::TempDir()) / "no-such-damage.dat").string() + "\n"},
      {23, "0.5", " ***error in one of the given data collection parameter \n"},  // a width without exposure
  };
  for (const Case& c : cases) {
    std::vector<std::string> a = arguments();
    set(a, c.argument, c.value);
    const Outcome o = run(a);
    EXPECT_EQ(o.status, 1) << c.value;
    EXPECT_EQ(o.err, c.err) << c.value;
    EXPECT_EQ(o.out.find("Plan of data collection"), std::string::npos);
  }
}

// A user's plan beyond what the minimal width allows or the report can print ends the run after
// the plan is made and before any of it is printed: the banner alone on standard output, one
// line on standard error, status 1 and no XML report for the beamline to read.
TEST_F(PlanProgramTest, AUsersPlanBeyondTheLimitsIsRefusedBeforeItIsPrinted) {
  struct Case {
    std::vector<std::pair<int, std::string>> arguments;
    std::string err;
  };
  // Images out to 2.5 A over half a turn from 0 degrees, 0.5 s each unless a case says otherwise.
  const std::vector<std::pair<int, std::string>> users_plan = {
      {19, "2.5"}, {20, "0"}, {21, "180"}, {24, "0.5"}};
  const Case cases[] = {
      {{{23, "0.05"}},  // minimal width 0.1
       " ***given oscillation width 0.05 cannot be narrower than the minimal width 0.1 (argument 13)\n"},
      {{{13, "0"}, {23, "1e-5"}},
       " ***wedge 1 of the plan needs 18000000 images, more than the 9999 its report can print\n"},
      {{{13, "0.01"}, {23, "0.01"}},
       " ***wedge 1 of the plan needs 18000 images, more than the 9999 its report can print\n"},
      {{{23, "0.5"}, {24, "3000"}},  // 360 images
       " ***the plan's total exposure time 1080000.0 s is more than the 999999.9 s its report can print\n"},
  };
  const fs::path xml = folder_ / "plan.xml";
  for (const Case& c : cases) {
    std::vector<std::string> a = arguments();
    set(a, 32, xml.string());
    for (const auto& [n, value] : users_plan) set(a, n, value);
    for (const auto& [n, value] : c.arguments) set(a, n, value);
    const Outcome o = run(a);
    EXPECT_EQ(o.status, 1) << c.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, " Program Corvan\n Version 3.0.0 //  5.01.2006\n") << c.err;
    EXPECT_FALSE(fs::exists(xml)) << c.err;
  }
  // The same plan with 0.5 degree images is made and reported.
  std::vector<std::string> a = arguments();
  set(a, 32, xml.string());
  for (const auto& [n, value] : users_plan) set(a, n, value);
  set(a, 23, "0.5");
  const Outcome o = run(a);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\n 1    0.00    360    0.50       0.50"), std::string::npos) << o.out;
  EXPECT_TRUE(fs::exists(xml));
}

// Damage-file names the file system cannot look up, and damage files that are no text or
// have no line end. The file is read after the statistics stage has written its plots; each
// case ends the run there with the damage file's message naming it, status 1, and no plan
// (a throwing look-up once aborted the run here with status 134).
TEST_F(PlanProgramTest, DamageFilesThatCannotBeReadEndTheRunNamingThem) {
  const std::string loop = (folder_ / "loop.dat").string();
  fixtures::make_link_to_itself(loop);
  const std::string overlong = fixtures::overlong_name(folder_.string());
  const std::string endless = (folder_ / "endless.dat").string();
  fixtures::write_line_without_end(endless, 10u << 20, '3');
  struct Case {
    std::string damage;
    std::string err;
  };
  const Case cases[] = {
      {loop, " ERROR IN OPENING - damage-file\n damage-file " + loop + "\n"},
      {overlong, " ERROR IN OPENING - damage-file\n damage-file " + overlong + "\n"},
      {"/dev/zero",
       " ERROR IN reading damage-file\n"
       " damage-file /dev/zero line 1: not a text file (it holds a NUL byte)\n"},
      {endless, " ERROR IN reading damage contens \n damage-file " + endless +
                    " line 1: the row count and the column count are expected\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> a = arguments();
    set(a, 26, c.damage);
    fs::remove(folder_ / "wilson.mtv");
    const fixtures::BoundedRun r = fixtures::run_bounded(CORVAN_BIN, a, folder_.string());
    EXPECT_EQ(r.status, 1) << c.damage;
    EXPECT_EQ(r.err, c.err) << c.damage;
    EXPECT_EQ(r.out.find("Plan of data collection"), std::string::npos) << c.damage;
    EXPECT_TRUE(fs::exists(folder_ / "wilson.mtv")) << c.damage;
    EXPECT_LT(r.max_resident_kb, fixtures::kRunMemoryCeilingMb / 4 * 1024) << c.damage;
  }
}

}  // namespace
