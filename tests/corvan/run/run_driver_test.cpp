// Whole corvan runs, in-process and as the built program: banner, stages in order, stops and the plan.
#include "corvan/run/run_driver.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corvan/run/command_line.hpp"
#include "corvan/symmetry/space_group.hpp"
#include "tests/corvan/input/xfile_synthetic.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/fixtures/hostile_inputs.hpp"
#include "tools/exposure/test_exposure.hpp"

namespace {

using run_test::arguments;
using run_test::plots_into;
using run_test::reflection_line;
using run_test::run_program;
using run_test::RunResult;
using run_test::ScratchFolder;
using run_test::SyntheticXFile;

const std::string kBanner = " Program Corvan\n Version 3.0.0 //  5.01.2006\n";

const char* const kDetectorTable =
    "detector constants for corvan\n"
    "name kind diameter pixel nx ny read-time time-constant noise dark offset error format corners swap "
    "rate\n"
    "\n"
    "--------\n"
    "q4    ccd 188.0 0.0816 2304 2304 9.0 0.5 1.0 0.02 10.0 0.05 512  DC DA 0 0.0\n"
    "snc95 ccd  82.0 0.080  1024 1024 1.0 0.5 1.0 0.00 40.0 0.05 4096 DC DA 0 0.0\n"
    "end\n";

RunResult run(const std::vector<std::string>& arguments) { return run_test::run_in_process(arguments); }

const std::string kTooFewShells = " N.of shells for B and scale determination < 2 !!!\n";

TEST(CorvanRun, WrongDetectorPrintsTheBannerAndOneLine) {
  ScratchFolder folder;
  const auto table = folder.write("detector-inf.dat", kDetectorTable);
  const auto r = run(arguments(table, "pilatus", 'x', {"image", "a.x"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, " *** unknown detector type ***\n");
}

TEST(CorvanRun, MissingArgumentsGiveTheUsageAndStatusTwo) {
  auto r = run({"corvan"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), " *** argument 1 (detector table file) is missing");
  EXPECT_NE(r.err.find("  32  XML report file or none"), std::string::npos);

  ScratchFolder folder;
  const auto table = folder.write("detector-inf.dat", kDetectorTable);
  r = run(arguments(table, "q4", 'x', {"image"}));  // no x-file after the image
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), " *** argument 34 (test file) is missing");
}

TEST(CorvanRun, ValueCheckStopsBeforeAnyFileIsRead) {
  ScratchFolder folder;
  const auto table = folder.write("detector-inf.dat", kDetectorTable);
  auto a = arguments(table, "q4", 'x', {"absent-image", "absent.x"});
  a[3] = "0";
  const auto r = run(a);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, " *** unknown or negative exposure time ****\n");
}

// A generated exposure (image, x-file and detector table) in the folder: a P43212 crystal on
// a small detector, quick to make.
exposure::ExposureFiles generated_exposure(const ScratchFolder& folder) {
  exposure::ExposureRecipe recipe;
  recipe.pixels_x = recipe.pixels_y = 512;
  recipe.pixel_size_mm = 0.2;
  return exposure::write_exposure(recipe, folder.path(""), "test");
}

// Targets that make no sense end the run on the command line, before any test file is read:
// the banner, then the argument's line and the usage on standard error, status 1.
TEST(CorvanRun, SenselessTargetsStopBeforeAnyFileIsRead) {
  ScratchFolder folder;
  const auto table = folder.write("detector-inf.dat", kDetectorTable);
  // Three reports in a folder whose path alone nearly fills the 1000-character field.
  const std::string folder_path = folder.path(std::string(960, 'f')) + "/";
  const std::string reports =
      folder_path + "plan.xml," + folder_path + "plan.json," + folder_path + "plan.html";
  const struct {
    std::size_t position;
    std::string value;
    std::string first_line;
  } cases[] = {
      {5, "-1", " *** argument 5 (beam intensity, 0 = not given) must not be negative: -1"},
      {16, "0", " *** argument 16 (target I/sigma) must be at least 0.5: 0"},
      {16, "0.1", " *** argument 16 (target I/sigma) must be at least 0.5: 0.1"},
      {22, "-2", " *** argument 22 (target redundancy) must be above 0: -2"},
      {25, "95", " *** argument 25 (target completeness) must be a fraction above 0 and at most 1: 95"},
      {32, reports,
       " *** argument 32 (XML report file or none) is longer than the 1000 characters a name may have: " +
           reports.substr(0, corvan::kArgumentLength)},
  };
  for (const auto& c : cases) {
    auto a = arguments(table, "q4", 'x', {"absent-image", "absent.x"});
    a[c.position] = c.value;
    const auto r = run(a);
    EXPECT_EQ(r.status, 1) << c.value;
    EXPECT_EQ(r.out, kBanner);
    std::string usage;
    for (const auto& line : corvan::usage_synopsis()) usage += line + "\n";
    EXPECT_EQ(r.err, c.first_line + "\n" + usage);
  }
}

// A beam intensity beyond sense gives doses per image that the plan's F9.2 field cannot hold:
// the run ends before any report is printed or written, naming the wedge; a sensible intensity
// plans and prints its doses.
TEST(CorvanRun, DosesBeyondTheReportsFieldsEndTheRunBeforeAnyReport) {
  ScratchFolder folder;
  const auto generated = generated_exposure(folder);
  auto run_with_beam = [&](const char* intensity) {
    auto a = plots_into(folder, arguments(generated.detector_table, generated.raw_detector, 'x',
                                          {generated.raw_image, generated.xfile}));
    a[5] = intensity;
    return run(a);
  };
  const auto sensible = run_with_beam("100");
  EXPECT_EQ(sensible.status, 0) << sensible.err;
  const auto absurd = run_with_beam("1e26");
  EXPECT_EQ(absurd.status, 1);
  EXPECT_EQ(absurd.out, kBanner);
  EXPECT_NE(absurd.err.find(" ***wedge 1 of the plan gives a dose of "), std::string::npos) << absurd.err;
  EXPECT_NE(absurd.err.find("more than the 999999.99 its report can print\n"), std::string::npos)
      << absurd.err;
}

// A rotation start a turn or more away from 0..360 plans and prints as its equivalent within
// the turn: the same plan, to the byte, as the start given within it.
TEST(CorvanRun, ARotationStartOutsideOneTurnIsPlannedWithinIt) {
  ScratchFolder folder;
  const auto generated = generated_exposure(folder);
  auto run_from = [&](const char* start_deg) {
    auto a = plots_into(folder, arguments(generated.detector_table, generated.raw_detector, 'x',
                                          {generated.raw_image, generated.xfile}));
    a[20] = start_deg;
    a[21] = "90";  // a rotation range of the user's, which starts where argument 20 says
    return run(a);
  };
  const auto within = run_from("330");
  ASSERT_EQ(within.status, 0) << within.err;
  EXPECT_NE(within.out.find("\nPhi_start = 330.0  Phi_finish = 420.0\n"), std::string::npos) << within.out;
  for (const char* start_deg : {"-30", "690", "-390"}) {
    const auto r = run_from(start_deg);
    EXPECT_EQ(r.status, 0) << start_deg;
    EXPECT_EQ(r.out, within.out) << start_deg;
    EXPECT_EQ(r.err, within.err) << start_deg;
  }
}

TEST(CorvanRun, DenzoRunPrintsThePlanAfterTheBanner) {
  SyntheticXFile first, second;
  // Beyond 12 A, where the statistics keep them.
  first.reflections = {reflection_line(4, 5, 6, 0, 100.0, 10.0), reflection_line(5, 4, 6, 0, 400.0, 20.0)};
  first.trailer.push_back("spot radius 0.200");
  second.reflections = {reflection_line(6, 5, 4, 0, 100.0, 10.0)};
  ScratchFolder folder;
  const auto generated = generated_exposure(folder);
  const auto x1 = folder.write("1.x", first.text());
  const auto x2 = folder.write("2.x", second.text());
  const auto& table = generated.detector_table;
  const auto& detector = generated.raw_detector;

  auto r = run(plots_into(folder, arguments(table, detector, 'x', {generated.raw_image, generated.xfile})));
  EXPECT_EQ(r.status, 0) << r.err;
  // The banner, then the plan.
  EXPECT_EQ(r.out.substr(0, r.out.find(std::string(72, '-') + "\n")), kBanner);
  EXPECT_NE(r.out.find("\nLimit of resolution = "), std::string::npos);
  EXPECT_EQ(r.err, "");
  // The statistics accepted a model and wrote both plots.
  EXPECT_TRUE(std::filesystem::exists(folder.path("error.mtv")));
  EXPECT_TRUE(std::filesystem::exists(folder.path("wilson.mtv")));

  // Two more x-files add their three reflections to those of the first.
  r = run(
      plots_into(folder, arguments(table, detector, 'x', {generated.raw_image, generated.xfile, x1, x2})));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find(std::string(72, '-') + "\n")), kBanner);
}

TEST(CorvanRun, DenzoRunWithTooFewReflectionsEndsAtTheStatistics) {
  ScratchFolder folder;
  // Spots out to 9 A only: strong enough for the image analysis, one or two shells of the
  // standard curve for the statistics. At such low angles the Lorentz factor is large, so
  // ten x-file units a count keep the spots below the 16-bit ceiling and their intensity
  // scale, the Lorentz correction of a few hundredths, within the three decimals the x-file
  // gives it.
  exposure::ExposureRecipe recipe;
  recipe.pixels_x = recipe.pixels_y = 512;
  recipe.pixel_size_mm = 0.2;
  recipe.resolution_limit = 9.0;
  recipe.counts_scale = 10.0;
  const auto generated = exposure::write_exposure(recipe, folder.path(""), "low");
  const auto& table = generated.detector_table;
  const auto& detector = generated.raw_detector;
  auto r = run(plots_into(folder, arguments(table, detector, 'x', {generated.raw_image, generated.xfile})));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, kTooFewShells);

  // Type k reads no reflections at all, so it ends there too; type s reads its reflections
  // from the .sca file after the image analysis, and a .sca file that is not there ends the run
  // with its opening message before the statistics write a plot; without the .sca argument
  // the run ends on the command line.
  r = run(plots_into(folder, arguments(table, detector, 'k', {generated.raw_image, generated.xfile})));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kTooFewShells);
  const std::string absent = folder.path("absent.sca");
  r = run(
      plots_into(folder, arguments(table, detector, 's', {generated.raw_image, generated.xfile, absent})));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "  ERROR IN OPENING .sca-file\n .sca-file " + absent + "\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path("error.mtv")));
  r = run(plots_into(folder, arguments(table, detector, 's', {generated.raw_image, generated.xfile})));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), " *** argument 35 (test file) is missing");
}

TEST(CorvanRun, ImageThatDoesNotReadEndsTheRunWithTheReadersCode) {
  ScratchFolder folder;
  const auto generated = generated_exposure(folder);
  const auto& table = generated.detector_table;
  auto r = run(arguments(table, generated.raw_detector, 'x', {folder.path("absent.img"), generated.xfile}));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, " ERROR: failed to open image file\n image file " + folder.path("absent.img") + "\n");
  // The packed detector on the raw file: no packed identifier, so no size.
  r = run(arguments(table, generated.packed_detector, 'x', {generated.raw_image, generated.xfile}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), " ERROR: packed image size do not match");
  // The packed image through the packed detector is the same image.
  r = run(plots_into(
      folder, arguments(table, generated.packed_detector, 'x', {generated.packed_image, generated.xfile})));
  EXPECT_EQ(r.status, 0) << r.err;
}

// Inputs without end, inputs that are no text and folders, each given where a file is
// expected, to the built program under a memory ceiling: every one ends the run at once
// with its reader's message, a line naming the file, and the reader's status.
TEST(CorvanRun, InputsWithoutEndAndFoldersEndTheRunWithTheirReadersMessages) {
  ScratchFolder folder;
  const auto generated = generated_exposure(folder);
  const auto& table = generated.detector_table;
  std::string packed;
  {
    std::ifstream in(generated.packed_image, std::ios::binary);
    packed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto header_at = packed.find("X: 0512, Y: 0512");
  ASSERT_NE(header_at, std::string::npos);
  packed.replace(header_at, 16, "X: -512, Y: -512");
  const std::string negative = folder.write("negative.pck", packed);
  const std::string endless = folder.path("endless.x");
  fixtures::write_line_without_end(endless, 10u << 20);
  const std::string a_folder = folder.path("");
  const std::string search = std::to_string(4096 + 8 * 512 * 512);
  struct Case {
    const char* what;
    std::string table, detector, image, xfile;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"/dev/zero as the detector table", "/dev/zero", generated.raw_detector, generated.raw_image,
       generated.xfile, 1,
       "  ERROR IN OPENING - detector-inf.dat\n"
       " detector table /dev/zero, line 1: not a text file (it holds a NUL byte)\n"},
      {"/dev/zero as the x-file", table, generated.raw_detector, generated.raw_image, "/dev/zero", 1,
       "  ERROR IN OPENING .x-file \n x-file /dev/zero, line 1: not a text file (it holds a NUL byte)\n"},
      {"ten megabytes without a line end as the x-file", table, generated.raw_detector, generated.raw_image,
       endless, 1, " *** x-file " + endless + ": ends at line 1, inside its header\n"},
      {"/dev/zero as the packed image", table, generated.packed_detector, "/dev/zero", generated.xfile, 1,
       " ERROR: packed image size do not match\n"
       " image file /dev/zero: no \"CCP4 packed image\" line in its first " +
           search + " bytes\n"},
      {"negative sizes in the packed image's header", table, generated.packed_detector, negative,
       generated.xfile, 1,
       " ERROR: packed image size do not match\n image file " + negative +
           ": its header gives X: -512, Y: -512, the detector's images are X: 512, Y: 512\n"},
      {"a folder as the packed image", table, generated.packed_detector, a_folder, generated.xfile, 1,
       " ERROR: packed image size do not match\n image file " + a_folder + ": the file cannot be opened\n"},
      {"a folder as the raw image", table, generated.raw_detector, a_folder, generated.xfile, 3,
       " ERROR: failed to open image file\n image file " + a_folder + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> a = plots_into(folder, arguments(c.table, c.detector, 'x', {c.image, c.xfile}));
    a.erase(a.begin());  // the program's own name
    const auto r = fixtures::run_bounded(CORVAN_BIN, a, folder.path(""));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, kBanner) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_LT(r.max_resident_kb, fixtures::kRunMemoryCeilingMb / 4 * 1024) << c.what;
  }
}

// Every file named on the command line, given a name the file system cannot look up (a link
// to itself, a name of 300 characters): the run ends with that file's own opening message
// and a line naming it, never with an exception nothing catches.
TEST(CorvanRun, FileNamesTheSystemCannotLookUpEndTheRunNamingTheFile) {
  ScratchFolder folder;
  const auto generated = generated_exposure(folder);
  const std::string loop = folder.path("loop");
  fixtures::make_link_to_itself(loop);
  const std::string overlong = fixtures::overlong_name(folder.path(""));
  struct Case {
    int argument;  // 1 to 32, then 33 the image and 34 the x-file
    int status;
    std::string message;  // the first line; the second names the file
    std::string kind;     // how the second line names it
  };
  const Case cases[] = {
      {1, 1, "  ERROR IN OPENING - detector-inf.dat", " detector table "},
      {33, 3, " ERROR: failed to open image file", " image file "},
      {34, 1, "  ERROR IN OPENING .x-file ", " x-file "},
      {26, 1, " ERROR IN OPENING - damage-file", " damage-file "},
      {28, 1, " ERROR IN OPENING - phimax_mtv", " plot file "},
      {29, 1, " ERROR IN OPENING - complit_mtv", " plot file "},
      {30, 1, " ERROR IN OPENING - Error_prediction_Plot_mtv", " plot file "},
      {31, 1, " ERROR IN OPENING - Wilson_Plot_mtv", " plot file "},
  };
  for (const std::string& name : {loop, overlong}) {
    for (const Case& c : cases) {
      std::vector<std::string> a =
          plots_into(folder, arguments(generated.detector_table, generated.raw_detector, 'x',
                                       {generated.raw_image, generated.xfile}));
      a[static_cast<std::size_t>(c.argument)] = name;
      a.erase(a.begin());  // the program's own name
      const auto r = fixtures::run_bounded(CORVAN_BIN, a, folder.path(""));
      EXPECT_EQ(r.status, c.status) << c.argument << " " << name;
      EXPECT_EQ(r.err, c.message + "\n" + c.kind + name + "\n") << c.argument;
    }
    std::vector<std::string> a =
        plots_into(folder, arguments(generated.detector_table, generated.raw_detector, 'x',
                                     {generated.raw_image, generated.xfile}));
    a[32] = name;  // the XML report, written last
    a.erase(a.begin());
    const auto r = fixtures::run_bounded(CORVAN_BIN, a, folder.path(""));
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, " *** cannot create the XML report file " + name + "\n");
  }
}

TEST(CorvanRun, BadSpaceGroupInTheXFileStopsWithOneLine) {
  SyntheticXFile x;
  x.reflections = {reflection_line(1, 2, 3, 0, 100.0, 10.0)};
  x.trailer[4] = "space group p99";
  x.trailer.push_back("spot radius 0.200");
  ScratchFolder folder;
  const auto table = folder.write("detector-inf.dat", kDetectorTable);
  const auto r = run(arguments(table, "q4", 'x', {"image", folder.write("a.x", x.text())}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_NE(r.err.find("space group \"P99\" is not in the CCP4 symmetry data file"), std::string::npos)
      << r.err;
}

// Under the sanitizers the leak checker watches the stop of an unknown space group too: the
// run ends with its one line and its status, no leak report after it.
TEST(CorvanProgram, AnUnknownSpaceGroupStopsWithoutALeak) {
  SyntheticXFile x;
  x.reflections = {reflection_line(1, 2, 3, 0, 100.0, 10.0)};
  x.trailer[4] = "space group q99";
  x.trailer.push_back("spot radius 0.200");
  ScratchFolder folder;
  const auto table = folder.write("detector-inf.dat", kDetectorTable);
  const auto r = run_program(arguments(table, "q4", 'x', {"image", folder.write("a.x", x.text())}),
                             "env ASAN_OPTIONS=detect_leaks=1", folder);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, " *** space group \"q99\" is not in the CCP4 symmetry data file " +
                       corvan::symmetry_data_file() + "\n");
}

// Type m reads the MOSFLM files in place of an image: one that is not there ends the run with
// the opening message, and without an intensity file the run ends on the command line.
TEST(CorvanRun, MosflmFilesThatAreNotThereEndTheRun) {
  ScratchFolder folder;
  const auto table = folder.write("detector-inf.dat", kDetectorTable);
  const std::string absent = folder.path("a.par");
  auto r = run(arguments(table, "q4", 'm', {absent, folder.path("a.bkg"), folder.path("a.int")}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "  ERROR IN OPENING - MOSFLM-BACKGROUND.dat\n MOSFLM file " + absent + "\n");
  r = run(arguments(table, "q4", 'm', {absent, folder.path("a.bkg")}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), " *** argument 35 (test file) is missing");
}

TEST(CorvanRun, DetectorConstantsBecomePerImageAfterTheInputStage) {
  corvan::DetectorConstants detector{};
  detector.read_offset_per_read = 5.0f;
  detector.read_time_per_read = 1.5f;
  detector.pixel_size = 0.1f;
  const corvan::ExperimentRecord experiment = corvan::experiment_per_image(detector, 2, 115897.0f);
  EXPECT_EQ(experiment.read_offset_per_image, 10.0f);
  EXPECT_EQ(experiment.read_time_per_image, 3.0f);
  // The per-read values and the other constants stay as the table gives them.
  EXPECT_EQ(experiment.read_offset_per_read, 5.0f);
  EXPECT_EQ(experiment.read_time_per_read, 1.5f);
  EXPECT_EQ(experiment.pixel_size, 0.1f);
  EXPECT_EQ(experiment.overload_level, 115897.0f);
}

TEST(CorvanRun, RealSnaseOscillationFiles) {
  const std::filesystem::path dir = std::filesystem::path(REAL_DATA_DIR) / "snase-denzo" / "osc";
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
    if (entry.path().extension() == ".x") files.push_back(entry.path().string());
  if (files.empty()) GTEST_SKIP() << "real SNase x-files not found under " REAL_DATA_DIR;
  std::sort(files.begin(), files.end());
  // The image of these files (it holds frame 2, a still; the x-file integrated frame 1).
  const std::string image = (std::filesystem::path(REAL_DATA_DIR) / "snase-images" / "snc002.tif").string();
  if (!std::filesystem::exists(image)) GTEST_SKIP() << "real SNase image not found under " REAL_DATA_DIR;
  files.insert(files.begin(), image);
  ScratchFolder folder;
  const auto table = folder.write("detector-inf.dat", kDetectorTable);
  const auto r = run(plots_into(folder, arguments(table, "snc95", 'x', files)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Plan of data collection"), std::string::npos) << r.out;
  // The files carry no spot size: one warning from the header pass; the image holds another
  // exposure than the first x-file integrated: the correspondence warning, two lines.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  EXPECT_NE(r.err.find("no spot size"), std::string::npos);
  EXPECT_NE(r.err.find("Please check a correspondence between .x-file and image-file"), std::string::npos);
  // The statistics accepted the anisotropic model and wrote both plots.
  EXPECT_TRUE(std::filesystem::exists(folder.path("error.mtv")));
  EXPECT_TRUE(std::filesystem::exists(folder.path("wilson.mtv")));
}

// Type s on the SNase image and first x-file, with the reflections SCALEPACK merged from all
// the oscillation images.
TEST(CorvanRun, RealSnaseScalepackFilePlans) {
  const std::filesystem::path real(REAL_DATA_DIR);
  const std::string image = (real / "snase-images" / "snc002.tif").string();
  const std::string xfile = (real / "snase-denzo" / "osc" / "snc001.x").string();
  const std::string sca = (real / "snase-scalepack" / "snc.hkl").string();
  for (const auto& file : {image, xfile, sca})
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "real SNase files not found under " REAL_DATA_DIR;
  ScratchFolder folder;
  const auto table = folder.write("detector-inf.dat", kDetectorTable);
  auto a = plots_into(folder, arguments(table, "snc95", 's', {image, xfile, sca}));
  a[32] = folder.path("plan.xml");
  const auto r = run(a);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Plan of data collection"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(folder.path("plan.xml")));
  EXPECT_TRUE(std::filesystem::exists(folder.path("wilson.mtv")));
}

// The header tools print their values after a blank, and their output is handed to corvan as
// it stands: corvan ... "$(hdrtime img)" "$(hdrreads img)" ...
TEST(CorvanRun, TheHeaderToolsOutputIsTakenAsItStands) {
  ScratchFolder folder;
  exposure::ExposureRecipe recipe;
  recipe.pixels_x = recipe.pixels_y = 512;
  recipe.pixel_size_mm = 0.2;
  recipe.exposure_time = 30.0;
  recipe.read_count = 2;
  recipe.scale = 0.05 / 15.0;
  const auto generated = exposure::write_exposure(recipe, folder.path(""), "test");
  const auto tool_output = [&](const char* tool) {
    const std::string out = folder.path("tool.txt");
    EXPECT_EQ(std::system((std::string(tool) + " " + generated.raw_image + " > " + out).c_str()), 0);
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    std::string value = text.str();
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  };
  const std::string reads = tool_output(HDRREADS_BIN);
  ASSERT_EQ(reads, " 2");
  auto a = plots_into(folder, arguments(generated.detector_table, generated.raw_detector, 'x',
                                        {generated.raw_image, generated.xfile}));
  a[3] = tool_output(HDRTIME_BIN);
  a[4] = reads;
  const auto r = run(a);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Plan of data collection"), std::string::npos);
}

TEST(CorvanProgram, TheLibraryNeverWritesIntoTheReport) {
  SyntheticXFile x;
  x.reflections = {reflection_line(1, 2, 3, 0, 100.0, 10.0)};
  x.trailer.push_back("spot radius 0.200");
  ScratchFolder folder;
  const auto generated = generated_exposure(folder);
  const auto table = folder.write("q4-detector-inf.dat", kDetectorTable);
  const auto good = folder.write("good.x", x.text());
  x.trailer[4] = "space group p99";
  const auto bad = folder.write("bad.x", x.text());
  // With CLIBD the library announces the data file it opens on standard output.
  const std::string clibd =
      "env -u SYMINFO CLIBD=" +
      std::filesystem::path(corvan::installed_symmetry_data_file()).parent_path().string();
  for (const std::string& environment : {std::string("env -u SYMINFO -u CLIBD"), clibd}) {
    auto r = run_program(plots_into(folder, arguments(generated.detector_table, generated.raw_detector, 'x',
                                                      {generated.raw_image, generated.xfile})),
                         environment, folder);
    EXPECT_EQ(r.status, 0) << environment << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find(std::string(72, '-') + "\n")), kBanner) << environment;
    r = run_program(arguments(table, "q4", 'x', {"image", bad}), environment, folder);
    EXPECT_EQ(r.status, 1) << environment;
    EXPECT_EQ(r.out, kBanner) << environment;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << environment << r.err;
  }
  // A data file that is not there: one line naming it.
  const auto r = run_program(arguments(table, "q4", 'x', {"image", good}),
                             "env SYMINFO=/nonexistent/syminfo.lib", folder);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, " *** cannot read the CCP4 symmetry data file /nonexistent/syminfo.lib\n");
}

}  // namespace
