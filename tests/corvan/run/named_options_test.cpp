// Named options: each named run prints, writes and ends as the positional run it stands for;
// refused options name themselves; values not typed come from the image header and the table.
#include "corvan/run/named_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/detector_frames.hpp"
#include "corvan/run/run_driver.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/fixtures/file_text.hpp"
#include "tools/exposure/test_exposure.hpp"
#include "tools/exposure/xds_files.hpp"

namespace {

namespace fs = std::filesystem;
using run_test::RunResult;
using run_test::ScratchFolder;

// The README example's crystal on a quarter of its pixels, 0.2 mm each: 30 s read twice.
exposure::ExposureRecipe small_example() {
  exposure::ExposureRecipe recipe;
  recipe.scale = 0.05 / 15.0;
  // The exposure is 30 s read twice, the same values that positions() puts at arguments 3 and 4
  // and that the typed options pass as --test-exposure and --reads.
  recipe.exposure_time = 30.0;
  recipe.read_count = 2;
  recipe.pixels_x = recipe.pixels_y = 512;
  // 512 pixels of 0.2 mm each give a square detector face 102.4 mm wide.
  recipe.pixel_size_mm = 0.2;
  return recipe;
}

// One generated exposure for every test of the file.
class NamedOptions : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the exposure files, the XDS files and damage.dat
  // are written a single time into one shared folder and every TEST_F reads the same files.
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder;
    files_ =
        new exposure::ExposureFiles(exposure::write_exposure(small_example(), folder_->path(""), "crystal"));
    // The XDS files come from an exposure made with the same recipe and the name "crystal.img",
    // and they are written into the same shared folder as the other files.
    xds_ = new exposure::XdsFiles(exposure::write_xds_files(
        small_example(), exposure::make_exposure(small_example(), "crystal.img"), folder_->path("")));
    // A damage table whose first line is "3 2", followed by three rows. The dose-minimising pair
    // passes its path both as --damage and as positional argument 26.
    folder_->write("damage.dat", "3 2\n 10.0 0.0005 0.0\n  3.0 0.0010 0.000001\n  1.5 0.0030 0.000004\n");
  }
  // Deletes in reverse order of creation, so the folder goes last, after the objects that name
  // files inside it.
  static void TearDownTestSuite() {
    delete xds_;
    delete files_;
    delete folder_;
  }
  static const exposure::ExposureFiles& files() { return *files_; }
  static const exposure::XdsFiles& xds() { return *xds_; }
  // Path of a file in the shared folder, for files like damage.dat that must outlive any one
  // test's own scratch folder.
  static std::string shared(const std::string& name) { return folder_->path(name); }

 private:
  // These pointers are null before SetUpTestSuite and deleted by TearDownTestSuite. The accessors
  // dereference them without a check, so they may be used only inside the suite's tests.
  static ScratchFolder* folder_;
  static exposure::ExposureFiles* files_;
  static exposure::XdsFiles* xds_;
};
// Each static member needs one definition outside the class, and each stays null until
// SetUpTestSuite runs.
ScratchFolder* NamedOptions::folder_ = nullptr;
exposure::ExposureFiles* NamedOptions::files_ = nullptr;
exposure::XdsFiles* NamedOptions::xds_ = nullptr;

// Every file of a run's folder, by its path inside it, with its bytes.
std::map<std::string, std::string> written_files(const fs::path& folder) {
  // std::map keeps the paths sorted, so two runs compare equal with EXPECT_EQ whatever order the
  // directory iterator yields.
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      found[fs::relative(entry.path(), folder).string()] = fixtures::file_contents(entry.path());
  return found;
}

// What one run leaves behind: its status and both printed streams, and every file in its folder
// after it ends.
struct FolderRun {
  RunResult printed;
  std::map<std::string, std::string> files;
};

// The built program in a folder of its own (with a plots folder in it), from the program name on.
FolderRun run_in(const ScratchFolder& scratch, const std::string& name, std::vector<std::string> arguments) {
  const fs::path folder = scratch.path(name);
  // Each run gets its own subfolder, named by the caller, inside the scratch folder. The plots
  // subfolder is made beforehand for the pair that names "--plots plots" and plot files under
  // "plots/".
  fs::create_directories(folder / "plots");
  // The program name fills argv[0], so callers pass the arguments from the first option on.
  arguments.insert(arguments.begin(), "corvan");
  FolderRun run;
  // The shell prefix changes into the run's folder before starting the program, so relative output
  // names such as "plan.json" or "phimax.mtv" are resolved inside that folder.
  run.printed = run_test::run_program(arguments, "cd '" + folder.string() + "' &&", scratch);
  // The folder is read only after the run returns, so every file the program wrote is in the map.
  run.files = written_files(folder);
  return run;
}

// Arguments 1 to 32 of the example's form with some positions changed, then the test files.
std::vector<std::string> positions(const std::string& table, const std::string& detector,
                                   const std::map<int, std::string>& changed,
                                   const std::vector<std::string>& tests) {
  // Index 0 holds argument 1, so this vector carries 32 values. It starts with the table and
  // detector, then 30.0000 s and 2 reads. Argument 12 is the input type x, arguments 28 to 31 are
  // the four plot files and argument 32 is "none".
  std::vector<std::string> a = {
      table,  detector, "30.0000", "2",          "0",           "0.1",       "5",          "3600",
      "0",    "0",      "t",       "x",          "0.1",         "none",      "n",          "3",
      "0",    "0",      "0",       "0",          "0",           "4",         "0",          "0",
      "0.95", "none",   "spare",   "phimax.mtv", "complit.mtv", "error.mtv", "wilson.mtv", "none"};
  // Positions are counted from 1 as in the usage, so they must lie from 1 to 32. For example, {12,
  // "s"} replaces the "x" at a[11], and {32, "plan.json"} replaces the last "none".
  for (const auto& [position, text] : changed) a[static_cast<std::size_t>(position - 1)] = text;
  // The test files follow argument 32, in the order the input type reads them.
  a.insert(a.end(), tests.begin(), tests.end());
  return a;
}

// Each pair runs the program twice in one scratch folder, once from named options and once from
// the matching positional arguments. Both runs must give the same status, the same output on both
// streams and byte-identical written files.
TEST_F(NamedOptions, EachNamedRunPrintsWritesAndEndsAsItsPositionalRun) {
  const exposure::ExposureFiles& f = files();
  const exposure::XdsFiles& x = xds();
  const std::string table = f.detector_table, ccd = f.raw_detector;
  // The values typed that the header would give, so that no block of values read is printed.
  const std::vector<std::string> typed = {"--detector-table", table,     "--detector", ccd,
                                          "--test-exposure",  "30.0000", "--reads",    "2"};
  struct Pair {
    const char* what;
    std::vector<std::string> named;
    std::vector<std::string> positional;
  };
  // Each positional list changes only the arguments whose named value differs from the defaults.
  // For example, --resolution 2.5 sets argument 19, --plots plots prefixes the three .mtv names at
  // arguments 28 to 30, and --wilson-plot replaces argument 31.
  const std::vector<Pair> pairs = {
      {"the example: reports in three formats",
       {"--image", f.raw_image, "--xfile", f.xfile, "--report", "plan.xml,plan.json,plan.html"},
       positions(table, ccd, {{32, "plan.xml,plan.json,plan.html"}}, {f.raw_image, f.xfile})},
      {"the user's plan, plots in a folder, the Wilson plot as SVG",
       {"--image", f.raw_image, "--xfile", f.xfile, "--resolution", "2.5", "--width", "0.5", "--exposure",
        "2", "--plots", "plots", "--wilson-plot", "wilson.svg", "--report", "plan.xml,plan.json"},
       positions(table, ccd,
                 {{19, "2.5"},
                  {23, "0.5"},
                  {24, "2"},
                  {28, "plots/phimax.mtv"},
                  {29, "plots/complit.mtv"},
                  {30, "plots/error.mtv"},
                  {31, "wilson.svg"},
                  {32, "plan.xml,plan.json"}},
                 {f.raw_image, f.xfile})},
      {"the smallest dose, anomalous, every limit and target typed",
       {"--image",
        f.raw_image,
        "--xfile",
        f.xfile,
        "--minimise",
        "dose",
        "--anomalous",
        "--isigma",
        "2",
        "--redundancy",
        "3",
        "--completeness",
        "0.9",
        "--start",
        "30",
        "--range",
        "120",
        "--min-exposure",
        "0.2",
        "--max-speed",
        "4",
        "--time",
        "1800",
        "--collection-time",
        "900",
        "--min-width",
        "0.2",
        "--sectors",
        "mean",
        "--beam-intensity",
        "0",
        "--damage",
        shared("damage.dat"),
        "--report",
        "plan.json"},
       positions(table, ccd,
                 {{5, "0"},
                  {6, "0.2"},
                  {7, "4"},
                  {8, "1800"},
                  {11, "d"},
                  {13, "0.2"},
                  {14, "mean"},
                  {15, "y"},
                  {16, "2"},
                  {18, "900"},
                  {20, "30"},
                  {21, "120"},
                  {22, "3"},
                  {25, "0.9"},
                  {26, shared("damage.dat")},
                  {32, "plan.json"}},
                 {f.raw_image, f.xfile})},
      {"SCALEPACK's merged reflections",
       {"--image", f.raw_image, "--xfile", f.xfile, "--sca", f.sca},
       positions(table, ccd, {{12, "s"}}, {f.raw_image, f.xfile, f.sca})},
      {"MOSFLM's files",
       {"--mosflm", f.mosflm_parameters, f.mosflm_background, f.mosflm_intensities},
       positions(table, ccd, {{12, "m"}}, {f.mosflm_parameters, f.mosflm_background, f.mosflm_intensities})},
      {"DIALS' files with the test image for the background",
       {"--expt", f.dials_experiment, "--refl", f.dials_reflections, "--image", f.raw_image},
       positions(table, ccd, {{12, "d"}}, {f.dials_experiment, f.dials_reflections, f.raw_image})},
      {"XDS' files with the test image for the background",
       {"--xparm", x.xparm, "--xds-hkl", x.ascii_hkl, "--image", f.raw_image},
       positions(table, ccd, {{12, "p"}}, {x.xparm, x.ascii_hkl, f.raw_image})},
      {"image and x-file alone (no reflections to fit: the run ends before a plan)",
       {"--image", f.raw_image, "--xfile", f.xfile, "--input-type", "k"},
       positions(table, ccd, {{12, "k"}}, {f.raw_image, f.xfile})},
      {"a short allowed time and the user's plan at 1 A",
       {"--image", f.raw_image, "--xfile", f.xfile, "--time", "10", "--collection-time", "10", "--resolution",
        "1.0", "--width", "0.5", "--exposure", "0.1"},
       positions(table, ccd, {{8, "10"}, {18, "10"}, {19, "1.0"}, {23, "0.5"}, {24, "0.1"}},
                 {f.raw_image, f.xfile})},
  };
  // Each pair gets a fresh ScratchFolder, so its two runs never see files written by another pair.
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.what);
    const ScratchFolder scratch;
    // The typed values go first, so the named run reads no header values and prints no block of
    // values read that the positional run would lack.
    std::vector<std::string> named = typed;
    named.insert(named.end(), pair.named.begin(), pair.named.end());
    const FolderRun by_name = run_in(scratch, "named", named);
    const FolderRun by_position = run_in(scratch, "positional", pair.positional);
    // Statuses are compared rather than required to be 0, so a pair that ends before a plan, like
    // input type k, still passes when both forms end alike.
    EXPECT_EQ(by_name.printed.status, by_position.printed.status);
    EXPECT_EQ(by_name.printed.out, by_position.printed.out);
    EXPECT_EQ(by_name.printed.err, by_position.printed.err);
    EXPECT_EQ(by_name.files, by_position.files);
    // Only a finished run must have written files. The minimum of four matches the four plot names
    // at arguments 28 to 31.
    if (by_position.printed.status == 0) {
      EXPECT_GE(by_position.files.size(), 4u) << "the plots at least";
    }
  }
}

TEST(NamedOptionsReal, DialsFilesPlanAsTheirPositionalRun) {
  // Uses the real DIALS data set, and the test is skipped, not failed, when that data set is
  // absent.
  const fs::path real = fs::path(REAL_DATA_DIR) / "dials-centroid";
  if (!fs::exists(real / "indexed.expt"))
    GTEST_SKIP() << "no real data at " << real << " (shared/data/real absent)";
  const std::string expt = (real / "indexed.expt").string(), refl = (real / "integrated.refl").string();
  const ScratchFolder scratch;
  // The exposure of 0.2 s and one read are typed, so neither form reads a header. Input type d
  // takes the .expt file and then the .refl file.
  const FolderRun by_name =
      run_in(scratch, "named",
             {"--detector-table", SHIPPED_DETECTOR_TABLE, "--detector", "pilatus6m", "--test-exposure", "0.2",
              "--reads", "1", "--expt", expt, "--refl", refl});
  const FolderRun by_position =
      run_in(scratch, "positional",
             positions(SHIPPED_DETECTOR_TABLE, "pilatus6m", {{3, "0.2"}, {4, "1"}, {12, "d"}}, {expt, refl}));
  // Unlike the generated pairs, this run must succeed, and its written files must match as well as
  // its output.
  EXPECT_EQ(by_name.printed.status, 0) << by_name.printed.err;
  EXPECT_EQ(by_name.printed.out, by_position.printed.out);
  EXPECT_EQ(by_name.printed.err, by_position.printed.err);
  EXPECT_EQ(by_name.files, by_position.files);
}

// The run of the named options in this process: status, standard output and standard error.
RunResult run_named(std::vector<std::string> arguments) {
  // Runs in this process instead of through a shell, with "corvan" again filling argv[0].
  arguments.insert(arguments.begin(), "corvan");
  return run_test::run_in_process(arguments);
}

// Each refusal appends bad options to a complete set of files. The first line of standard error
// must name the fault exactly, the lines after it must be the named usage, and standard output
// must hold only the two banner lines.
TEST_F(NamedOptions, RefusedOptionsNameThemselvesThenTheUsage) {
  const exposure::ExposureFiles& f = files();
  const std::vector<std::string> test_files = {"--detector-table", f.detector_table, "--detector",
                                               f.raw_detector,     "--image",        f.raw_image,
                                               "--xfile",          f.xfile};
  struct Refusal {
    std::vector<std::string> options;
    std::string line;
  };
  // The cases cover an unknown name, duplicates, a missing value (also when the next word is an
  // option), out-of-range and unreadable numbers, an over-long, empty or gapped report list, and
  // the files of input types s and m given together.
  const std::vector<Refusal> refusals = {
      {{"--isigma", "3", "--resolutoin", "2"}, " *** unknown option --resolutoin"},
      {{"-r", "2"}, " *** unknown option -r"},
      {{"--isigma", "3", "--isigma", "4"}, " *** option --isigma is given more than once"},
      {{"--anomalous", "--anomalous"}, " *** option --anomalous is given more than once"},
      {{"--isigma"}, " *** option --isigma is missing its value"},
      {{"--isigma", "--redundancy", "4"}, " *** option --isigma is missing its value"},
      {{"--isigma", "0.1"}, " *** option --isigma must be at least 0.5: 0.1"},
      {{"--isigma", "three"}, " *** option --isigma does not read as a number: three"},
      {{"--completeness", "95"}, " *** option --completeness must be a fraction above 0 and at most 1: 95"},
      {{"--completeness", "0"}, " *** option --completeness must be a fraction above 0 and at most 1: 0"},
      {{"--redundancy", "0"}, " *** option --redundancy must be above 0: 0"},
      {{"--range", "400"}, " *** option --range must be from 0 to 360: 400"},
      {{"--time", "1000000"}, " *** option --time must be above 0 and at most 999999.9: 1000000"},
      {{"--collection-time", "4000"},
       " *** option --collection-time must be at most --time (3600.0 s): 4000"},
      {{"--test-exposure", "0"}, " *** option --test-exposure must be above 0: 0"},
      {{"--reads", "12"}, " *** option --reads must be a whole number from 1 to 9: 12"},
      {{"--reads", "0"}, " *** option --reads must be a whole number from 1 to 9: 0"},
      {{"--beam-intensity", "-1"}, " *** option --beam-intensity must not be negative: -1"},
      {{"--start", "1e39"}, " *** option --start is not a finite angle: 1e39"},
      {{"--minimise", "speed"}, " *** option --minimise must be one of time, dose: speed"},
      {{"--report", std::string(1001, 'r')},
       " *** option --report is longer than the 1000 characters a name may have: " + std::string(1001, 'r')},
      {{"--report", "plan.xml,,plan.json"},
       " *** option --report has an empty name between commas: plan.xml,,plan.json"},
      {{"--report", ""}, " *** option --report is empty: "},
      {{"--sca", f.sca, "--mosflm", "a", "b", "c"},
       " *** option --image names a file that input type m does not read"},
  };
  for (const Refusal& refusal : refusals) {
    std::vector<std::string> arguments = test_files;
    arguments.insert(arguments.end(), refusal.options.begin(), refusal.options.end());
    // The arguments never include the input-type files of a refusal twice, because each refusal's
    // options are added once to a fresh copy of test_files.
    const RunResult r = run_named(arguments);
    SCOPED_TRACE(refusal.line);
    // Every refusal ends with the same usage status, whichever option was refused.
    EXPECT_EQ(r.status, corvan::kUsageStatus);
    // Standard error is split into lines so the refusal line and the usage that follows can be
    // compared separately.
    const std::vector<std::string> lines = fixtures::split_lines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), refusal.line);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), corvan::named_usage());
    // The banner is printed before the options are checked, so it is the whole output even when
    // the run is refused.
    EXPECT_EQ(r.out, " Program Corvan\n Version 3.0.0 //  5.01.2006\n") << "no value read, no plan";
  }
}

// The options here name no complete set of files for one input type. Only the status and the first
// error line are checked.
TEST_F(NamedOptions, TestFilesOfNoOneInputTypeAreRefused) {
  const exposure::ExposureFiles& f = files();
  struct Refusal {
    std::vector<std::string> options;
    std::string line;
  };
  // The input type follows from the options: --sca gives s, --mosflm gives m, --expt gives d,
  // --xparm gives p, and --image with --xfile alone gives x. Each type then requires its own files
  // and refuses any others.
  const std::vector<Refusal> refusals = {
      {{"--isigma", "3"},
       " *** no test files: name the image and its x-file (--image, --xfile) or the files of another input "
       "type"},
      {{"--xfile", f.xfile}, " *** option --image is needed: input type x reads it"},
      {{"--image", f.raw_image, "--sca", f.sca}, " *** option --xfile is needed: input type s reads it"},
      {{"--image", f.raw_image, "--xfile", f.xfile, f.xfile, "--sca", f.sca},
       " *** option --xfile names 2 files; input type s reads one x-file"},
      {{"--mosflm", f.mosflm_parameters, f.mosflm_background},
       " *** option --mosflm names 2 files; input type m reads the parameter and background files, then one "
       "or "
       "more intensity files"},
      {{"--expt", "a.expt"}, " *** option --refl is needed: input type d reads it"},
      {{"--xparm", "XPARM.XDS", "--xfile", f.xfile},
       " *** option --xfile names a file that input type p does not read"},
  };
  for (const Refusal& refusal : refusals) {
    // run_named gets only the refusal's options, with no detector table and no detector typed.
    const RunResult r = run_named(refusal.options);
    SCOPED_TRACE(refusal.line);
    EXPECT_EQ(r.status, corvan::kUsageStatus);
    const std::vector<std::string> lines = fixtures::split_lines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), refusal.line);
  }
}

TEST_F(NamedOptions, TheXdsFilesTakeTheirPositionsBeforeTheImage) {
  // positional_form is called directly. Because the detector table, detector, exposure and reads
  // are all typed, nothing is left to take from a header.
  const corvan::NamedRun run = corvan::positional_form(corvan::CommandLine{
      {"corvan", "--detector-table", "t.dat", "--detector", "pilatus6m", "--test-exposure", "0.2", "--reads",
       "1", "--image", "image.cbf", "--xds-hkl", "XDS_ASCII.HKL", "--xparm", "GXPARM.XDS"}});
  const std::vector<std::string>& a = run.positional.arguments;
  // 36 is argv[0] plus 32 positional arguments plus 3 test files, so a[12] is argument 12, the
  // input type.
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[12], "p");
  // Although --image comes first on the command line, input type p lists the XPARM file, then the
  // HKL file, then the image, as in the positional XDS pair above.
  EXPECT_EQ(std::vector<std::string>(a.begin() + 33, a.end()),
            (std::vector<std::string>{"GXPARM.XDS", "XDS_ASCII.HKL", "image.cbf"}));
  EXPECT_TRUE(run.values_read.empty()) << "every value was typed";
}

TEST(NamedOptionsFlag, AnomalousKeepsBijvoetMatesApartUnlessSetFalse) {
  const struct {
    std::vector<std::string> flag;
    const char* argument_15;
  } cases[] = {{{}, "n"}, {{"--anomalous"}, "y"}, {{"--anomalous=true"}, "y"}, {{"--anomalous=false"}, "n"}};
  for (const auto& c : cases) {
    std::vector<std::string> a = {
        "corvan", "--detector-table", "t.dat", "--detector", "d",  "--test-exposure", "1", "--reads",
        "1",      "--image",          "i.img", "--xfile",    "i.x"};
    a.insert(a.end(), c.flag.begin(), c.flag.end());
    // Index 15 is argument 15 because index 0 holds the program name.
    EXPECT_EQ(corvan::positional_form(corvan::CommandLine{a}).positional.arguments[15], c.argument_15);
  }
}

// Standard output without the lines of the block of values read.
std::string without_lines(const std::string& out, const std::vector<std::string>& block) {
  std::string kept;
  // Drops every output line equal to any line of the block, wherever it appears, and ends each
  // kept line with a newline.
  for (const std::string& line : fixtures::split_lines(out))
    if (std::find(block.begin(), block.end(), line) == block.end()) kept += line + "\n";
  return kept;
}

// Without --test-exposure and --reads, the named run takes both values from the image header and
// prints a three-line block. With that block removed, its output must equal the positional run
// with those values typed.
TEST_F(NamedOptions, TheHeaderGivesTheExposureTimeAndReadsAsTheHeaderToolsPrintThem) {
  const exposure::ExposureFiles& f = files();
  // 30 s in two reads behind the raw header; the CBF and HDF5 frames hold one read of 15 s.
  struct Image {
    std::string image, detector, seconds, reads;
  };
  // The raw image's header gives 30 s and 2 reads, while the CBF and HDF5 frames give one read of
  // 15 s, and each is typed into arguments 3 and 4 for the positional run.
  const std::vector<Image> images = {{f.raw_image, f.raw_detector, "30.0000", "2"},
                                     {f.cbf_image, f.cbf_detector, "15.0000", "1"},
                                     {f.hdf5_master, f.hdf5_detector, "15.0000", "1"}};
  for (const Image& image : images) {
    SCOPED_TRACE(image.image);
    const ScratchFolder scratch;
    const FolderRun by_name = run_in(scratch, "named",
                                     {"--detector-table", f.detector_table, "--detector", image.detector,
                                      "--image", image.image, "--xfile", f.xfile});
    const std::vector<std::string> block = {
        " Values read from the files (an option sets each instead):",
        "   test exposure time: " + image.seconds + " s (the header of " + image.image +
            ", as hdrtime prints it)",
        "   detector reads: " + image.reads + " (the header of " + image.image + ", as hdrreads prints it)"};
    const std::vector<std::string> printed = fixtures::split_lines(by_name.printed.out);
    ASSERT_GE(printed.size(), 5u);
    // The output lines at indices 2 to 4, right after the two banner lines, are the block.
    EXPECT_EQ(std::vector<std::string>(printed.begin() + 2, printed.begin() + 5), block);
    // The rest is the run with the values typed.
    const FolderRun by_position =
        run_in(scratch, "positional",
               positions(f.detector_table, image.detector, {{3, image.seconds}, {4, image.reads}},
                         {image.image, f.xfile}));
    EXPECT_EQ(by_position.printed.status, 0) << by_position.printed.err;
    EXPECT_EQ(by_name.printed.status, by_position.printed.status);
    // Only the block's lines are removed before comparing, so every other printed line and every
    // written file must match the typed run.
    EXPECT_EQ(without_lines(by_name.printed.out, block), by_position.printed.out);
    EXPECT_EQ(by_name.files, by_position.files);
  }
}

TEST_F(NamedOptions, APackedImageKeepsNoExposureTimeSoItMustBeTyped) {
  const exposure::ExposureFiles& f = files();
  // With no --test-exposure, the run needs a value that a packed image cannot supply.
  const RunResult r = run_named({"--detector-table", f.detector_table, "--detector", f.packed_detector,
                                 "--image", f.packed_image, "--xfile", f.xfile});
  // The run ends with status 1 and exactly one error line, with no usage after it, because the
  // whole of standard error is compared.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            " *** image file " + f.packed_image +
                ": a CCP4 packed image keeps no exposure time or read count; option --test-exposure gives "
                "the value instead\n");
}

// Matching goes by model and size. PILATUS or PILATUS3 and EIGER or EIGER2, in any case, with a
// size such as 6M or 300K give a row like pilatus6m, and a suffix like -F is ignored. A
// description with no size, another model or an empty one gives nullopt.
TEST(DetectorRow, FromTheDetectorAHeaderDescribes) {
  const struct {
    const char* description;
    std::optional<std::string> row;
  } cases[] = {
      {"PILATUS3 6M, S/N 60-0119", "pilatus6m"},
      {"PILATUS 2M, S/N 24-0107 Diamond", "pilatus2m"},
      {"PILATUS 300K, 3-0101", "pilatus300k"},
      {"PILATUS 6M-F, S/N 60-0100", "pilatus6m"},
      {"Dectris EIGER2 X 16M", "eiger16m"},
      {"Dectris Eiger 4M", "eiger4m"},
      {"EIGER X 9M", "eiger9m"},
      {"PILATUS-like test detector, S/N 0-0000", std::nullopt},
      {"ADSC QUANTUM315", std::nullopt},
      {"EIGER", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(corvan::detector_row_of(c.description), c.row) << c.description;
}

// A small frame whose header describes a detector: the run names the detector row and the
// shipped table in its block before the frame's size refuses the image.
TEST(DetectorRow, ChosenFromACbfOrHdf5HeaderWithTheShippedTable) {
  const ScratchFolder scratch;
  common::DetectorFrame frame;
  frame.fast = frame.slow = 4;
  // 16 values fill the 4 by 4 frame. The exposure of 0.5 s is expected as "0.5000" in argument 3.
  frame.values.assign(16, 10);
  frame.exposure_time = 0.5;
  frame.description = "PILATUS3 6M, S/N 60-0119";
  const std::string cbf = scratch.path("frame.cbf");
  // The same frame is written first as CBF with the PILATUS description, then, after the
  // description changes, as an EIGER master file with one data file.
  ASSERT_TRUE(common::write_cbf_frame(cbf, frame, 1.0, 200.0, 0.172));
  frame.description = "Dectris EIGER2 X 16M";
  const std::string master = scratch.path("frame_master.h5");
  ASSERT_TRUE(common::write_eiger_frame(master, scratch.path("frame_data_000001.h5"), frame, {}, 1.0, 200.0,
                                        0.075, false));
  const struct {
    std::string image, row, description;
  } images[] = {{cbf, "pilatus6m", "PILATUS3 6M, S/N 60-0119"}, {master, "eiger16m", "Dectris EIGER2 X 16M"}};
  for (const auto& image : images) {
    const corvan::NamedRun run = corvan::positional_form(
        corvan::CommandLine{{"corvan", "--image", image.image, "--xfile", scratch.path("frame.x")}});
    // Five lines, with index 0 being the block's heading; index 4 is not checked here.
    ASSERT_EQ(run.values_read.size(), 5u);
    EXPECT_EQ(run.values_read[1], "   detector table: " + std::string(SHIPPED_DETECTOR_TABLE) +
                                      " (the table of today's detectors shipped with the programs)");
    EXPECT_EQ(run.values_read[2], "   detector: " + image.row + " (the header of " + image.image +
                                      " describes \"" + image.description + "\")");
    EXPECT_EQ(run.values_read[3],
              "   test exposure time: 0.5000 s (the header of " + image.image + ", as hdrtime prints it)");
    // With no --detector-table typed, the shipped table fills argument 1, and the row found from
    // the header's description fills argument 2.
    EXPECT_EQ(run.positional.arguments[1], SHIPPED_DETECTOR_TABLE);
    EXPECT_EQ(run.positional.arguments[2], image.row);
    EXPECT_EQ(run.positional.arguments[3], "0.5000");
    EXPECT_EQ(run.positional.arguments[4], "1");
  }
}

TEST(DetectorRow, OfTheRealPilatusImages) {
  // Uses real CBF files and is skipped when they are absent. Each file must give its row by size,
  // its exposure with four decimals and one read.
  const fs::path real = fs::path(REAL_DATA_DIR) / "pilatus-cbf";
  if (!fs::exists(real)) GTEST_SKIP() << "no real data at " << real << " (shared/data/real absent)";
  const struct {
    const char* file;
    const char* row;
    const char* seconds;
  } images[] = {{"thau_3_2_0003.cbf", "pilatus6m", "0.0190"}, {"l-cyst_01_00001.cbf", "pilatus2m", "0.0964"}};
  for (const auto& image : images) {
    const corvan::NamedRun run = corvan::positional_form(
        corvan::CommandLine{{"corvan", "--image", (real / image.file).string(), "--xfile", "any.x"}});
    EXPECT_EQ(run.positional.arguments[2], image.row) << image.file;
    EXPECT_EQ(run.positional.arguments[3], image.seconds) << image.file;
    EXPECT_EQ(run.positional.arguments[4], "1") << image.file;
  }
}

TEST(DetectorRow, ARawHeaderNamesNoDetectorSoItMustBeTyped) {
  const ScratchFolder scratch;
  // 4096 zero bytes make a raw image whose header names no detector.
  const std::string image = scratch.write("image.img", std::string(4096, '\0'));
  // stop_of runs the lambda and gives back the RunStop it ends with, holding the exit status and
  // the printed lines.
  const common::RunStop stop = run_test::stop_of([&] {
    corvan::positional_form(corvan::CommandLine{{"corvan", "--image", image, "--xfile", "a.x"}});
  });
  // A missing detector ends with the usage status, the same status as a refused option.
  EXPECT_EQ(stop.exit_status, corvan::kUsageStatus);
  ASSERT_FALSE(stop.lines.empty());
  EXPECT_EQ(stop.lines.front(), " *** option --detector is needed: the header of " + image +
                                    " names no detector (only CBF and HDF5 headers do)");
}

}  // namespace
