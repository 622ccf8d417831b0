// The PostScript pages: the header and page frames line by line, the solution areas, the ALIGN
// markers, and a whole run's file rendered by Ghostscript.
#include "meridant/output/postscript_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

using meridant_test::ScratchDir;

using fixtures::file_contents;
using fixtures::file_lines;

// Lines written between two calls on an open file.
struct PageFile {
  ScratchDir dir;
  meridant::KeywordSettings settings{};
  meridant::PostScriptFile file{};
  std::ostringstream out;
  size_t seen = 0;

  explicit PageFile(int targets = 1) {
    settings.completeness_targets.assign(static_cast<size_t>(targets), 0.9f);
    meridant::open_ps_file(1, settings, file, out);
    seen = lines().size();
  }
  std::vector<std::string> lines() {
    file.stream.flush();
    return file_lines("1_meridant.ps");
  }
  std::vector<std::string> new_lines() {
    const auto all = lines();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen), all.end());
    seen = all.size();
    return fresh;
  }
};

TEST(PostScriptPages, HeaderOfAFileWithOneTarget) {
  PageFile p;
  EXPECT_EQ(p.out.str(), "Open ps-file 1_meridant.ps\n");
  const std::vector<std::string> header = {"%!PS-Adobe-2.0",
                                           "%%Title: meridant.ps",
                                           "%%Creator: meridant",
                                           "%%EndComments",
                                           "%%Pages:   1",
                                           "1 setlinecap",
                                           "/Helvetica-Bold findfont  150 scalefont setfont",
                                           "/prt-n {(   ) cvs show} def",
                                           "/s {stroke} bind def",
                                           "/m {moveto} bind def",
                                           "/l {lineto} bind def",
                                           "/gs {gsave} bind def",
                                           "/gr {grestore} bind def",
                                           "/a {2 copy m l} bind def",
                                           "/f {fill} bind def",
                                           "/cl {  2806  4039 4 2 roll m l} bind def",
                                           "/n {newpath} bind def",
                                           "/clp {closepath} bind def",
                                           "/w {setlinewidth}  bind def",
                                           "/col0 {0 0 0 setrgbcolor} bind def",
                                           "/col1 {0 0 0.4 setrgbcolor} bind def",
                                           "/col2 {0 0.3 0 setrgbcolor} bind def",
                                           "/col3 {0 1 1 setrgbcolor} bind def",
                                           "/col4 {1 0 0 setrgbcolor} bind def",
                                           "/col5 {1 0 1 setrgbcolor} bind def",
                                           "/col6 {1 0.9 0 setrgbcolor} bind def",
                                           "/col7 {1 1 1 setrgbcolor} bind def",
                                           " 0.100  0.100 scale",
                                           " 170  170 translate",
                                           "15 setlinewidth",
                                           "save"};
  EXPECT_EQ(p.lines(), header);
}

TEST(PostScriptPages, NameAndPageCountFollowTheSettings) {
  ScratchDir dir;
  meridant::KeywordSettings s{};
  s.psfile_name.assign("plots.ps");
  s.leapfrog.resize(2);
  meridant::PostScriptFile file{};
  std::ostringstream out;
  meridant::open_ps_file(2, s, file, out);
  meridant::close_ps_file(file);
  const auto lines = file_lines("2_plots.ps");
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "%%Title: plots.ps");
  EXPECT_EQ(lines[4], "%%Pages:   8");  // six default targets and two LEAPFROG commands
  EXPECT_EQ(lines.back(), "restore");
}

// Each position of the page is the unit conversion of centre plus or minus a multiple of the radius.
TEST(PostScriptPages, PageUnitsOfTheFixedPositions) {
  struct Case {
    float cm;
    int units;
  } cases[] = {{9.9f, 2806},
               {14.25f, 4039},
               {9.0f, 2551},
               {9.9f - 0.6f * 9, 1276},
               {14.25f + 1.3f * 9, 7356},
               {9.9f - 0.7f * 9, 1020},
               {14.25f + 1.4f * 9, 7611},
               {9.9f + 0.9f * 9, 5102},
               {14.25f + 0.94f * 9, 6437},
               {9.9f - 0.98f * 9, 306},
               {14.25f - 0.98f * 9, 1539},
               {9.9f - 0.65f * 9, 1148},
               {14.25f - 1.2f * 9, 978},
               {9.9f - 0.75f * 9, 893},
               {14.25f + 1.2f * 9, 7101}};
  for (const auto& c : cases) EXPECT_EQ(meridant::page_units(c.cm), c.units) << c.cm;
}

TEST(PostScriptPages, CompletenessPageFrameAndItsEnd) {
  PageFile p;
  meridant::begin_completeness_page(p.file, 0.954f, 1);
  EXPECT_EQ(
      p.new_lines(),
      (std::vector<std::string>{
          "restore", "%%Page:  1  1", "save", "/Helvetica-Bold findfont  225 scalefont setfont",
          "n 1276 7356 m (Overall completeness:  95%) show clp gs col0 s gr",
          "/Helvetica-Bold findfont  150 scalefont setfont", "n 2806 4039 2551    0  360 arc clp",
          "gs col6 fill s gr", "gs", "n 5102 4069 m (  0) show col2 s clp",
          "n 2556 6437 m ( 90) show col2 s clp", "n  306 4069 m (180) show col2 s clp",
          "n 2836 1539 m (270) show col2 s clp",
          "n 1148  978 m (spindle angle is shown in green) show col2 s clp", "gr", "15 setlinewidth", "n"}));
  meridant::write_relative_completeness(p.file, 97.24f);
  meridant::finish_completeness_page(p.file);
  EXPECT_EQ(p.new_lines(),
            (std::vector<std::string>{
                "n  893 7101 m (Completeness relative to 360 deg sweep: 97.2%) show clp gs col0 s gr",
                "0 0 m clp gs col4 s gr",
                "n [90 30] 0 setdash  2806 4039  425    0  360 arc  2836 4514 m   30 prt-n clp gs col0 s gr",
                "n [60 30] 0 setdash  2806 4039  638    0  360 arc  2836 4727 m   45 prt-n clp gs col0 s gr",
                "n [30 30] 0 setdash  2806 4039  850    0  360 arc  2836 4939 m   60 prt-n clp gs col0 s gr",
                "n [30 90] 0 setdash  2806 4039 1276    0  360 arc  2836 5365 m   90 prt-n clp gs col0 s gr",
                "n [30 60] 0 setdash  2806 4039 1701    0  360 arc  2836 5790 m  120 prt-n clp gs col0 s gr",
                "n [30 30] 0 setdash  2806 4039 1913    0  360 arc  2836 6002 m  135 prt-n clp gs col0 s gr",
                "n [90  0] 0 setdash  2806 4039 2551    0  360 arc  2836 6640 m  180 prt-n clp gs col0 s gr",
                "n   255 4039 m 5357 4039 l clp gs col0 s gr", "n  2806 1488 m 2806 6590 l clp gs col0 s gr",
                "showpage"}));
  meridant::begin_completeness_page(p.file, 0.9f, 2, 10.0f, 20.0f);
  const auto second = p.new_lines();
  ASSERT_GE(second.size(), 6u);
  EXPECT_EQ(second[1], "%%Page:  2  2");
  EXPECT_EQ(second[4], "n 1020 7611 m (LEAPFROG sweep 10.00 step 20.00) show clp gs col0 s gr");
  EXPECT_EQ(second[5], "n 1276 7356 m (Overall completeness:  90%) show clp gs col0 s gr");
}

// A file closed while a page is in progress (a search that stopped the run while it drew) gets
// that page finished first: its rings, axes and showpage, then the closing restore.
TEST(PostScriptPages, ClosingFinishesAPageInProgress) {
  const struct {
    const char* what;
    int kind;  // 0 completeness, 1 ALIGN
    std::vector<std::string> last;
  } cases[] = {
      {"completeness", 0, {"n  2806 1488 m 2806 6590 l clp gs col0 s gr", "showpage", "restore"}},
      {"ALIGN", 1, {"0 0 m clp gs col4 s", "showpage", "restore"}},
  };
  for (const auto& c : cases) {
    PageFile p;
    if (c.kind == 0)
      meridant::begin_completeness_page(p.file, 0.9f, 1);
    else
      meridant::begin_align_page(p.file, 1, 0.9f, 0.0f, 0.0f, meridant::Matrix3::identity(), "CUBIC");
    meridant::close_ps_file(p.file);
    const auto lines = file_lines("1_meridant.ps");
    ASSERT_GE(lines.size(), 3u) << c.what;
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), c.last) << c.what;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "showpage"), 1) << c.what;
  }
  // A finished page is not finished twice.
  PageFile p;
  meridant::begin_completeness_page(p.file, 0.9f, 1);
  meridant::finish_completeness_page(p.file);
  meridant::close_ps_file(p.file);
  const auto lines = file_lines("1_meridant.ps");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "showpage"), 1);
  EXPECT_EQ(lines.back(), "restore");
}

// A range of 0 lies on the centre and one of 180 degrees on the outer circle; a point 2 units
// from the last kept one is dropped, one 3 units away is kept. A range of 0.12 degrees is 0.006 cm,
// 1.70 units beyond the centre's 2806.30: x 2808; 0.19 degrees is 2.69 units: x 2809. At 90
// degrees the outer circle lies at 23.25 cm, 6590.55 units: y 6591.
TEST(PostScriptPages, SolutionAreasThinTheirPointsAndTurnByHalfATurn) {
  PageFile p;
  meridant::SolutionList s;
  s.start_deg = {0.0f, 0.0f, 0.0f, 0.0f, 90.0f, 90.0f, 90.0f};
  s.range_deg = {0.0f, 0.12f, 0.19f, 180.0f, 180.0f, 90.0f, 45.0f};
  meridant::draw_solution_chunk(p.file, s, 1, 7);
  EXPECT_EQ(p.new_lines(),
            (std::vector<std::string>{
                "  2806  4039 m", "  2806  4039 l  2809  4039 l  5357  4039 l  2806  6591 l  2806  5315 l",
                "  2806  4677 l", "  2806  4039 m clp", "gs col4 f s gr", "n", "  2806  4039 m",
                "  2806  4039 l  2803  4039 l   255  4039 l  2806  1487 l  2806  2763 l", "  2806  3401 l",
                "  2806  4039 m clp", "gs col4 f s gr", "n", "clp", "gs col4 f s gr"}));
  // A chunk without solutions draws only the centre and the closing lines.
  meridant::draw_solution_chunk(p.file, meridant::SolutionList{}, 1, 0);
  EXPECT_EQ(p.new_lines(), (std::vector<std::string>{"  2806  4039 m", "  2806  4039 m clp", "gs col4 f s gr",
                                                     "n", "  2806  4039 m", "  2806  4039 m clp",
                                                     "gs col4 f s gr", "n", "clp", "gs col4 f s gr"}));
}

TEST(PostScriptPages, AlignPageShowsTheAxesInThePlaneAndTheMarkers) {
  PageFile p(2);
  // The identity: a, b, c along the frame; c (0 0 1) stands out of the page and is not drawn.
  const meridant::Matrix3 identity = meridant::Matrix3::from_rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  meridant::begin_align_page(p.file, 1, 0.95f, 0.0f, 0.0f, identity, "ORTHORHOMBIC");
  EXPECT_EQ(p.new_lines(),
            (std::vector<std::string>{
                "restore", "%%Page:  1  1", "save", "15 setlinewidth", "n",
                "/Helvetica-Bold findfont  225 scalefont setfont",
                "n 1276 7356 m (ALIGN option with  95% completeness) show clp gs col0 s gr",
                "/Helvetica-Bold findfont  120 scalefont setfont", "n 2806 4039 2551    0  360 arc clp",
                "gs col6 fill s gr", "n 2806 4039 2551    0  360 arc gs col0 s gr",
                "n   255 4039 m 5357 4039 l clp gs col0 s gr", "n  2806 1488 m 2806 6590 l clp gs col0 s gr",
                "60 setlinewidth", "n", "gs"}));
  // A direction along Z sits at the centre; a component of 10 fills its one-digit field with
  // an asterisk; each negative index has its bar.
  meridant::draw_direction_marker(p.file, {true, 0, 0, 1, {0.0f, 0.0f, 1.0f}, 42.4f});
  meridant::draw_direction_marker(p.file, {false, 10, -1, 0, {0.6f, 0.8f, 0.0f}, 120.6f});
  meridant::finish_align_page(p.file);
  EXPECT_EQ(p.new_lines(),
            (std::vector<std::string>{"gs col4 n  2806 4039 m 2806 4039 l  2776 4089 m ([001]) show s clp gr",
                                      "gs col4 n  2806 3979 m ( 42) show s clp gr",
                                      "gs col2 n  4337 6080 m 4337 6080 l  4307 6130 m ([*10]) show s clp gr",
                                      " 15 w gs col2 n  4382 6220 m 4412 6220 l s clp gs  60 w",
                                      "gs col2 n  4337 6020 m (121) show s clp gr", "0 0 m clp gs col4 s",
                                      "showpage"}));
  // Trigonal and hexagonal cells add the three face diagonals, where they lie in the plane.
  meridant::begin_align_page(p.file, 2, 0.9f, 5.0f, 10.0f, identity, "HEXAGONAL");
  const auto page = p.new_lines();
  EXPECT_EQ(page[6], "n 1020 7611 m (ALIGN option with  90% completeness ) show clp gs col0 s gr");
  EXPECT_EQ(page[7], "n 1276 7356 m (using LEAPFROG sweep  5.00 step 10.00) show clp gs col0 s gr");
  EXPECT_EQ(page[14], "n  1002 2235 m 4610 5843 l clp gs col0 s gr");  // [1 1 0] at 45 degrees
  EXPECT_EQ(page[15], "60 setlinewidth");
}

// Red, yellow and dark pixels of a rendered page.
struct Raster {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The header's four words may be separated by comment lines.
    auto word = [&in] {
      std::string w;
      while (in >> w && w[0] == '#') std::getline(in, w);
      return w;
    };
    const std::string magic = word();
    width = std::atoi(word().c_str());
    height = std::atoi(word().c_str());
    const int maxval = std::atoi(word().c_str());
    in.get();
    if (magic != "P6" || width <= 0 || height <= 0 || maxval != 255) return false;
    rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return static_cast<bool>(in);
  }
  // The pixel of a page point in meridant's units, at dpi dots per inch, from the bottom left.
  const unsigned char* at_units(int ux, int uy, int dpi) const {
    const double to_px = dpi / 72.0;
    const int px = static_cast<int>((17.0 + 0.1 * ux) * to_px);
    const int py = height - 1 - static_cast<int>((17.0 + 0.1 * uy) * to_px);
    return &rgb[(static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)) * 3];
  }
};

bool red(const unsigned char* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool yellow(const unsigned char* p) { return p[0] > 200 && p[1] > 180 && p[2] < 60; }

double number_after(const meridant_test::RunResult& r, const std::string& head, int from) {
  for (int i = from; i < static_cast<int>(r.lines.size()); ++i)
    if (r.lines[static_cast<size_t>(i)].rfind(head, 0) == 0)
      return std::stod(r.lines[static_cast<size_t>(i)].substr(head.size()));
  return -1.0;
}

// Ghostscript renders every page of a run without an error, and each page is red along the
// shortest solution and its half-turn copy, yellow near the rim and dark at the diameters.
TEST(PostScriptPages, GhostscriptRendersEveryPageOfARun) {
  if (std::system("gs --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  ScratchDir dir;
  meridant_test::GeneratedXFile gen;
  gen.resolution = {30.0, 3.0};
  const std::string x = dir.write("a.x", meridant_test::xfile_text(gen));
  const auto run = meridant_test::run_meridant_on(
      "XFILE " + x + "\nSPACE GROUP P212121\nCOMPLETENESS 95 80\nPSFILE run.ps\n");
  ASSERT_TRUE(std::filesystem::exists("1_run.ps"));
  const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=a4 -dFIXEDMEDIA -r72 ";
  ASSERT_EQ(std::system((gs + "-sDEVICE=png16m -sOutputFile=page%d.png 1_run.ps > gs.log 2>&1").c_str()), 0)
      << "gs log:\n"
      << file_contents("gs.log");
  ASSERT_EQ(std::system((gs + "-sDEVICE=ppmraw -sOutputFile=page%d.ppm 1_run.ps >> gs.log 2>&1").c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists("page1.png"));
  EXPECT_TRUE(std::filesystem::exists("page2.png"));
  EXPECT_FALSE(std::filesystem::exists("page3.png"));
  int from = 0;
  for (int page = 1; page <= 2; ++page) {
    Raster r;
    ASSERT_TRUE(r.read("page" + std::to_string(page) + ".ppm")) << page;
    from = run.find("Shortest oscillation range possible:", from) + 1;
    ASSERT_GT(from, 0);
    const double start = number_after(run, "  Starting spindle angle  : ", from);
    const double range = number_after(run, "  Total oscillation range : ", from);
    const double rad = start * 3.14159265358979 / 180.0;
    // Halfway out along the shortest solution's start angle, and the same half a turn on.
    const double rho = 2551.0 * range / 180.0 / 2.0;
    const int dx = static_cast<int>(rho * std::cos(rad)), dy = static_cast<int>(rho * std::sin(rad));
    EXPECT_TRUE(red(r.at_units(2806 + dx, 4039 + dy, 72))) << "page " << page;
    EXPECT_TRUE(red(r.at_units(2806 - dx, 4039 - dy, 72))) << "page " << page;
    EXPECT_TRUE(yellow(r.at_units(2806 + 1700, 4039 + 1700, 72))) << "page " << page;  // 0.94 R at 45 degrees
    const unsigned char* axis = r.at_units(2806 + 2450, 4039, 72);
    EXPECT_LT(axis[0] + axis[1] + axis[2], 200) << "page " << page;
  }
}

}  // namespace
