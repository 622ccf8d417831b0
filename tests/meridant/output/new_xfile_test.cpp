// The new x-file: the predicted reflections between the x-file's own header and trailer, their
// detector positions per format, and the x-files it cannot be written for.
#include "meridant/output/new_xfile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixed_format.hpp"
#include "tests/fixtures/file_text.hpp"
#include "tests/meridant/pass_fixture.hpp"
#include "tests/meridant/run_helpers.hpp"

namespace {

using meridant_test::GeneratedXFile;
using meridant_test::ScratchDir;

using fixtures::file_lines;
using meridant_test::quick_crystal;

TEST(NewXFile, PredictionsStandBetweenTheHeaderAndTheTrailer) {
  ScratchDir dir;
  auto pass = meridant_test::simulate_pass(quick_crystal(), {});
  // The pass read its x-file from a folder of its own; the same text stands here.
  pass.settings.xfile_name[0].assign(dir.write("pass.x", meridant_test::xfile_text(quick_crystal())));
  ASSERT_GT(pass.image.list.size(), 0u);
  std::ostringstream out;
  const std::string name = meridant::write_new_xfile(1, pass.settings, pass.xfile, pass.detector, pass.image, out);
  const std::string source = pass.settings.xfile_name[0].str();
  ASSERT_EQ(name, source + ".mer");
  const auto old_lines = file_lines(source), new_lines = file_lines(name);
  const size_t n = pass.image.list.size();
  ASSERT_EQ(new_lines.size(), old_lines.size() - 2 + n);  // the two old reflections give way
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(new_lines[i], old_lines[i]);
  for (size_t i = 7; i < old_lines.size(); ++i) EXPECT_EQ(new_lines[i - 2 + n], old_lines[i]);
  const auto& first = pass.image.list[0];
  const auto pixel = meridant::detector_pixel(pass.detector, pass.xfile, first.point);
  EXPECT_EQ(new_lines[5], common::line(common::I{first.hkl[0], 4}, common::I{first.hkl[1], 4},
                                       common::I{first.hkl[2], 4}, " 0   100.0   100.0   1.00  10.0 0.999",
                                       common::F{pixel.x, 7, 1}, common::F{pixel.y, 7, 1}, " 1.000    99.9"));
  EXPECT_EQ(out.str(), "\nStart of writing of a new x-file called " + name +
                           "\nEnd of writing. Number of reflections written: " + common::format_I(static_cast<long long>(n), 6) +
                           "\n");
}

// A point 3 mm and 5 mm off the beam's foot on a detector square to the beam lies at
// w = (3, 5): the pixel position per format from the beam (100, 90) mm, y scale 0.5.
TEST(NewXFile, DetectorPositionsPerFormat) {
  meridant::XFileData x{};
  x.x_beam_mm = 100.0f;
  x.y_beam_mm = 90.0f;
  x.y_scale = 0.5f;
  x.distance_mm = 200.0f;
  const meridant::Vector3 point{3.0f, 5.0f, -200.0f};
  const struct {
    int format;
    float film_rotation;
    float x, y;  // in mm before the pixel size
    bool checked;
  } cases[] = {{1, 90.0f, 97.0f, 95.0f, true},   {1, -90.0f, 103.0f, 85.0f, true}, {1, 0.0f, 97.0f, 95.0f, false},
               {2, 90.0f, 105.0f, 93.0f, true},  {4, 90.0f, 97.0f, 95.0f, true},   {6, 90.0f, 97.0f, 42.5f, true},
               {7, 90.0f, 105.0f, 43.5f, true},  {8, 90.0f, 95.0f, 46.5f, true},   {11, 90.0f, 103.0f, 95.0f, true},
               {17, 90.0f, 97.0f, 95.0f, true}};
  for (const auto& c : cases) {
    x.film_rotation_deg = c.film_rotation;
    const auto d = meridant::setup_detector(c.format, x);
    const auto p = meridant::detector_pixel(d, x, point);
    const float per_mm = 1000.0f / meridant::pixel_size_um(c.format);
    EXPECT_NEAR(p.x, c.x * per_mm, 1e-2f) << c.format << " " << c.film_rotation;
    EXPECT_NEAR(p.y, c.y * per_mm, 1e-2f) << c.format << " " << c.film_rotation;
    EXPECT_EQ(p.film_rotation_checked, c.checked) << c.format << " " << c.film_rotation;
  }
  EXPECT_FLOAT_EQ(meridant::pixel_size_um(1), 80.0f);
  EXPECT_FLOAT_EQ(meridant::pixel_size_um(11), 64.69f);
  EXPECT_FLOAT_EQ(meridant::pixel_size_um(99), 80.0f);
}

// With the angles on a line of their own, only the first five lines are copied: the angles line
// is passed over with the old reflections and is lost from the new x-file.
TEST(NewXFile, AFourNumberOscillationLineLosesTheNextLine) {
  ScratchDir dir;
  GeneratedXFile gen = quick_crystal();
  gen.short_oscillation_line = true;
  auto pass = meridant_test::simulate_pass(gen, {});
  pass.settings.xfile_name[0].assign(dir.write("pass.x", meridant_test::xfile_text(gen)));
  std::ostringstream out;
  const std::string name = meridant::write_new_xfile(1, pass.settings, pass.xfile, pass.detector, pass.image, out);
  const auto old_lines = file_lines(pass.settings.xfile_name[0].str()), new_lines = file_lines(name);
  ASSERT_GE(old_lines.size(), 6u);
  EXPECT_EQ(new_lines.size(), old_lines.size() - 3 + pass.image.list.size());
  EXPECT_EQ(new_lines[4], old_lines[4]);
  for (const auto& l : new_lines) EXPECT_NE(l, old_lines[5]);
}

// An oscillation that ends above 360 degrees writes no new x-file, and the run goes on.
TEST(NewXFile, AnOscillationEndAbove360WritesNoneAndTheRunGoesOn) {
  ScratchDir dir;
  GeneratedXFile gen = quick_crystal();
  gen.osc_start = 359.5;
  gen.osc_end = 360.5;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(gen));
  const auto r = meridant_test::run_meridant_on("XFILE " + x + "\nSPACE GROUP 19\nCOMPLETENESS 90\n");
  const int at = r.find(
      "ERROR: Cannot calculate a new x-file if the oscillation start and/or end are smaller than zero or larger "
      "than 360 degrees.");
  ASSERT_GT(at, 0);
  EXPECT_EQ(r.lines[static_cast<size_t>(at + 1)], "The actual values are:   359.50  360.50");
  EXPECT_FALSE(std::filesystem::exists(x + ".mer"));
  EXPECT_GT(r.find("Shortest oscillation range possible:"), at);
  EXPECT_EQ(r.last(), meridant_test::kEndBanner);
}

// The new x-file of a real SNase x-file is read again by meridant as an x-file of the same crystal.
TEST(NewXFile, ARealXFileGivesANewXFileMeridantReadsAgain) {
  const std::filesystem::path real = std::filesystem::path(REAL_DATA_DIR) / "snase-denzo" / "osc" / "snc001.x";
  if (!std::filesystem::exists(real)) GTEST_SKIP() << "real SNase x-file not found: " << real;
  ScratchDir dir;
  std::filesystem::copy_file(real, dir.path() / "snc001.x");
  const std::string keywords = "SPACE GROUP P41\nCOMPLETENESS 90\nRESOLUTION 30 2.5\n";
  const auto first = meridant_test::run_meridant_on("XFILE snc001.x\n" + keywords);
  ASSERT_TRUE(std::filesystem::exists("snc001.x.mer"));
  EXPECT_EQ(first.count_containing("ERROR"), 0);
  const auto again = meridant_test::run_meridant_on("XFILE snc001.x.mer\n" + keywords);
  EXPECT_EQ(again.count_containing("ERROR"), 0);
  // The same crystal: the same simulation, the same full turn and the same shortest range.
  for (const std::string& fragment : {std::string("Done. Number of hkl-s simulated"),
                                      std::string("End of writing. Number of reflections written:"),
                                      std::string("  Total oscillation range : ")}) {
    auto pick = [&](const meridant_test::RunResult& r) {
      for (const auto& l : r.lines)
        if (l.find(fragment) != std::string::npos) return l;
      return std::string("(none)");
    };
    EXPECT_EQ(pick(again), pick(first)) << fragment;
  }
}

// Each completeness search appends its shortest start and end and the completeness reached.
TEST(ResultFiles, EverySearchAppendsItsLine) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  const auto r = meridant_test::run_meridant_on("XFILE " + x + "\nSPACE GROUP 19\nCOMPLETENESS 95 90\n");
  const auto lines = file_lines("VELM_meridant2.res");
  ASSERT_EQ(lines.size(), 2u);
  int at = 0;
  for (const auto& line : lines) {
    at = r.find("Shortest oscillation range possible:", at) + 1;
    const double start = std::stod(r.lines[static_cast<size_t>(at)].substr(28));
    const double end = std::stod(r.lines[static_cast<size_t>(at + 2)].substr(28));
    int all = at;
    while (r.lines[static_cast<size_t>(all)].rfind(" All hkl", 0) != 0) ++all;
    const double completeness = std::stod(r.lines[static_cast<size_t>(all)].substr(r.lines[static_cast<size_t>(all)].size() - 8));
    EXPECT_EQ(line.size(), 31u);
    EXPECT_NEAR(std::stod(line.substr(1, 10)), start, 0.006);
    EXPECT_NEAR(std::stod(line.substr(11, 10)), end, 0.006);
    EXPECT_NEAR(std::stod(line.substr(21, 10)), completeness, 0.006);
  }
  meridant_test::run_meridant_on("XFILE " + x + "\nSPACE GROUP 19\nCOMPLETENESS 95\n");
  EXPECT_EQ(file_lines("VELM_meridant2.res").size(), 3u);  // appended, never truncated
}

// SIMUL NFRAME: the frames of the x-file into the simulated file, and the SIMUL result line with
// the last search's range and a completeness of 0.
TEST(ResultFiles, SimulNframeWritesTheFramesOfTheXFile) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  const auto r = meridant_test::run_meridant_on("XFILE " + x + "\nSPACE GROUP 19\nCOMPLETENESS 90\nSIMUL NFRAME 10 frames.sca\n");
  const int writing = r.find("Writing simulations to file:   frames.sca");
  ASSERT_GT(writing, 0);
  EXPECT_EQ(r.lines[static_cast<size_t>(writing + 3)],
            "Table of redundancy and completeness for a data collection of  10 frames,");
  const auto sca = file_lines("frames.sca");
  ASSERT_GE(sca.size(), 4u);
  EXPECT_EQ(sca[0], "    1");
  EXPECT_EQ(sca[1], " -985");
  EXPECT_EQ(sca[2], "    60.000    70.000    80.000    90.000    90.000    90.000 P212121");
  EXPECT_TRUE(r.has(common::line("Number of reflections written: ", common::I{static_cast<long long>(sca.size() - 3), 10})));
  // Ten frames of one degree from 0: every intensity column (the spindle angle) within them.
  for (size_t i = 3; i < sca.size(); ++i) {
    const double psi = std::stod(sca[i].substr(12, 8));
    EXPECT_GE(psi, 0.0);
    EXPECT_LE(psi, 10.05);
    EXPECT_EQ(sca[i].substr(20, 8), "    99.9");
  }
  const auto simul = file_lines("VELM_meridant1.res");
  ASSERT_EQ(simul.size(), 1u);
  const auto search = file_lines("VELM_meridant2.res");
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(simul[0].substr(0, 21), search[0].substr(0, 21));
  EXPECT_EQ(simul[0].substr(21), "     0.000");
}

}  // namespace
