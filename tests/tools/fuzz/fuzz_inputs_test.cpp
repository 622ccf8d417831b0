// The mutation driver: a short run per reader, and the inputs it keeps when a run crashes, hangs or
// makes a sanitizer report.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/fixtures/file_text.hpp"
#include "tests/fixtures/scratch_folder.hpp"

namespace {

using fixtures::file_contents;

namespace fs = std::filesystem;

const std::string kDriver = std::string(TOOLS_DIR) + "/fuzz_inputs";
constexpr int kFindingStatus = 1;

struct DriverRun {
  int status = -1;
  std::string out;
};

DriverRun run_driver(const std::string& arguments) {
  DriverRun run;
  FILE* pipe = popen((kDriver + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int wait_status = pclose(pipe);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

// The inputs kept in the findings folder (logs and odd outputs aside).
std::vector<fs::path> kept_inputs(const std::string& folder) {
  std::vector<fs::path> inputs;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    if (entry.path().extension() == ".input") inputs.push_back(entry.path());
  return inputs;
}

class ShortRun : public ::testing::TestWithParam<const char*> {};

// Every reader runs its seeds and then mutated inputs for two CPU seconds. A finding is a
// fault of a reader, not of the driver: what the test asks is that the run ends, says what it
// ran, and that its status and its findings folder agree.
TEST_P(ShortRun, RunsTheReaderAndKeepsWhatItReports) {
  fixtures::ScratchFolder scratch;
  const std::string findings = scratch.path("findings");
  const DriverRun run = run_driver(std::string(GetParam()) + " --seconds 2 --seed 3 --findings " + findings);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m,
                                std::regex("fuzz_inputs: " + std::string(GetParam()) +
                                           ": ([0-9]+) inputs in [0-9]+ CPU s .* ([0-9]+) inputs kept in ")))
      << run.out;
  EXPECT_GE(std::stoi(m[1]), 1);
  const auto inputs = kept_inputs(findings);
  EXPECT_EQ(std::stoul(m[2]), inputs.size()) << run.out;
  EXPECT_EQ(run.status, inputs.empty() ? 0 : kFindingStatus) << run.out;
  for (const auto& input : inputs) EXPECT_TRUE(fs::exists(fs::path(input).replace_extension(".log")));
}

INSTANTIATE_TEST_SUITE_P(EachReader, ShortRun,
                         ::testing::Values("detector-table", "xfile", "raw-image", "packed-image",
                                           "cbf-image", "hdf5-master", "hdf5-data", "damage-table", "sca",
                                           "mosflm", "mosflm-bkg", "mosflm-int", "dials-experiment",
                                           "dials-table", "xds-geometry", "xds-reflections", "arguments",
                                           "report-names", "keywords", "meridant-xfile", "meridant-xparm",
                                           "already-measured", "header", "self-check"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

struct ReplayCase {
  const char* name;
  const char* input;
  bool finding;
  const char* symptom;  // in the log of the kept input
};

void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

// The driver's own check reader does what its input says: an input that makes a run fail is
// kept with its symptom, and the driver's status says so.
class Replay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(Replay, KeepsTheInputOfAFailingRunWithItsSymptom) {
  const ReplayCase& c = GetParam();
  fixtures::ScratchFolder scratch;
  const std::string input = scratch.write("case.txt", c.input);
  const std::string findings = scratch.path("findings");
  const DriverRun run = run_driver("self-check --time-limit 1 --findings " + findings + " --replay " + input);
  const auto inputs = kept_inputs(findings);
  if (!c.finding) {
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(inputs.empty());
    return;
  }
  EXPECT_EQ(run.status, kFindingStatus) << run.out;
  ASSERT_EQ(inputs.size(), 1u) << run.out;
  EXPECT_EQ(file_contents(inputs[0]), c.input);
  const std::string log = file_contents(fs::path(inputs[0]).replace_extension(".log"));
  EXPECT_NE(log.find(std::string("symptom: ") + c.symptom), std::string::npos) << log;
  EXPECT_NE(run.out.find(std::string("finding: self-check input 1: ") + c.symptom), std::string::npos)
      << run.out;
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

INSTANTIATE_TEST_SUITE_P(
    SelfCheck, Replay,
    ::testing::Values(ReplayCase{"Harmless", "a harmless input\n", false, ""},
                      ReplayCase{"UncaughtException", "throw\n", true,
                                 "crash: signal Aborted (terminate called after throwing"},
                      ReplayCase{"EndlessLoop", "hang\n", true, "hang: ran over 1 CPU seconds"},
                      // Only the address sanitizer sees one byte read past the end of a block.
                      ReplayCase{"ReadPastTheEnd", "overflow\n", kAddressSanitizer,
                                 "sanitizer: SUMMARY: AddressSanitizer: heap-buffer-overflow"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FuzzInputs, AReplayFromASeedTheReaderDoesNotHaveIsRefused) {
  fixtures::ScratchFolder scratch;
  const std::string input = scratch.write("case.txt", "throw\n");
  const DriverRun run = run_driver("self-check --findings " + scratch.path("findings") + " --replay " +
                                   input + " --from-seed 2");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("fuzz_inputs: self-check has 1 seed inputs"), std::string::npos) << run.out;
  EXPECT_TRUE(kept_inputs(scratch.path("findings")).empty());
}

TEST(FuzzInputs, AnUnknownReaderGetsTheUsageAndTheReaders) {
  const DriverRun run = run_driver("no-such-reader");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("usage: fuzz_inputs READER"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("    packed-image    corvan's CCP4 packed image"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("    mosflm-int      corvan's MOSFLM intensity file"), std::string::npos) << run.out;
}

}  // namespace
