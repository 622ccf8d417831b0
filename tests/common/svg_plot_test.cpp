// Plots as SVG: the Plotmtv lines read back into curves, and the drawing an XML parser and a browser accept.
#include "common/svg_plot.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/plot_file.hpp"

namespace {

namespace fs = std::filesystem;

// A plot in the form the corvan plot files take: plot options, then curves with "# Curve"
// comments, a blank line before one of them, a bare label and a field of asterisks.
const std::vector<std::string> kPlot = {
    "$ DATA=CURVE2D",
    "% toplabel  = 'Maximal oscillation width'",
    "% subtitle  = ' to avoid overlapped spots '",
    "% xmin = 0",
    "% ymin = 0",
    "% ymax = 3.0",
    "% xlabel = 'Phi'",
    "% ylabel = Phi step",
    "# Curve 1",
    "% linetype   = 11",
    "% linewidth  = 3",
    "% linecolor  = 3",
    "% linelabel  = 'resol.  2.00  '",
    "  0   1.50",
    " 50   0.75",
    "100  *****",
    "",
    "# Curve 2",
    "% linetype   = 5",
    "% linelabel  = 'Experiment & <theory>'",
    "% markertype = 10",
    "% linecolor  = 4",
    "200   3.00",
    "$ END",
};

// Every line gets its newline, the last one included, which is the form compared with the written
// files.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// The (x, y) pairs of each polyline of an SVG text, in order.
std::vector<std::vector<std::pair<double, double>>> polylines(const std::string& svg) {
  std::vector<std::vector<std::pair<double, double>>> curves;
  const std::regex polyline("<polyline[^>]* points=\"([^\"]*)\"");
  const std::regex pair("(-?[0-9.]+),(-?[0-9.]+)");
  for (auto p = std::sregex_iterator(svg.begin(), svg.end(), polyline); p != std::sregex_iterator(); ++p) {
    const std::string points = (*p)[1];
    // The curve is added before its points are read, so a polyline with no matching pairs still
    // counts as a curve.
    auto& curve = curves.emplace_back();
    for (auto q = std::sregex_iterator(points.begin(), points.end(), pair); q != std::sregex_iterator(); ++q)
      curve.emplace_back(std::stod((*q)[1]), std::stod((*q)[2]));
  }
  return curves;
}

TEST(SvgPlot, ReadsLabelsLimitsStylesAndPoints) {
  // Quotes around a value are taken off along with the blanks at its ends, keeping inner blanks as
  // in "resol.  2.00"; an unquoted value such as Phi step is kept whole. An option never given,
  // like xmax, stays empty, and a markertype line turns markers on.
  const common::PlotDescription plot = common::read_plotmtv_lines(kPlot);
  EXPECT_EQ(plot.title, "Maximal oscillation width");
  EXPECT_EQ(plot.subtitle, "to avoid overlapped spots");
  EXPECT_EQ(plot.x_label, "Phi");
  EXPECT_EQ(plot.y_label, "Phi step");
  EXPECT_EQ(plot.x_min, 0.0);
  EXPECT_EQ(plot.y_max, 3.0);
  EXPECT_FALSE(plot.x_max.has_value());
  ASSERT_EQ(plot.curves.size(), 2u);
  const common::PlotCurve& first = plot.curves[0];
  EXPECT_EQ(first.label, "resol.  2.00");
  EXPECT_EQ(first.line_type, 11);
  EXPECT_EQ(first.line_width, 3);
  EXPECT_EQ(first.line_color, 3);
  EXPECT_FALSE(first.markers);
  ASSERT_EQ(first.points.size(), 3u);
  EXPECT_EQ(first.points[1][0], 50.0);
  EXPECT_EQ(first.points[1][1], 0.75);
  EXPECT_TRUE(std::isinf(first.points[2][1])) << "a field of asterisks is kept as a value off the scale";
  const common::PlotCurve& second = plot.curves[1];
  EXPECT_TRUE(second.markers);
  EXPECT_EQ(second.line_color, 4);
  EXPECT_EQ(second.points.size(), 1u);
}

TEST(SvgPlot, CurvesWithoutCommentsAreSeparatedByBlankLinesAndStyles) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::size_t> points_per_curve;
  };
  // A blank line, a style line after points or a # Curve comment starts a new curve. Two comments
  // in a row leave an empty first curve, and options without points make no curve.
  const Case cases[] = {
      {{"1 2", "2 3", "", "1 1"}, {2, 1}},
      {{"% linecolor = 2", "1 2", "% linecolor = 3", "1 1", "2 2"}, {1, 2}},
      {{"# Curve 1", "# Curve 2", "1 1"}, {0, 1}},
      {{"$ DATA=CURVE2D", "% toplabel = 'no curve'"}, {}},
  };
  for (const Case& c : cases) {
    const common::PlotDescription plot = common::read_plotmtv_lines(c.lines);
    std::vector<std::size_t> counts;
    for (const auto& curve : plot.curves) counts.push_back(curve.points.size());
    EXPECT_EQ(counts, c.points_per_curve) << joined(c.lines);
  }
}

// Frame from x = 80 to 520 and y = 410 (bottom) to 70 (top). The x axis starts at the fixed 0
// and ends at the data's 200, a whole tick step of 50 (200 / 6 rounds up to 50); the y axis runs
// over the fixed 0 to 3.
TEST(SvgPlot, PointsLandWhereTheAxesPutThem) {
  // Worked through, (0, 1.5) lands at x = 80, y = 410 - 170 = 240, and (50, 0.75) at x = 80 + 0.25
  // x 440 = 190, y = 410 - 85 = 325. Curve 2's (200, 3.0) is the top right corner, (520, 70).
  const std::string svg = joined(common::svg_document_lines(common::read_plotmtv_lines(kPlot)));
  const auto curves = polylines(svg);
  ASSERT_EQ(curves.size(), 2u);
  ASSERT_EQ(curves[0].size(), 3u);
  EXPECT_DOUBLE_EQ(curves[0][0].first, 80.0);
  EXPECT_DOUBLE_EQ(curves[0][0].second, 410.0 - 1.5 / 3.0 * 340.0);
  EXPECT_DOUBLE_EQ(curves[0][1].first, 80.0 + 50.0 / 200.0 * 440.0);
  EXPECT_DOUBLE_EQ(curves[0][1].second, 410.0 - 0.75 / 3.0 * 340.0);
  EXPECT_LT(curves[0][2].second, 70.0) << "an off-scale value is drawn above the frame";
  ASSERT_EQ(curves[1].size(), 1u);
  EXPECT_DOUBLE_EQ(curves[1][0].first, 520.0);
  EXPECT_DOUBLE_EQ(curves[1][0].second, 70.0);
  // Ticks at 0, 50, ..., 200 and 0, 0.5, ..., 3.0, labelled with the decimals of their step.
  for (const char* label : {">0<", ">50<", ">200<", ">0.5<", ">3.0<"})
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  // Label text is escaped for XML: the ampersand and the angle brackets become entities.
  EXPECT_NE(svg.find("Experiment &amp; &lt;theory&gt;"), std::string::npos);
  EXPECT_NE(svg.find(">Maximal oscillation width</text>"), std::string::npos);
  EXPECT_NE(svg.find("<circle"), std::string::npos) << "the curve with markers has its points drawn";
}

// Each case must still give finite numbers, with no nan, inf or asterisk field in the text: a
// single x, no points at all, values far beyond a set ymax, a span that overflows a double, and
// spans of 1e-300 and of the smallest subnormal.
TEST(SvgPlot, ASingleValueNoPointOrValuesBeyondAnyScaleStillGiveAnAxis) {
  for (const std::vector<std::string>& lines :
       {std::vector<std::string>{"5 7", "5 7"}, std::vector<std::string>{"% toplabel = 'empty'"},
        std::vector<std::string>{"% ymax = 3.0", "0 1e30", "1 -1e30"},
        std::vector<std::string>{"-1e308 1", "1e308 2"}, std::vector<std::string>{"0 1", "1e-300 1"},
        std::vector<std::string>{"0 1", "4.9e-324 1"}}) {
    const std::string svg = joined(common::svg_element_lines(common::read_plotmtv_lines(lines), "p"));
    EXPECT_EQ(svg.find("nan"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("inf"), std::string::npos) << svg;
    EXPECT_EQ(svg.find('*'), std::string::npos) << svg;
  }
}

TEST(SvgPlot, TheWriterPicksTheFormByTheName) {
  // The folder is named by the process id and removed with both files at the end.
  const fs::path folder = fs::temp_directory_path() / ("svg_plot_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string svg_path = (folder / "plot.svg").string();
  const std::string mtv_path = (folder / "plot.svg.mtv").string();
  // There is one call per form: the name ending in .svg gets the drawing, and the one ending in
  // .mtv gets the lines as given.
  common::write_plot_lines(svg_path, kPlot, "a", "b");
  common::write_plot_lines(mtv_path, kPlot, "a", "b");
  auto text = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(text(mtv_path), joined(kPlot));
  EXPECT_EQ(text(svg_path), joined(common::svg_document_lines(common::read_plotmtv_lines(kPlot))));
  // rfind from position 0 matches only at the start, so the document must begin with the XML
  // declaration.
  EXPECT_EQ(text(svg_path).rfind("<?xml", 0), 0u);
  // A well-formed document for any XML reader.
  const std::string check = "xmllint --noout '" + svg_path + "'";
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
  fs::remove_all(folder);
}

TEST(SvgPlot, OnlyANameEndingInSvgIsDrawn) {
  struct Case {
    const char* name;
    bool svg;
  };
  const Case cases[] = {{"phimax.svg", true}, {"a/b.svg", true}, {".svg", true},      {"phimax.mtv", false},
                        {"plot.SVG", false},  {"svg", false},    {"x.svg.mtv", false}};
  // The match needs .svg at the very end and is case-sensitive: plot.SVG and x.svg.mtv are not
  // drawn, while .svg alone is.
  for (const Case& c : cases) EXPECT_EQ(common::names_svg_file(c.name), c.svg) << c.name;
}

}  // namespace
