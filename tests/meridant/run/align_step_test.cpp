// Whole runs with ALIGN: the overviews, the ALIGN pages, a direction that is already along the
// spindle, directions given twice, targets out of reach, and the kappa settings after each line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/file_text.hpp"
#include "tests/meridant/run_helpers.hpp"
#include "tests/meridant/xfile_fixture.hpp"

namespace {

using meridant_test::GeneratedXFile;
using meridant_test::ScratchDir;

const std::string kOverview = "ALIGN: Overview of shortest total oscillation range as a function of";

// A quick crystal with its c axis along the spindle: the zero setting, spindle axis c*.
GeneratedXFile c_along_spindle() {
  GeneratedXFile gen = meridant_test::quick_crystal();
  gen.missetting = {0.0, 0.0, 0.0};
  return gen;
}

using fixtures::file_lines;

int count_with(const std::vector<std::string>& lines, const std::string& fragment) {
  int n = 0;
  for (const auto& l : lines) n += l.find(fragment) != std::string::npos;
  return n;
}

// The value at the end of each line that begins with head, from line from on.
std::vector<std::string> values_after(const meridant_test::RunResult& r, const std::string& head, int from,
                                      int to) {
  std::vector<std::string> v;
  for (int i = from; i < to; ++i) {
    const std::string& l = r.lines[static_cast<size_t>(i)];
    if (l.rfind(head, 0) == 0) v.push_back(l.substr(head.size()));
  }
  return v;
}

TEST(AlignStep, UvwWithoutDirectionsPrintsTheHeadersAndEmptyPages) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(c_along_spindle()));
  const auto r = meridant_test::run_meridant_on("XFILE " + x +
                                                "\nSPACE GROUP P212121\nCOMPLETENESS 95 90\nLEAPFROG 10 20 90\n"
                                                "ALIGN UVW\nPSFILE run.ps\n");
  const int align = r.find("ALIGN", r.find("Open ps-file 0_run.ps"));
  ASSERT_GT(align, 0);
  const std::vector<std::string> tail(r.lines.begin() + align, r.lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"ALIGN", "", kOverview,
                                            "different starting orientations for  95.00% completeness.", kOverview,
                                            "different starting orientations for  90.00% completeness.", "",
                                            kOverview,
                                            "different starting orientations for  90.00% completeness. LEAPFROG "
                                            "option with sweep 10.00 and step 20.00is active.",
                                            meridant_test::kEndBanner}));
  const auto ps = file_lines("0_run.ps");
  EXPECT_EQ(count_with(ps, "%%Pages:   3"), 1);
  EXPECT_EQ(count_with(ps, "showpage"), 3);
  EXPECT_EQ(count_with(ps, "ALIGN option with"), 3);
  EXPECT_EQ(count_with(ps, "]) show s clp gr"), 0);  // no direction marker
}

// The crystal's c axis already lies along the spindle: aligning [0 0 1] keeps the orientation,
// so each result is the shortest range of the pass. Given twice, the direction is scanned twice
// and the later line is the preferred one; a target out of reach shows 999.00 and is not drawn.
TEST(AlignStep, AligningTheAxisAlongTheSpindleReproducesThePass) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(c_along_spindle()));
  const auto r = meridant_test::run_meridant_on("XFILE " + x +
                                                "\nSPACE GROUP P212121\nCOMPLETENESS 100 95 90\nLEAPFROG 10 20 90\n"
                                                "ALIGN UVW\nUVW 0 0 1\nUVW 0 0 1\nPSFILE run.ps\n");
  const int align = r.find("Open ps-file 0_run.ps");
  ASSERT_GT(align, 0);
  EXPECT_EQ(r.find("with the direct lattice vector [  0  0  1] alligned along the spindle axis.", align),
            align + 3);
  EXPECT_EQ(r.lines[static_cast<size_t>(align + 4)], "This corresponds to crystal rotx    0.000 roty    0.000 rotz    0.000");
  // The pass: 100% is beyond a full turn (the blind region about the spindle), then two ranges.
  EXPECT_GT(r.find("WARNING: the desired completeness ( 100.0%) can not be obtained in a full 360 degree rotation."), 0);
  const auto pass_ranges = values_after(r, "  Total oscillation range : ", 0, align);
  const auto pass_leapfrog = values_after(r, "  Total collected range   : ", 0, align);
  ASSERT_EQ(pass_ranges.size(), 2u);
  ASSERT_EQ(pass_leapfrog.size(), 1u);
  // The scan of each direction repeats the pass's searches.
  const int overview = r.find(kOverview, align);
  ASSERT_GT(overview, 0);
  EXPECT_EQ(values_after(r, "  Total oscillation range : ", align, overview),
            (std::vector<std::string>{pass_ranges[0], pass_ranges[1], pass_ranges[0], pass_ranges[1]}));
  const std::vector<std::string> results = {"  999.00", pass_ranges[0], pass_ranges[1], pass_leapfrog[0]};
  for (int t = 0; t < 4; ++t) {
    const int head = r.find(kOverview, overview + 4 * t);
    ASSERT_GT(head, 0) << t;
    for (int line = 2; line <= 3; ++line)
      EXPECT_EQ(r.lines[static_cast<size_t>(head + line)],
                "   0   0   1      0.000000  1.000000  0.000000    " + results[static_cast<size_t>(t)])
          << t;
  }
  // Pages: nothing for the target out of reach; the first [0 0 1] plain, the later one preferred.
  const auto ps = file_lines("0_run.ps");
  EXPECT_EQ(count_with(ps, "showpage"), 4);
  EXPECT_EQ(count_with(ps, "gs col2 n  2806 6590 m 2806 6590 l  2776 6640 m ([001]) show s clp gr"), 3);
  EXPECT_EQ(count_with(ps, "gs col4 n  2806 6590 m 2806 6590 l  2776 6640 m ([001]) show s clp gr"), 3);
  std::vector<std::string> markers;
  for (const auto& l : ps)
    if (l.find("([001])") != std::string::npos) markers.push_back(l.substr(0, 7));
  EXPECT_EQ(markers, (std::vector<std::string>{"gs col2", "gs col4", "gs col2", "gs col4", "gs col2", "gs col4"}));
}

// Red, as meridant's col4 renders.
bool red_pixel(const std::vector<unsigned char>& rgb, int width, int height, int ux, int uy) {
  const int px = static_cast<int>((17.0 + 0.1 * ux) * 72.0 / 72.0);
  const int py = height - 1 - static_cast<int>((17.0 + 0.1 * uy) * 72.0 / 72.0);
  const size_t at = (static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)) * 3;
  return rgb[at] > 200 && rgb[at + 1] < 60 && rgb[at + 2] < 60;
}

// Ghostscript renders the ALIGN file; the preferred direction is a red dot where the
// stereographic projection puts it: [0 0 1] along the spindle at the top of the circle.
TEST(AlignStep, GhostscriptRendersTheAlignPages) {
  if (std::system("gs --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(c_along_spindle()));
  meridant_test::run_meridant_on("XFILE " + x +
                                 "\nSPACE GROUP P212121\nCOMPLETENESS 95\nLEAPFROG 10 20 90\nALIGN UVW\n"
                                 "UVW 0 0 1\nUVW 1 0 0\nUVW 0 1 1\nPSFILE run.ps\n");
  ASSERT_TRUE(std::filesystem::exists("0_run.ps"));
  const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=a4 -dFIXEDMEDIA -r72 -sDEVICE=ppmraw ";
  ASSERT_EQ(std::system((gs + "-sOutputFile=page%d.ppm 0_run.ps > gs.log 2>&1").c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists("page2.ppm"));
  EXPECT_FALSE(std::filesystem::exists("page3.ppm"));
  const auto ps = file_lines("0_run.ps");
  for (int page = 1; page <= 2; ++page) {
    std::ifstream in("page" + std::to_string(page) + ".ppm", std::ios::binary);
    // The header's four words may be separated by comment lines.
    auto word = [&in] {
      std::string w;
      while (in >> w && w[0] == '#') std::getline(in, w);
      return w;
    };
    const std::string magic = word();
    const int width = std::atoi(word().c_str()), height = std::atoi(word().c_str());
    const int maxval = std::atoi(word().c_str());
    in.get();
    ASSERT_EQ(magic, "P6");
    ASSERT_EQ(maxval, 255);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    // The preferred marker of this page, wherever the shortest range put it.
    int seen = 0;
    for (const auto& l : ps) {
      if (l.rfind("gs col4 n ", 0) != 0 || l.find(" l ") == std::string::npos) continue;
      if (++seen != page) continue;
      std::istringstream coords(l.substr(10));
      int ux = 0, uy = 0;
      coords >> ux >> uy;
      EXPECT_TRUE(red_pixel(rgb, width, height, ux, uy)) << "page " << page << ": " << l;
    }
    EXPECT_EQ(seen, 2);
  }
}

// ALIGN ALL in P1: the nineteen built-in directions are scanned; with KAPPA each overview line is
// followed by its kappa and phi settings, and without those lines the run is the run without KAPPA.
TEST(AlignStep, AlignAllScansTheBuiltInDirectionsAndKappaOnlyAddsItsLines) {
  ScratchDir dir;
  GeneratedXFile gen = c_along_spindle();
  gen.missetting = {10.0, -20.0, 30.0};
  const std::string x = dir.write("a.x", meridant_test::xfile_text(gen));
  const std::string keywords = "XFILE " + x + "\nSPACE GROUP P1\nCOMPLETENESS 90\nALIGN\n";
  const auto plain = meridant_test::run_meridant_on(keywords);
  const auto kappa = meridant_test::run_meridant_on(keywords + "KAPPA 50\n");
  EXPECT_EQ(plain.count_containing("The shortest spindle range will be calculated for a crystal"), 19);
  const int head = plain.find(kOverview);
  ASSERT_GT(head, 0);
  EXPECT_EQ(plain.lines[static_cast<size_t>(head + 2)].substr(0, 12), "   0  -2   1");
  EXPECT_EQ(plain.lines[static_cast<size_t>(head + 20)].substr(0, 12), "   2   1   0");
  EXPECT_EQ(plain.lines[static_cast<size_t>(head + 21)], "");
  EXPECT_EQ(kappa.count_containing("        kappa "), 19);
  const int khead = kappa.find(kOverview);
  for (int n = 0; n < 19; ++n) {
    const std::string& setting = kappa.lines[static_cast<size_t>(khead + 3 + 2 * n)];
    EXPECT_TRUE(setting.rfind("        kappa ", 0) == 0) << setting;
  }
  std::vector<std::string> without;
  for (const auto& l : kappa.lines)
    if (l.rfind("        kappa ", 0) != 0 && l != "KAPPA 50") without.push_back(l);
  EXPECT_EQ(without, plain.lines);
}

}  // namespace
