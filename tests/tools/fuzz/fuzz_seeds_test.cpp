// The seeds both fuzzers start from: every seed of every reader is a whole, valid run, so that
// what a mutation reaches is a step away from a plan (or a meridant search), not from a refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/scratch_folder.hpp"
#include "tools/fuzz/fuzz_targets.hpp"

namespace {

namespace fs = std::filesystem;

// Runs one seed as the fuzzers do: its files in a folder of their own, the input in the
// reader's file (or in place of its argument or keywords), the program's library in-process.
struct SeedRun {
  fuzz::RunOutput output;
  fs::path folder;
};

SeedRun run_seed(const fuzz::Target& target, const fuzz::Seed& seed, const fixtures::ScratchFolder& scratch,
                 const std::string& name) {
  SeedRun run;
  run.folder = scratch.path(name);
  fs::create_directories(run.folder);
  for (const auto& [file, text] : seed.files) scratch.write(name + "/" + file, text);
  if (!target.input_file.empty()) scratch.write(name + "/" + target.input_file, seed.input);
  const fs::path start = fs::current_path();
  fs::current_path(run.folder);
  run.output = fuzz::run_input(target, seed, seed.input);
  fs::current_path(start);
  return run;
}

// A reader and whether its last seed is planned whole: the second MOSFLM seed (the monoclinic
// crystal) and the second DIALS seed (a table of 60 reflections, small so that the mutations
// reach its columns' headers) hold too few strong reflections for the isotropic B-factor fit, so
// their runs stop after every input has been read, at the statistics.
struct SeedCase {
  const char* reader;
  bool last_seed_planned;
};

void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.reader; }

class EverySeed : public ::testing::TestWithParam<SeedCase> {};

// corvan's seeds print a plan (its wedge table), meridant's the end of a whole run; the
// reader's input is the seed's own file, argument or keyword text.
TEST_P(EverySeed, IsAWholeValidRun) {
  const fuzz::Target* target = fuzz::find_target(GetParam().reader);
  ASSERT_NE(target, nullptr);
  fixtures::ScratchFolder scratch;
  const auto seeds = fuzz::make_seeds(*target, scratch.path("generated"));
  ASSERT_GE(seeds.size(), 2u);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    SCOPED_TRACE("seed " + std::to_string(i + 1));
    ASSERT_FALSE(seeds[i].input.empty());
    const SeedRun run = run_seed(*target, seeds[i], scratch, "run-" + std::to_string(i + 1));
    const std::string printed = run.output.out + run.output.err;
    if (i + 1 == seeds.size() && !GetParam().last_seed_planned) {
      EXPECT_NE(printed.find("The determination of isotropic B-factors also failed"), std::string::npos)
          << printed;
      continue;
    }
    EXPECT_EQ(run.output.status, 0) << printed;
    if (target->program == fuzz::Program::corvan)
      EXPECT_NE(run.output.out.find("|phi_strt|n.of.img|width|"), std::string::npos) << printed;
    else
      EXPECT_EQ(run.output.out.find("STOP"), std::string::npos) << printed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachReader, EverySeed,
    ::testing::Values(SeedCase{"detector-table", true}, SeedCase{"xfile", true}, SeedCase{"raw-image", true},
                      SeedCase{"packed-image", true}, SeedCase{"cbf-image", true},
                      SeedCase{"hdf5-master", true}, SeedCase{"hdf5-data", true},
                      SeedCase{"damage-table", true}, SeedCase{"sca", true}, SeedCase{"mosflm", false},
                      SeedCase{"mosflm-bkg", false}, SeedCase{"mosflm-int", false},
                      SeedCase{"dials-experiment", false}, SeedCase{"dials-table", false},
                      SeedCase{"arguments", true}, SeedCase{"report-names", true}, SeedCase{"keywords", true},
                      SeedCase{"meridant-xfile", true}, SeedCase{"already-measured", true}),
    [](const auto& info) {
      std::string name = info.param.reader;
      std::erase(name, '-');
      return name;
    });

// The report-names seeds name several reports in argument 32; each name's file is written.
TEST(ReportNamesSeeds, WriteEveryReportTheirArgumentNames) {
  const fuzz::Target* target = fuzz::find_target("report-names");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->argument, 32);
  fixtures::ScratchFolder scratch;
  const auto seeds = fuzz::make_seeds(*target, scratch.path("generated"));
  const SeedRun run = run_seed(*target, seeds[0], scratch, "run");
  ASSERT_EQ(seeds[0].input, "plan.xml,plan.json,plan.html");
  for (const char* report : {"plan.xml", "plan.json", "plan.html"})
    EXPECT_TRUE(fs::is_regular_file(run.folder / report)) << report;
  const auto arguments = fuzz::arguments_of(*target, seeds[0], "other.json");
  ASSERT_EQ(arguments.size(), seeds[0].arguments.size());
  EXPECT_EQ(arguments[31], "other.json");
}

// A run whose input names output files starts from a fresh folder; one that only reads a file
// of the folder does not need to.
TEST(FuzzTargets, TheInputsThatNameOutputsAreTheCommandLineAndTheKeywords) {
  for (const auto& [name, names_outputs] :
       std::vector<std::pair<const char*, bool>>{{"arguments", true},
                                                 {"report-names", true},
                                                 {"keywords", true},
                                                 {"xfile", false},
                                                 {"cbf-image", false},
                                                 {"already-measured", false},
                                                 {"header", false}}) {
    const fuzz::Target* target = fuzz::find_target(name);
    ASSERT_NE(target, nullptr) << name;
    EXPECT_EQ(fuzz::input_names_outputs(*target), names_outputs) << name;
  }
}

}  // namespace
