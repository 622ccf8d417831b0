// Whole meridant runs on generated x-files: the order of the run's steps and its two passes.
#include "meridant/run/run_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/meridant/run_helpers.hpp"
#include "tests/meridant/xfile_fixture.hpp"

namespace {

using meridant_test::GeneratedXFile;
using meridant_test::ScratchDir;

using meridant_test::quick_crystal;

TEST(MeridantRun, StepsOfOnePassComeInTheirOrder) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  const auto r = meridant_test::run_meridant_on("XFILE " + x + "\nSPACE GROUP P212121\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0], meridant_test::kStartBanner);
  int at = 0;
  for (const char* step :
       {"Start of reading parameter file", "End of reading parameter file",
        "End of list of parameters extracted from the denzo x-file.", "open_psfile", "start_orientation",
        "Initial crystal setting for phi=    0.00.", "Space group                      : P212121",
        "Laue group                       : mmm"}) {
    const int next = r.find(step, at);
    EXPECT_GT(next, at) << step;
    at = next > 0 ? next : at;
  }
  EXPECT_FALSE(r.has("WARNING: Problems with reconstructing the denzo matrix."));
  EXPECT_EQ(r.last(), meridant_test::kEndBanner);
}

// The x-files of two sweeps of the quick crystal, the second 90 degrees on.
std::pair<std::string, std::string> two_sweeps(ScratchDir& dir) {
  GeneratedXFile second = quick_crystal();
  second.osc_start = 90.0;
  second.osc_end = 91.0;
  return {dir.write("a.x", meridant_test::xfile_text(quick_crystal())),
          dir.write("b.x", meridant_test::xfile_text(second))};
}

TEST(MeridantRun, ASecondXFileRunsASecondPass) {
  ScratchDir dir;
  const auto [a, b] = two_sweeps(dir);
  const auto r = meridant_test::run_meridant_on("XFILE " + a + "\nX2FILE " + b + "\nSPACE GROUP 19\n");
  const int two = r.find("TWO-SWEEP OPTION");
  ASSERT_GT(two, 0);
  EXPECT_EQ(r.lines[static_cast<size_t>(two - 1)], "");
  EXPECT_EQ(r.lines[static_cast<size_t>(two + 1)], "now calculating strategy for 2nd crystal orientation");
  EXPECT_EQ(r.lines[static_cast<size_t>(two + 2)], "");
  EXPECT_EQ(r.lines[static_cast<size_t>(two + 3)], "Start reading x-file " + b);
  EXPECT_GT(r.find("Initial crystal setting for phi=   90.00.", two), two);
  EXPECT_EQ(r.last(), meridant_test::kEndBanner);
}

// RESOLUTION 0 4 is refused where it is read, and the run goes on with the x-file's limits: the
// same reflections as without the command, and no word against the x-file.
TEST(MeridantRun, ANonPositiveResolutionLimitIsIgnoredForTheXFiles) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  const std::string keywords = "XFILE " + x + "\nSPACE GROUP 19\nCOMPLETENESS 90\n";
  const auto plain = meridant_test::run_meridant_on(keywords);
  const auto zero = meridant_test::run_meridant_on(keywords + "RESOLUTION 0 4\n");
  const int warning =
      zero.find("WARNING: The RESOLUTION limits should be positive. Command RESOLUTION ignored.");
  ASSERT_GT(warning, 0);
  EXPECT_EQ(zero.lines[static_cast<size_t>(warning + 1)], "End of reading parameter file");
  EXPECT_FALSE(zero.has("The RESOLUTION LIMITS are overruled by the main input"));
  EXPECT_EQ(zero.count_containing("ERROR"), 0);
  // Apart from the warning, the run is the run without the command.
  std::vector<std::string> without_warning = zero.lines;
  without_warning.erase(without_warning.begin() + warning);
  EXPECT_EQ(without_warning, plain.lines);
}

// ALIGN comes after the passes and leaves them as they were: the run with it is the run without
// it up to the ALIGN file, then the ALIGN step.
TEST(MeridantRun, AlignComesAfterThePassesAndChangesNothingBefore) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  const std::string keywords = "XFILE " + x + "\nSPACE GROUP 19\nCOMPLETENESS 90\n";
  const auto plain = meridant_test::run_meridant_on(keywords);
  const auto more = meridant_test::run_meridant_on(keywords + "ALIGN UVW\nUVW 1 0 0\n");
  EXPECT_EQ(more.count_containing("is not carried out"), 0);
  const int end = more.find("End of reading parameter file");
  const int align = more.find("Open ps-file 0_meridant.ps");
  ASSERT_GT(end, 0);
  ASSERT_GT(align, end);
  EXPECT_EQ(more.lines[static_cast<size_t>(align + 1)], "ALIGN");
  EXPECT_EQ(std::vector<std::string>(more.lines.begin() + end, more.lines.begin() + align),
            std::vector<std::string>(plain.lines.begin() + plain.find("End of reading parameter file"),
                                     plain.lines.end() - 1));
}

// A scalepack file that cannot be opened stops the run when the pass comes to read it.
TEST(MeridantRun, AnAlreadyMeasuredFileThatCannotBeOpenedStopsTheRun) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  for (const std::string& name : {std::string("none.sca"), dir.path().string()}) {
    const auto r =
        meridant_test::run_meridant_on("XFILE " + x + "\nSPACE GROUP 19\nALREADY MEASURED " + name + "\n");
    const int at = r.find("ERROR: The scalepack file " + name + " can not be opened.");
    ASSERT_GT(at, 0) << name;
    EXPECT_EQ(r.lines[static_cast<size_t>(at - 1)], "File opened for reading: " + name);
    EXPECT_EQ(r.lines[static_cast<size_t>(at + 1)], "PROGRAM STOPS");
    EXPECT_EQ(r.last(), meridant_test::kEndBanner);
    EXPECT_EQ(r.status, 0);
  }
}

// The lines of a file, or none when it is missing.
std::vector<std::string> lines_of(const std::string& name) {
  std::vector<std::string> lines;
  std::ifstream in(name);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

int count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// A run that stops leaves the PostScript file of its pass whole: every page drawn before the
// stop, then the closing restore. A stop before any page leaves the header and restore: a
// PostScript file without pages, as a run whose targets a full turn cannot reach leaves too.
TEST(MeridantRun, AStoppedRunLeavesItsPostScriptFileClosed) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  const auto unopened =
      meridant_test::run_meridant_on("XFILE " + x + "\nSPACE GROUP 19\nALREADY MEASURED none.sca\n");
  ASSERT_TRUE(unopened.has("ERROR: The scalepack file none.sca can not be opened."));
  EXPECT_EQ(unopened.status, 0);
  const auto header_only = lines_of("1_meridant.ps");
  ASSERT_FALSE(header_only.empty());
  EXPECT_EQ(header_only.front(), "%!PS-Adobe-2.0");
  EXPECT_EQ(header_only.back(), "restore");
  EXPECT_EQ(count_of(header_only, "save"), 1);
  EXPECT_EQ(count_of(header_only, "showpage"), 0);

  // A first sweep of 40 % known: the 90 % target is searched and drawn, the 30 % target is met
  // by what is known and stops the run after its page without solutions.
  meridant_test::run_meridant_on("XFILE " + x +
                                 "\nSPACE GROUP 19\nCOMPLETENESS 50\nSIMUL COMPL 40 sim.sca\n");
  ASSERT_TRUE(std::filesystem::exists("sim.sca"));
  const auto stopped =
      meridant_test::run_meridant_on("XFILE " + x +
                                     "\nSPACE GROUP 19\nCOMPLETENESS 90 30 20\nALREADY MEASURED "
                                     "sim.sca\nPSFILE stop.ps\n");
  const int any = stopped.find("Any starting spindle can be chosen. ");
  ASSERT_GT(any, 0);
  EXPECT_EQ(stopped.count_containing("Shortest oscillation range possible:"), 1);
  EXPECT_EQ(stopped.status, 0);
  const auto pages = lines_of("1_stop.ps");
  EXPECT_EQ(count_of(pages, "%%Page:  1  1"), 1);
  EXPECT_EQ(count_of(pages, "%%Page:  2  2"), 1);
  EXPECT_EQ(count_of(pages, "%%Page:  3  3"), 0);
  EXPECT_EQ(count_of(pages, "showpage"), 2);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages[pages.size() - 2], "showpage");
  EXPECT_EQ(pages.back(), "restore");
}

// Refused SIMUL commands leave SIMUL off: no simulated file is written, and the run is the run
// without the command apart from its warning and echo.
TEST(MeridantRun, ARefusedSimulCommandWritesNoFile) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  for (const char* line :
       {"SIMUL NFRAME 0.4 sim.sca", "SIMUL NFRAME 1e30 sim.sca", "SIMUL COMPL 1e30 sim.sca"}) {
    const auto r =
        meridant_test::run_meridant_on("XFILE " + x + "\nSPACE GROUP 19\nCOMPLETENESS 90\n" + line + "\n");
    EXPECT_FALSE(std::filesystem::exists("sim.sca")) << line;
    EXPECT_EQ(r.count_containing("Writing simulations to file"), 0) << line;
    EXPECT_EQ(r.count_containing("Command SIMUL ignored."), 1) << line;
    EXPECT_EQ(r.count_containing("without rotation"), 0) << line;
    EXPECT_EQ(r.last(), meridant_test::kEndBanner) << line;
  }
}

// Each pass draws its pages into its own file, named by the pass digit and the PSFILE name,
// which the run names between "open_psfile" and "start_orientation".
TEST(MeridantRun, EachPassWritesItsPostScriptFile) {
  ScratchDir dir;
  const auto [a, b] = two_sweeps(dir);
  const auto r = meridant_test::run_meridant_on("XFILE " + a + "\nX2FILE " + b +
                                                "\nSPACE GROUP 19\nCOMPLETENESS 90\nPSFILE strategy.ps\n");
  for (const char* name : {"1_strategy.ps", "2_strategy.ps"}) {
    const int at = r.find(std::string("Open ps-file ") + name);
    ASSERT_GT(at, 0) << name;
    EXPECT_EQ(r.lines[static_cast<size_t>(at - 1)], "open_psfile");
    EXPECT_EQ(r.lines[static_cast<size_t>(at + 1)], "start_orientation");
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists("1_meridant.ps"));
}

// The LEAPFROG searches follow the completeness searches, each with its page after theirs.
TEST(MeridantRun, LeapfrogCommandsAreSearchedAfterTheTargets) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  const auto r = meridant_test::run_meridant_on(
      "XFILE " + x + "\nSPACE GROUP 19\nCOMPLETENESS 90\nLEAPFROG 30 5 95\nLEAPFROG 1 1 95\n");
  const int target = r.find("Shortest oscillation range possible:");
  const int leapfrog = r.find("LEAPFROG", target);
  ASSERT_GT(target, 0);
  ASSERT_GT(leapfrog, target);
  EXPECT_EQ(r.lines[static_cast<size_t>(leapfrog + 1)],
            "Data collected by measuring in steps of 30.00 degrees and skipping  5.00 degrees.");
  EXPECT_EQ(r.count_containing("  Total range skipped     : "), 1);
  EXPECT_EQ(r.count_containing("WARNING: LEAPFROG sweep  1.00 and step  1.00 can not be used"), 1);
  std::ifstream ps("1_meridant.ps");
  std::string text((std::istreambuf_iterator<char>(ps)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("%%Pages:   3"), std::string::npos);
  EXPECT_NE(text.find("%%Page:  2  2"), std::string::npos);
  EXPECT_NE(text.find("(LEAPFROG sweep 30.00 step  5.00)"), std::string::npos);
  EXPECT_EQ(text.find("%%Page:  3  3"), std::string::npos);  // the refused command draws no page
  EXPECT_EQ(r.last(), meridant_test::kEndBanner);
}

TEST(MeridantRun, TurboShrinksTheCellAndTheMatrixCheckThenWarns) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  const auto plain = meridant_test::run_meridant_on("XFILE " + x + "\nSPACE GROUP 19\nCOMPLETENESS 90\n");
  const auto turbo =
      meridant_test::run_meridant_on("XFILE " + x + "\nSPACE GROUP 19\nCOMPLETENESS 90\nTURBO 8\n");
  EXPECT_FALSE(plain.has("WARNING: Problems with reconstructing the denzo matrix."));
  EXPECT_TRUE(turbo.has("TURBO option used."));
  EXPECT_TRUE(turbo.has("WARNING: Problems with reconstructing the denzo matrix."));
  // A cell of an eighth of the volume holds an eighth of the reflections.
  auto simulated = [](const meridant_test::RunResult& r) {
    for (const auto& l : r.lines)
      if (l.rfind("Done. Number of hkl-s simulated within the resolution limits: ", 0) == 0)
        return std::stod(l.substr(63));
    return 0.0;
  };
  EXPECT_NEAR(simulated(turbo) * 8.0 / simulated(plain), 1.0, 0.05);
  EXPECT_EQ(turbo.last(), meridant_test::kEndBanner);
}

// The SNase exposure: P41, cell 48.46 48.46 63.39, data 100 to 2.2 A.
TEST(MeridantRun, TheRealExposureGivesTheReflectionCountOfItsCellAndAFullRun) {
  const std::filesystem::path file =
      std::filesystem::path(REAL_DATA_DIR) / "snase-denzo" / "osc" / "snc001.x";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "real DENZO x-file not found: " << file;
  const auto r = meridant_test::run_meridant_on("XFILE " + file.string() + "\nSPACE GROUP P41\n");
  // Lattice points in the shell between 1/100 and 1/2.2 1/A: its volume times the cell volume.
  const double cell_volume = 48.458 * 48.458 * 63.389;
  const double expected =
      4.0 / 3.0 * 3.14159265358979 * (1.0 / std::pow(2.2, 3) - 1.0 / std::pow(100.0, 3)) * cell_volume;
  double simulated = 0.0, unique = 0.0, observable = 0.0;
  for (const auto& l : r.lines) {
    if (l.rfind("Done. Number of hkl-s simulated within the resolution limits: ", 0) == 0)
      simulated = std::stod(l.substr(63));
    if (l.rfind("Total number of unique reflections:     ", 0) == 0) unique = std::stod(l.substr(40));
    if (l.rfind("Number of unique reflections obervable: ", 0) == 0) observable = std::stod(l.substr(40));
  }
  EXPECT_NEAR(simulated / expected, 1.0, 0.005);
  // 4/m with Friedel mates merged: eight reflections to a unique one, a little more on its mirror planes and
  // axes.
  EXPECT_GT(unique, simulated / 8.0);
  EXPECT_LT(unique, simulated / 8.0 * 1.05);
  // c* lies 4.6 degrees from the spindle: only the reflections near it stay in the blind region.
  EXPECT_GT(observable / unique, 0.99);
  EXPECT_TRUE(r.has(
      "WARNING: the desired completeness ( 100.0%) can not be obtained in a full 360 degree rotation."));
  EXPECT_EQ(r.count_containing("Shortest oscillation range possible:"), 5);
  double previous = 1000.0;
  for (const auto& l : r.lines)
    if (l.rfind("  Total oscillation range : ", 0) == 0) {
      const double range = std::stod(l.substr(28));
      EXPECT_LE(range, previous);  // targets 99, 98, ... 95 percent
      EXPECT_LT(range, 90.0);      // the fourfold axis lies close to the spindle
      previous = range;
    }
  EXPECT_EQ(r.last(), meridant_test::kEndBanner);
}

}  // namespace
