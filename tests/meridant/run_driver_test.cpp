// Whole meridant runs on generated x-files: the order of the run's steps and its two passes.
#include "meridant/input/run_driver.hpp"

#include <gtest/gtest.h>

#include "run_helpers.hpp"
#include "xfile_fixture.hpp"

namespace {

using meridant_test::ScratchDir;
using meridant_test::GeneratedXFile;

TEST(MeridantRun, StepsOfOnePassComeInTheirOrder) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(GeneratedXFile{}));
  const auto r = meridant_test::run_meridant_on("XFILE " + x + "\nSPACE GROUP P212121\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0], meridant_test::kStartBanner);
  int at = 0;
  for (const char* step : {"Start of reading parameter file", "End of reading parameter file",
                           "End of list of parameters extracted from the denzo x-file.", "open_psfile",
                           "start_orientation", "Initial crystal setting for phi=    0.00.",
                           "Space group                      : P212121", "Laue group                       : mmm"}) {
    const int next = r.find(step, at);
    EXPECT_GT(next, at) << step;
    // A missing step gives -1 and fails the check above. The old position is then kept, so the
    // later steps are still checked in order.
    at = next > 0 ? next : at;
  }
  // The default generated x-file rebuilds its matrix without this warning.
  EXPECT_FALSE(r.has("WARNING: Problems with reconstructing the denzo matrix."));
  EXPECT_EQ(r.last(), meridant_test::kEndBanner);
}

TEST(MeridantRun, ASecondXFileRunsASecondPass) {
  ScratchDir dir;
  // The second x-file differs from the first only in its oscillation range, 90 degrees on, so the
  // second pass reports its setting for phi 90.
  GeneratedXFile second;
  second.osc_start = 90.0;
  second.osc_end = 91.0;
  const std::string a = dir.write("a.x", meridant_test::xfile_text(GeneratedXFile{}));
  const std::string b = dir.write("b.x", meridant_test::xfile_text(second));
  const auto r = meridant_test::run_meridant_on("XFILE " + a + "\nX2FILE " + b + "\nSPACE GROUP 19\n");
  // The offsets from the heading check the two-sweep block line by line: a blank line before it,
  // then the note, a blank line, and the reading of the second file.
  const int two = r.find("TWO-SWEEP OPTION");
  ASSERT_GT(two, 0);
  EXPECT_EQ(r.lines[static_cast<size_t>(two - 1)], "");
  EXPECT_EQ(r.lines[static_cast<size_t>(two + 1)], "now calculating strategy for 2nd crystal orientation");
  EXPECT_EQ(r.lines[static_cast<size_t>(two + 2)], "");
  EXPECT_EQ(r.lines[static_cast<size_t>(two + 3)], "Start reading x-file " + b);
  EXPECT_GT(r.find("Initial crystal setting for phi=   90.00.", two), two);
  EXPECT_EQ(r.last(), meridant_test::kEndBanner);
}

}  // namespace
