// Reading scalepack files of reflections already measured: header checks, Bijvoet mates, rejections,
// the real files, and a simulated file read back.
#include "meridant/simulation/already_measured.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixed_format.hpp"
#include "meridant/records/run_stop.hpp"
#include "tests/meridant/run_helpers.hpp"
#include "tests/meridant/search_fixture.hpp"

namespace {

using meridant_test::general_crystal;
using meridant_test::ScratchDir;
using meridant_test::Searchable;

struct Reading {
  meridant::KnownReflections known;
  std::string text;
};

Reading read_files(Searchable& s, const std::vector<std::string>& names) {
  s.pass.settings.scalepack_files.clear();
  for (const auto& n : names) s.pass.settings.scalepack_files.push_back(meridant::fixed_text<40>(n));
  std::ostringstream out;
  Reading r;
  r.known = meridant::read_already_measured(s.pass.settings, s.pass.xfile, s.pass.unique.box, out);
  r.text = out.str();
  return r;
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

const std::string kHeader = "    1\n -985\n    30.000    36.000    42.000    90.000    90.000    90.000 ";

// Another space group in the file draws its warning and the file is read all the same.
TEST(AlreadyMeasured, AFileOfAnotherSpaceGroupIsStillRead) {
  ScratchDir dir;
  Searchable s(general_crystal(), {1});
  dir.write("other.sca", kHeader + "p212121\n   1   2   3   100.0    10.0\n   2   0   1    50.0     5.0\n");
  const auto r = read_files(s, {"other.sca"});
  EXPECT_NE(
      r.text.find("WARNING: The spacegroup specified in the scalepack .sca file differs from the spacegroup "
                  "given in the input file.\nThe program will continue to read the .sca file.\n"),
      std::string::npos);
  EXPECT_TRUE(has_line(r.text, "Number of reflections accepted from this sca-file:      2"));
  EXPECT_EQ(r.known.unique_indices.size(), 2u);
  EXPECT_TRUE(has_line(r.text, "Cell according to the scalepack sca-file: "));
  EXPECT_TRUE(has_line(r.text, "   30.000   36.000   42.000   90.000   90.000   90.000"));
  EXPECT_TRUE(has_line(r.text, "   1   2   3    100.     10."));  // the first lines are echoed
  // The same group is read without the warning.
  dir.write("same.sca", kHeader + "p1\n   1   2   3   100.0    10.0\n");
  EXPECT_EQ(read_files(s, {"same.sca"}).text.find("WARNING"), std::string::npos);
}

// Empty and blank lines among the reflections (an editor's last line, files put together) hold
// no reflection: the same file without them reads the same, echo and all, and nothing is rejected.
TEST(AlreadyMeasured, BlankLinesAmongTheReflectionsAreNoReflections) {
  ScratchDir dir;
  for (bool anomalous : {false, true}) {
    Searchable s(general_crystal(), {1, anomalous});
    const std::string a = "   1   2   3   100.0    10.0\n", b = "   2   0   1    50.0     5.0\n";
    dir.write("plain.sca", kHeader + "p1\n" + a + b);
    dir.write("blank.sca", kHeader + "p1\n\n" + a + "    \n\t\n" + b + "\r\n\n");
    const auto plain = read_files(s, {"plain.sca"});
    const auto blank = read_files(s, {"blank.sca"});
    EXPECT_EQ(blank.known.unique_indices, plain.known.unique_indices) << anomalous;
    EXPECT_EQ(blank.known.unique_indices.size(), 2u);
    std::string text = blank.text;
    text.replace(text.find("blank.sca"), 9, "plain.sca");
    EXPECT_EQ(text, plain.text) << anomalous;
    EXPECT_EQ(blank.text.find("rejected"), std::string::npos) << blank.text;
    EXPECT_EQ(blank.text.find("********"), std::string::npos) << blank.text;
  }
}

// With Bijvoet mates apart, a sigma- of -1 (or a line of five numbers) adds only +h+k+l.
TEST(AlreadyMeasured, ASigmaMinusOfMinusOneAddsOnlyThePlusMate) {
  ScratchDir dir;
  Searchable s(general_crystal(), {1, true});
  dir.write("ano.sca", kHeader +
                           "p1\n   1   2   3   100.0    10.0   200.0    -1.0\n   2   0   1    50.0     5.0\n"
                           "   3   1   1    50.0     5.0    40.0     4.0\n");
  const auto r = read_files(s, {"ano.sca"});
  EXPECT_EQ(r.known.unique_indices.size(), 4u);
  EXPECT_TRUE(has_line(r.text, "Seperated Friedel pairs. Number of +h+k+l and number -h-k-l:      3     1"));
  // The mates are different reflections: 3 1 1 and -3 -1 -1 have their own unique indices.
  EXPECT_NE(r.known.unique_indices[2], r.known.unique_indices[3]);
}

// A reflection outside the resolution limits is printed with its running count; one that cannot be
// read in its columns stops the run naming file and line; a third line without cell and group
// skips the file.
TEST(AlreadyMeasured, RejectionsSkippedFilesAndUnreadableLines) {
  ScratchDir dir;
  Searchable s(general_crystal(), {1});
  // 0 0 1 is 42 A, outside the 20 to 3 A of the crystal.
  dir.write("far.sca", kHeader + "p1\n   0   0   1   100.0    10.0\n   1   2   3   100.0    10.0\n");
  const auto far = read_files(s, {"far.sca"});
  EXPECT_EQ(far.known.unique_indices.size(), 1u);
  const std::string v = common::format_I(
      meridant::unique_index({0, 0, 1}, meridant::symmetry_matrices(1, false), false, s.pass.unique.box), 10);
  EXPECT_TRUE(has_line(far.text, "   0   0   1    " + v + "       42.00         1")) << far.text;
  EXPECT_TRUE(
      has_line(far.text, "Reflections read with indices outside the simulation range were rejected."));
  EXPECT_TRUE(has_line(far.text, "Number of rejected reflections:      1"));

  dir.write("nocell.sca", "    1\n -987\n   30.0 36.0 42.0 90.0 90.0 90.0\n   1   2   3   100.0    10.0\n");
  const auto nocell = read_files(s, {"nocell.sca", "far.sca"});
  EXPECT_NE(nocell.text.find("ERROR: The third line of the scalepack file nocell.sca does not contain 6 cell "
                             "parameters and the spacegroup.\nThis file has been skipped.\n"
                             "Number of reflections accepted from this sca-file:      0\n"),
            std::string::npos);
  EXPECT_EQ(nocell.known.unique_indices.size(), 1u);  // the next file is read

  dir.write("bad.sca", kHeader + "p1\n   1   2   3   100.0    10.0\n   1   x   3   100.0    10.0\n");
  try {
    read_files(s, {"bad.sca"});
    ADD_FAILURE() << "no stop";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.lines,
              (std::vector<std::string>{"ERROR: scalepack file bad.sca, line 5: the reflection can "
                                        "not be read with the format (3I4,2F8.0).",
                                        "PROGRAM STOPS"}));
  }
  dir.write("short.sca", "    1\n -985\n");
  try {
    read_files(s, {"short.sca"});
    ADD_FAILURE() << "no stop";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.lines[0], "ERROR: Unexpected end of the scalepack file short.sca.");
  }
}

// Every real scalepack file reads, or is skipped for its third line, with and without ANOMALOUS.
TEST(AlreadyMeasured, RealScalepackFilesReadOrAreSkipped) {
  const std::filesystem::path real(REAL_DATA_DIR);
  std::vector<std::string> files;
  if (std::filesystem::is_directory(real))
    for (const auto& e : std::filesystem::recursive_directory_iterator(real)) {
      const auto ext = e.path().extension();
      if (ext == ".sca" || ext == ".hkl") files.push_back(e.path().string());
    }
  if (files.empty()) GTEST_SKIP() << "no real scalepack files under " REAL_DATA_DIR;
  for (bool anomalous : {false, true}) {
    Searchable s(general_crystal(), {1, anomalous});
    for (const auto& f : files) {
      ScratchDir dir;
      std::filesystem::copy_file(f, dir.path() / "real.sca");
      std::string text;
      try {
        text = read_files(s, {"real.sca"}).text;
      } catch (const common::RunStop& stop) {
        ADD_FAILURE() << f << " stops: " << stop.lines[0];
        continue;
      }
      const bool skipped = text.find("This file has been skipped.") != std::string::npos;
      const bool read = text.find("First reflections read from the sca-file.") != std::string::npos;
      EXPECT_NE(skipped, read) << f;
      EXPECT_NE(text.find("Number of reflections accepted from this sca-file: "), std::string::npos) << f;
    }
  }
}

double table_completeness_after(const meridant_test::RunResult& r, const std::string& title) {
  const int at = r.find(title);
  if (at < 0) return -1.0;
  for (int i = at; i < static_cast<int>(r.lines.size()); ++i)
    if (r.lines[static_cast<size_t>(i)].rfind(" All hkl", 0) == 0)
      return std::stod(r.lines[static_cast<size_t>(i)].substr(r.lines[static_cast<size_t>(i)].size() - 8));
  return -1.0;
}

// What SIMUL writes for a collection, read back with ALREADY MEASURED, is known exactly as far as
// that collection reaches: the table of the known reflections shows the SIMUL table's completeness.
TEST(AlreadyMeasured, ASimulatedFileReadBackKnowsWhatItsCollectionCovers) {
  ScratchDir dir;
  meridant_test::GeneratedXFile gen = general_crystal();
  const std::string x = dir.write("a.x", meridant_test::xfile_text(gen));
  const auto simul = meridant_test::run_meridant_on(
      "XFILE " + x + "\nSPACE GROUP P1\nCOMPLETENESS 50\nSIMUL COMPL 40 sim.sca\n");
  ASSERT_TRUE(std::filesystem::exists("sim.sca"));
  const int writing = simul.find("Writing simulations to file:   sim.sca");
  ASSERT_GT(writing, 0);
  const double simulated = table_completeness_after(simul, simul.lines[static_cast<size_t>(writing + 3)]);
  EXPECT_NEAR(simulated, 40.0, 0.05);
  const auto known = meridant_test::run_meridant_on(
      "XFILE " + x + "\nSPACE GROUP P1\nCOMPLETENESS 90\nALREADY MEASURED sim.sca\n");
  EXPECT_EQ(known.count_containing("rejected"), 0);
  EXPECT_DOUBLE_EQ(table_completeness_after(
                       known, "Table of redundancy and completeness for the ALREADY MEASURED reflections."),
                   simulated);
  // Each written line is one accepted observation.
  int written = -1;
  for (const auto& l : simul.lines)
    if (l.rfind("Number of reflections written: ", 0) == 0) written = std::stoi(l.substr(31));
  EXPECT_TRUE(
      known.has(common::line("Number of reflections accepted from this sca-file: ", common::I{written, 6})));
}

}  // namespace
