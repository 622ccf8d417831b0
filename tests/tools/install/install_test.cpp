// `cmake --install` into a prefix of its own: the programs run from there, the example's plan included.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fixtures/file_text.hpp"
#include "tests/fixtures/scratch_folder.hpp"

namespace {

using fixtures::file_contents;

namespace fs = std::filesystem;

// std::system returns a wait status rather than the program's code. WIFEXITED and WEXITSTATUS
// unpack the exit code, and a run ended by a signal gives -1, so a test expecting 0 fails instead
// of misreading the raw value.
int status_of(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The example of the README, with the programs of `bin` and the CCP4 variables unset, in `folder`.
std::string example(const std::string& bin, const std::string& folder) {
  // The steps are joined by &&, so the first failing program makes the whole command's status
  // nonzero. The outputs of hdrtime and hdrreads have their spaces removed with tr and become
  // corvan's arguments 3 and 4. Output goes to stdout.txt and stderr.txt in the folder so the two
  // runs can be compared afterwards.
  return "cd '" + folder + "' && unset SYMINFO CLIBD SYMOP && '" + bin +
         "/make_test_exposure' . lysozyme exposure=30 reads=2 scale=0.003333333333 >/dev/null && t=$('" +
         bin + "/hdrtime' lysozyme.img | tr -d ' ') && r=$('" + bin +
         "/hdrreads' lysozyme.img | tr -d ' ') && '" + bin +
         "/corvan' detector-inf.dat testccd \"$t\" \"$r\" 0 0.1 5 3600 0 0 t x 0.1 none n 3 0 0 0 0 0 4 0 0 "
         "0.95 "
         "none spare phimax.mtv complit.mtv error.mtv wilson.mtv plan.xml,plan.json,plan.html lysozyme.img "
         "lysozyme.x >stdout.txt 2>stderr.txt";
}

// Both runs use the same example, each in its own folder, so every printed and written file can be
// compared between them.
TEST(Install, TheInstalledProgramsRunTheExampleAsTheBuiltOnesDo) {
  const fixtures::ScratchFolder scratch;
  const std::string prefix = scratch.path("prefix");
  // The install log holds both output streams and is printed when the install fails.
  const std::string install = std::string("'") + CMAKE_BIN + "' --install '" + BUILD_DIR + "' --prefix '" +
                              prefix + "' >'" + scratch.path("install.log") + "' 2>&1";
  ASSERT_EQ(status_of(install), 0) << install << "\n" << file_contents(scratch.path("install.log"));
  const std::string bin = prefix + "/bin";
  for (const char* program : {"corvan", "meridant", "hdrtime", "hdrreads", "make_test_exposure"}) {
    EXPECT_TRUE(fs::exists(bin + "/" + program)) << program;
    if (std::string(program) == "make_test_exposure") continue;  // the tool has no --version
    EXPECT_EQ(status_of("'" + bin + "/" + program + "' --version >/dev/null"), 0) << program;
  }

  // Each run writes files with the same names, so each needs a folder of its own.
  const std::string installed = scratch.path("installed"), built = scratch.path("built");
  fs::create_directories(installed);
  fs::create_directories(built);
  ASSERT_EQ(status_of(example(bin, installed)), 0) << file_contents(installed + "/stderr.txt");
  // The same example with the programs of the build tree, for comparison.
  const std::string build_bin = scratch.path("build-bin");
  fs::create_directories(build_bin);
  // The build tree keeps each program in its own subfolder, so these links gather them into one
  // folder that example() can use in place of the prefix's bin; meridant is not linked because the
  // example never runs it.
  for (const auto& [name, path] :
       {std::pair<std::string, std::string>{"corvan", std::string(BUILD_DIR) + "/corvan/corvan"},
        {"hdrtime", std::string(BUILD_DIR) + "/hdrtools/hdrtime"},
        {"hdrreads", std::string(BUILD_DIR) + "/hdrtools/hdrreads"},
        {"make_test_exposure", std::string(BUILD_DIR) + "/tools/make_test_exposure"}})
    fs::create_symlink(path, build_bin + "/" + name);
  ASSERT_EQ(status_of(example(build_bin, built)), 0) << file_contents(built + "/stderr.txt");

  const std::string printed = file_contents(installed + "/stdout.txt");
  EXPECT_NE(printed.find("Plan of data collection"), std::string::npos) << printed;
  // The printed output must match byte for byte, so the installed programs behave exactly as the
  // built ones.
  EXPECT_EQ(printed, file_contents(built + "/stdout.txt"));
  for (const char* file :
       {"plan.xml", "plan.json", "plan.html", "phimax.mtv", "complit.mtv", "error.mtv", "wilson.mtv"}) {
    // Checking that the file is not empty first keeps two empty outputs from passing the equality
    // check below.
    EXPECT_FALSE(file_contents(installed + "/" + file).empty()) << file;
    EXPECT_EQ(file_contents(installed + "/" + file), file_contents(built + "/" + file)) << file;
  }
}

// The shipped table of today's detectors lands beside the programs, and a Pilatus 6M-like
// CBF exposure plans with it from the installed programs alone, arguments 3 and 4 from the
// CBF header as at the beamline.
TEST(Install, TheDetectorTableIsInstalledAndPlansAPilatusImage) {
  const fixtures::ScratchFolder scratch;
  const std::string prefix = scratch.path("prefix");
  const std::string install = std::string("'") + CMAKE_BIN + "' --install '" + BUILD_DIR + "' --prefix '" +
                              prefix + "' >'" + scratch.path("install.log") + "' 2>&1";
  ASSERT_EQ(status_of(install), 0) << file_contents(scratch.path("install.log"));
  // The table is expected under the prefix's share folder, not beside the binaries in bin.
  const std::string table = prefix + "/share/collection_planner/detector-inf.dat";
  ASSERT_TRUE(fs::exists(table));
  const std::string bin = prefix + "/bin", folder = scratch.path("pilatus");
  fs::create_directories(folder);
  const std::string run =
      "cd '" + folder + "' && unset SYMINFO CLIBD SYMOP && '" + bin +
      "/make_test_exposure' . pilatus detector=pilatus6m pixels=2463,2527 pixel_size=0.172 beam=217.3,211.8 "
      "distance=250 offset=0 exposure=1 reads=1 cutoff=1048500 >/dev/null && t=$('" +
      bin + "/hdrtime' pilatus.cbf | tr -d ' ') && r=$('" + bin +
      "/hdrreads' pilatus.cbf | tr -d ' ') && echo \"$t $r\" "
      ">args.txt && '" +
      bin + "/corvan' '" + table +
      "' pilatus6m \"$t\" \"$r\" 0 0.1 5 3600 0 0 t x 0.1 none n 3 0 0 0 0 0 4 0 0 0.95 none spare "
      "phimax.mtv "
      "complit.mtv error.mtv wilson.mtv plan.xml pilatus.cbf pilatus.x >stdout.txt 2>stderr.txt";
  ASSERT_EQ(status_of(run), 0) << file_contents(folder + "/stderr.txt");
  // hdrtime prints the 1 s exposure with four decimals and hdrreads prints the single read; echo
  // adds the final newline.
  EXPECT_EQ(file_contents(folder + "/args.txt"), "1.0000 1\n");
  // An empty stderr means the positional run printed no warnings at all.
  EXPECT_EQ(file_contents(folder + "/stderr.txt"), "");
  EXPECT_NE(file_contents(folder + "/stdout.txt").find("Plan of data collection"), std::string::npos);

  // The named form finds the installed table itself and reads arguments 3 and 4 from the header;
  // after the lines that say so, the run prints and writes what the positional one did.
  const std::string named =
      "cd '" + folder + "' && unset SYMINFO CLIBD SYMOP && '" + bin +
      "/corvan' --detector pilatus6m --image pilatus.cbf --xfile pilatus.x --report named.xml "
      ">named.txt 2>named-err.txt";
  ASSERT_EQ(status_of(named), 0) << file_contents(folder + "/named-err.txt");
  // The expected path is the canonical one, so the comparison still holds when the scratch
  // folder's path passes through a symbolic link.
  const std::string block =
      " Values read from the files (an option sets each instead):\n   detector table: " +
      fs::canonical(table).string() +
      " (the table of today's detectors shipped with the programs)\n"
      "   test exposure time: 1.0000 s (the header of pilatus.cbf, as hdrtime prints it)\n"
      "   detector reads: 1 (the header of pilatus.cbf, as hdrreads prints it)\n";
  std::string positional = file_contents(folder + "/stdout.txt");
  // This is the position just past the second newline. For "A\nB\nC", the first find gives 1 and
  // the second, searching from 2, gives 3; adding 1 gives 4, so the block is inserted before "C",
  // after the two banner lines.
  const std::size_t after_banner = positional.find('\n', positional.find('\n') + 1) + 1;
  positional.insert(after_banner, block);
  EXPECT_EQ(file_contents(folder + "/named.txt"), positional);
  EXPECT_EQ(file_contents(folder + "/named.xml"), file_contents(folder + "/plan.xml"));
}

}  // namespace
