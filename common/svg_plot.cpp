// Plots drawn as SVG from the lines of their Plotmtv file, so that both forms hold the same points.
#include "common/svg_plot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/markup_text.hpp"

namespace common {
namespace {

// ---- Reading the Plotmtv lines ----

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// An option value: quoted ('...') or bare; the blanks inside the quotes only pad the label.
std::string option_text(std::string_view value) {
  value = trimmed(value);
  if (!value.empty() && value.front() == '\'') {
    value.remove_prefix(1);
    if (!value.empty() && value.back() == '\'') value.remove_suffix(1);
  }
  return std::string(trimmed(value));
}

// A plotted number; a field of asterisks holds a value too large for it.
double plotted_number(std::string_view word) {
  const std::optional<double> value = parse_real(word);
  if (value && std::isfinite(*value)) return *value;
  return std::numeric_limits<double>::infinity();
}

int option_integer(std::string_view value, int otherwise) {
  const std::optional<long long> number = parse_int(option_text(value));
  constexpr long long kLargest = 1000;  // no style number of the format comes near
  return number && *number >= 0 && *number <= kLargest ? static_cast<int>(*number) : otherwise;
}

class PlotmtvReader {
 public:
  void line(std::string_view text) {
    const std::string_view content = trimmed(text);
    if (content.empty() || content.front() == '#') {
      separated_ = true;  // a blank line or a "# Curve" comment ends the curve before it
      if (content.rfind("# Curve", 0) == 0) start_curve();
      return;
    }
    if (content.front() == '$') return;  // DATA=CURVE2D and END frame the data
    if (content.front() == '%') {
      option(content.substr(1));
      return;
    }
    point(content);
  }

  PlotDescription finish() { return std::move(plot_); }

 private:
  void start_curve() {
    plot_.curves.emplace_back();
    separated_ = false;
  }

  // A curve's option or point after the points of the one before belongs to a new curve.
  PlotCurve& curve() {
    if (plot_.curves.empty() || (separated_ && !plot_.curves.back().points.empty())) start_curve();
    return plot_.curves.back();
  }

  void option(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = trimmed(text.substr(0, equals));
    const std::string_view value = text.substr(equals + 1);
    if (key == "toplabel")
      plot_.title = option_text(value);
    else if (key == "subtitle")
      plot_.subtitle = option_text(value);
    else if (key == "xlabel")
      plot_.x_label = option_text(value);
    else if (key == "ylabel")
      plot_.y_label = option_text(value);
    else if (key == "xmin")
      plot_.x_min = parse_real(option_text(value));
    else if (key == "xmax")
      plot_.x_max = parse_real(option_text(value));
    else if (key == "ymin")
      plot_.y_min = parse_real(option_text(value));
    else if (key == "ymax")
      plot_.y_max = parse_real(option_text(value));
    else if (key == "linelabel")
      curve_option().label = option_text(value);
    else if (key == "linetype")
      curve_option().line_type = option_integer(value, 1);
    else if (key == "linewidth")
      curve_option().line_width = option_integer(value, 1);
    else if (key == "linecolor")
      curve_option().line_color = option_integer(value, 1);
    else if (key == "markertype")
      curve_option().markers = option_integer(value, 0) > 0;
  }

  PlotCurve& curve_option() {
    PlotCurve& c = curve();
    if (!c.points.empty()) return plot_.curves.emplace_back();  // a style after data: next curve
    return c;
  }

  void point(std::string_view text) {
    const std::size_t gap = text.find_first_of(" \t");
    if (gap == std::string_view::npos) return;  // a point has two numbers
    PlotCurve& c = curve();
    separated_ = false;
    c.points.push_back({plotted_number(text.substr(0, gap)), plotted_number(trimmed(text.substr(gap)))});
  }

  PlotDescription plot_;
  bool separated_ = false;
};

// ---- Drawing ----

// The picture, in SVG user units (pixels at 100 %): the frame leaves room for the title above,
// the tick labels and axis name below and left, and the legend on the right.
constexpr double kWidth = 720;
constexpr double kHeight = 480;
constexpr double kFrameLeft = 80;
constexpr double kFrameRight = 520;
constexpr double kFrameTop = 70;
constexpr double kFrameBottom = 410;
constexpr double kTickLength = 5;
constexpr double kLegendLeft = kFrameRight + 20;
constexpr double kLegendSample = 30;  // length of a legend's line sample
constexpr double kLegendRowHeight = 20;
constexpr double kMarkerRadius = 3;
// Beyond the frame, where a value the file could not hold is drawn (and clipped).
constexpr double kOffScale = 4;
constexpr int kCoordinateDecimals = 2;
constexpr int kNumberField = 24;  // wide enough for any coordinate or tick value printed
// About this many tick steps across an axis, of 1, 2 or 5 times a power of ten.
constexpr double kTickSteps = 6;
constexpr int kMostTicks = 40;
constexpr int kMostTickDecimals = 6;
// Coordinates of points far off the axes are kept this far outside the picture: the frame clips
// them, and the numbers stay short.
constexpr double kFarOutside = 10000;

// Line colours by the Plotmtv colour number, distinct on white paper and on screen.
constexpr std::string_view kColours[] = {"#000000", "#d62728", "#2ca02c", "#1f77b4", "#9467bd", "#ff7f0e",
                                         "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};
constexpr int kColourCount = static_cast<int>(std::size(kColours));

// A number for a drawing: Fw.d trimmed, without the point Fw.0 leaves after a whole number; a
// value too large for the field in its shortest free form.
std::string number(double value, int decimals) {
  std::string text(trimmed(format_F(value, kNumberField, decimals)));
  if (!text.empty() && text.front() == '*') return std::string(trimmed(list_item(value)));
  if (decimals == 0 && !text.empty() && text.back() == '.') text.pop_back();
  return text;
}
std::string coordinate(double value) { return number(value, kCoordinateDecimals); }

std::string attribute(std::string_view name, std::string_view value) {
  std::string text;
  text.reserve(name.size() + value.size() + 4);
  text.append(" ").append(name).append("=\"").append(value).append("\"");
  return text;
}

struct Axis {
  double low = 0;
  double high = 1;
  double step = 1;
  int decimals = 0;
};

double nice_step(double span) {
  const double raw = span / kTickSteps;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0})
    if (factor * magnitude >= raw) return factor * magnitude;
  return 10.0 * magnitude;
}

// The range an axis shows: the limits the file fixes, otherwise the data's, widened to whole
// tick steps.
Axis axis_for(const std::vector<double>& values, std::optional<double> fixed_low,
              std::optional<double> fixed_high) {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  for (double v : values)
    if (std::isfinite(v)) {
      low = std::min(low, v);
      high = std::max(high, v);
    }
  if (!std::isfinite(low)) low = 0, high = 1;  // no point to show
  if (fixed_low && std::isfinite(*fixed_low)) low = *fixed_low;
  if (fixed_high && std::isfinite(*fixed_high)) high = *fixed_high;
  // One value, or values too close to tell apart: any span around them.
  constexpr double kNarrowestSpan = 1e-200;
  if (!(high - low > kNarrowestSpan)) high = low + std::max(1.0, std::abs(low));
  if (!std::isfinite(high - low)) low = 0, high = 1;  // beyond what a drawing can scale
  Axis axis;
  axis.step = nice_step(high - low);
  axis.low = fixed_low ? low : std::floor(low / axis.step) * axis.step;
  axis.high = fixed_high ? high : std::ceil(high / axis.step) * axis.step;
  axis.decimals =
      std::clamp(-static_cast<int>(std::floor(std::log10(axis.step) + 1e-9)), 0, kMostTickDecimals);
  return axis;
}

std::vector<double> tick_values(const Axis& axis) {
  std::vector<double> ticks;
  const double first = std::ceil(axis.low / axis.step - 1e-9);
  for (int i = 0; i < kMostTicks; ++i) {
    const double value = (first + i) * axis.step;
    if (value > axis.high + axis.step * 1e-9) break;
    ticks.push_back(value);
  }
  return ticks;
}

struct Frame {
  Axis x, y;
  double px(double value) const {
    if (!std::isfinite(value)) return kFrameRight + kOffScale;
    return within_reach(kFrameLeft + (value - x.low) / (x.high - x.low) * (kFrameRight - kFrameLeft));
  }
  double py(double value) const {
    if (!std::isfinite(value)) return kFrameTop - kOffScale;
    return within_reach(kFrameBottom - (value - y.low) / (y.high - y.low) * (kFrameBottom - kFrameTop));
  }
  static double within_reach(double pixel) { return std::clamp(pixel, -kFarOutside, kWidth + kFarOutside); }
};

std::string colour(int number) { return std::string(kColours[number % kColourCount]); }

// Stroke attributes of a curve: Plotmtv's widths 1..3 as thin to bold lines, its dash patterns.
std::string stroke(const PlotCurve& curve) {
  std::string s = attribute("fill", "none");
  if (curve.line_type == 0) return s + attribute("stroke", "none");
  s += attribute("stroke", colour(curve.line_color));
  constexpr double kBaseWidth = 0.4;
  constexpr double kWidthPerStep = 0.6;
  s += attribute("stroke-width", coordinate(kBaseWidth + kWidthPerStep * std::max(1, curve.line_width)));
  constexpr int kFirstSolidType = 10;
  if (curve.line_type >= 2 && curve.line_type < kFirstSolidType) {
    // Types 2 to 9: long dashes, dots, short dots, dashes, then mixed patterns.
    constexpr std::string_view kDashes[] = {"10 4",    "2 3", "1 3",         "6 3",
                                            "8 3 2 3", "4 4", "8 3 2 3 2 3", "12 3"};
    s += attribute("stroke-dasharray", std::string(kDashes[curve.line_type - 2]));
  }
  return s;
}

void add_text(std::vector<std::string>& out, double x, double y, std::string_view anchor,
              std::string_view extra, const std::string& text) {
  out.push_back("<text" + attribute("x", coordinate(x)) + attribute("y", coordinate(y)) +
                attribute("text-anchor", std::string(anchor)) + std::string(extra) + ">" +
                markup_escaped(text) + "</text>");
}

void add_axes(std::vector<std::string>& out, const Frame& frame, const PlotDescription& plot) {
  out.push_back("<g class=\"axes\" stroke=\"#000000\" stroke-width=\"1\">");
  out.push_back("<rect" + attribute("x", coordinate(kFrameLeft)) + attribute("y", coordinate(kFrameTop)) +
                attribute("width", coordinate(kFrameRight - kFrameLeft)) +
                attribute("height", coordinate(kFrameBottom - kFrameTop)) + attribute("fill", "none") + "/>");
  for (double t : tick_values(frame.x)) {
    const std::string x = coordinate(frame.px(t));
    out.push_back("<line" + attribute("x1", x) + attribute("y1", coordinate(kFrameBottom)) +
                  attribute("x2", x) + attribute("y2", coordinate(kFrameBottom + kTickLength)) + "/>");
  }
  for (double t : tick_values(frame.y)) {
    const std::string y = coordinate(frame.py(t));
    out.push_back("<line" + attribute("x1", coordinate(kFrameLeft - kTickLength)) + attribute("y1", y) +
                  attribute("x2", coordinate(kFrameLeft)) + attribute("y2", y) + "/>");
  }
  out.push_back("</g>");
  out.push_back("<g class=\"tick-labels\" font-size=\"11\">");
  constexpr double kLabelGap = 16;
  for (double t : tick_values(frame.x))
    add_text(out, frame.px(t), kFrameBottom + kLabelGap, "middle", "", number(t, frame.x.decimals));
  for (double t : tick_values(frame.y))
    add_text(out, kFrameLeft - kTickLength - 3, frame.py(t) + 4, "end", "", number(t, frame.y.decimals));
  out.push_back("</g>");
  const double centre_x = (kFrameLeft + kFrameRight) / 2;
  const double centre_y = (kFrameTop + kFrameBottom) / 2;
  add_text(out, centre_x, 28, "middle", " font-size=\"16\" font-weight=\"bold\" class=\"title\"", plot.title);
  if (!plot.subtitle.empty()) add_text(out, centre_x, 48, "middle", " font-size=\"12\"", plot.subtitle);
  add_text(out, centre_x, kFrameBottom + 44, "middle", " font-size=\"13\"", plot.x_label);
  const std::string turn =
      " font-size=\"13\" transform=\"rotate(-90 " + coordinate(22) + " " + coordinate(centre_y) + ")\"";
  add_text(out, 22, centre_y, "middle", turn, plot.y_label);
}

void add_curve(std::vector<std::string>& out, const Frame& frame, const PlotCurve& curve, int index,
               const std::string& clip) {
  std::string points;
  for (const auto& [x, y] : curve.points) {
    if (!points.empty()) points += ' ';
    points += coordinate(frame.px(x)) + "," + coordinate(frame.py(y));
  }
  out.push_back("<polyline" + attribute("class", "curve") + attribute("data-curve", number(index, 0)) +
                attribute("clip-path", "url(#" + clip + ")") + stroke(curve) + attribute("points", points) +
                "/>");
  if (!curve.markers) return;
  out.push_back("<g" + attribute("class", "markers") + attribute("clip-path", "url(#" + clip + ")") +
                attribute("fill", colour(curve.line_color)) + ">");
  for (const auto& [x, y] : curve.points)
    out.push_back("<circle" + attribute("cx", coordinate(frame.px(x))) +
                  attribute("cy", coordinate(frame.py(y))) + attribute("r", coordinate(kMarkerRadius)) +
                  "/>");
  out.push_back("</g>");
}

void add_legend(std::vector<std::string>& out, const PlotDescription& plot) {
  out.push_back("<g class=\"legend\" font-size=\"12\">");
  double y = kFrameTop + kLegendRowHeight / 2;
  for (const PlotCurve& curve : plot.curves) {
    out.push_back("<line" + attribute("x1", coordinate(kLegendLeft)) + attribute("y1", coordinate(y)) +
                  attribute("x2", coordinate(kLegendLeft + kLegendSample)) + attribute("y2", coordinate(y)) +
                  stroke(curve) + "/>");
    if (curve.markers)
      out.push_back("<circle" + attribute("cx", coordinate(kLegendLeft + kLegendSample / 2)) +
                    attribute("cy", coordinate(y)) + attribute("r", coordinate(kMarkerRadius)) +
                    attribute("fill", colour(curve.line_color)) + "/>");
    add_text(out, kLegendLeft + kLegendSample + 6, y + 4, "start", "", curve.label);
    y += kLegendRowHeight;
  }
  out.push_back("</g>");
}

}  // namespace

PlotDescription read_plotmtv_lines(const std::vector<std::string>& lines) {
  PlotmtvReader reader;
  for (const std::string& l : lines) reader.line(l);
  return reader.finish();
}

std::vector<std::string> svg_element_lines(const PlotDescription& plot, std::string_view id_prefix) {
  std::vector<double> xs, ys;
  for (const PlotCurve& curve : plot.curves)
    for (const auto& [x, y] : curve.points) {
      xs.push_back(x);
      ys.push_back(y);
    }
  const Frame frame{axis_for(xs, plot.x_min, plot.x_max), axis_for(ys, plot.y_min, plot.y_max)};
  const std::string clip = std::string(id_prefix) + "-frame";
  std::vector<std::string> out;
  out.push_back("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"" +
                attribute("width", number(kWidth, 0)) + attribute("height", number(kHeight, 0)) +
                attribute("viewBox", "0 0 " + number(kWidth, 0) + " " + number(kHeight, 0)) +
                attribute("font-family", "sans-serif") + ">");
  out.push_back("<title>" + markup_escaped(plot.title) + "</title>");
  out.push_back("<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>");
  out.push_back("<defs><clipPath" + attribute("id", clip) + "><rect" +
                attribute("x", coordinate(kFrameLeft)) + attribute("y", coordinate(kFrameTop)) +
                attribute("width", coordinate(kFrameRight - kFrameLeft)) +
                attribute("height", coordinate(kFrameBottom - kFrameTop)) + "/></clipPath></defs>");
  add_axes(out, frame, plot);
  int index = 0;
  for (const PlotCurve& curve : plot.curves) add_curve(out, frame, curve, ++index, clip);
  add_legend(out, plot);
  out.push_back("</svg>");
  return out;
}

std::vector<std::string> svg_document_lines(const PlotDescription& plot) {
  std::vector<std::string> out = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"};
  for (std::string& l : svg_element_lines(plot, "plot")) out.push_back(std::move(l));
  return out;
}

bool names_svg_file(std::string_view path) {
  constexpr std::string_view kSuffix = ".svg";
  return path.size() >= kSuffix.size() && path.substr(path.size() - kSuffix.size()) == kSuffix;
}

}  // namespace common
