// --help and --version of the four built programs: their texts on standard output, status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corvan/run/command_line.hpp"
#include "corvan/run/named_options.hpp"
#include "tests/fixtures/file_text.hpp"
#include "tests/fixtures/scratch_folder.hpp"

namespace {

using fixtures::file_contents;

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The program with the arguments and an empty standard input, in a folder of its own.
ProgramRun run(const std::string& program, const std::string& arguments) {
  const fixtures::ScratchFolder folder;
  const std::string out = folder.path("out"), err = folder.path("err");
  const std::string command = "cd '" + folder.path("") + "' && " + program + " " + arguments +
                              " </dev/null >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, file_contents(out), file_contents(err)};
}

struct Program {
  const char* name;
  const char* binary;
  const char* usage;  // a line of its help
};

const Program kPrograms[] = {
    {"corvan", CORVAN_BIN, " usage: corvan arguments 1 to 32, then the test files:"},
    {"meridant", MERIDANT_BIN, " usage: meridant < KEYWORD_FILE"},
    {"hdrtime", HDRTIME_BIN, " usage: hdrtime IMAGE_FILE"},
    {"hdrreads", HDRREADS_BIN, " usage: hdrreads IMAGE_FILE"},
};

TEST(HelpAndVersion, EveryProgramPrintsItsVersionAndHelpWithStatusZero) {
  for (const Program& p : kPrograms) {
    const ProgramRun version = run(p.binary, "--version");
    EXPECT_EQ(version.status, 0) << p.name;
    EXPECT_EQ(version.out, std::string(p.name) + " 3.0.0\n");
    EXPECT_EQ(version.err, "") << p.name;
    const ProgramRun help = run(p.binary, "--help");
    EXPECT_EQ(help.status, 0) << p.name;
    EXPECT_NE(help.out.find(std::string(p.usage) + "\n"), std::string::npos) << p.name << ":\n" << help.out;
    EXPECT_NE(help.out.find(std::string(p.name) + " --help prints this text"), std::string::npos) << p.name;
    EXPECT_EQ(help.err, "") << p.name;
  }
}

TEST(HelpAndVersion, CorvansHelpHoldsTheUsageOfTheArgumentErrorsAndTheOutputForms) {
  const ProgramRun help = run(CORVAN_BIN, "--help");
  std::string usage;
  for (const std::string& line : corvan::usage_synopsis()) usage += line + "\n";
  EXPECT_NE(help.out.find(usage), std::string::npos) << help.out;
  for (const char* form : {".svg", ".json", ".html", "dna_tables"})
    EXPECT_NE(help.out.find(form), std::string::npos) << form;
  EXPECT_EQ(help.out.find("Program Corvan"), std::string::npos) << "no banner: nothing is run";
  // The named options, each with its default and unit.
  std::string named;
  for (const std::string& line : corvan::named_options_help()) named += line + "\n";
  EXPECT_NE(help.out.find(named), std::string::npos) << help.out;
  for (const char* option :
       {"   --isigma I/SIGMA [3]                target I/sigma in the outer shell, at least 0.5\n",
        "   --time S [3600]                     maximal total data-collection time, s\n",
        "   --completeness FRACTION [0.95]      target completeness, above 0 and at most 1\n",
        "   --image FILE                        test image (raw, CCP4 packed, CBF or HDF5 master file)\n"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(HelpAndVersion, OnlyTheSoleArgumentAsksForThem) {
  // corvan's arguments that start with an option are named options, and "--help" among them
  // asks for the help as it does alone; "--version" among them is an unknown option.
  const ProgramRun corvan = run(CORVAN_BIN, "--isigma 2 --help");
  EXPECT_EQ(corvan.status, 0);
  EXPECT_EQ(corvan.out, run(CORVAN_BIN, "--help").out);
  const ProgramRun corvan_version = run(CORVAN_BIN, "--isigma 2 --version");
  EXPECT_EQ(corvan_version.status, 2);
  EXPECT_NE(corvan_version.out.find("Program Corvan"), std::string::npos);
  // meridant runs on its (empty) standard input, banners and all.
  const ProgramRun meridant = run(MERIDANT_BIN, "--help extra");
  EXPECT_EQ(meridant.status, 0);
  EXPECT_NE(meridant.out.find("MERIDANT start at"), std::string::npos);
  // The header tools read a file named "--verbose", which is not there.
  const ProgramRun hdrtime = run(HDRTIME_BIN, "--verbose");
  EXPECT_EQ(hdrtime.out, " ERROR: file not found or unreadable\n");
}

}  // namespace
