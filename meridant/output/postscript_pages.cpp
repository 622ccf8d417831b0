// The PostScript pages of a run: file header, completeness pages with the solutions of a search
// drawn as polar areas, and the ALIGN pages of crystal directions.
#include "meridant/output/postscript_pages.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/fixed_format.hpp"
#include "meridant/records/run_stop.hpp"

namespace meridant {
namespace {

using common::F;
using common::I;
using common::X;

// Each area path is written with at most five "x y l" segments per output line, so a solution list
// of thousands of points stays in short lines.
constexpr int kPointsPerLine = 5;
// A point closer than this (squared, in page units) to the last kept one adds nothing visible.
constexpr int kThinningDistanceSquared = 4;
constexpr float kTitleFontFactor = 1.5f;
// ALIGN direction labels are smaller than the body font: 150 units becomes 120.
constexpr float kAlignLabelFontFactor = 0.8f;
// Direction markers on ALIGN pages are stroked this many times the normal line width: 15 units
// becomes 60.
constexpr int kAlignLineWidthFactor = 4;
// Ranges map linearly onto the radius, with this range at the outer circle: a range of 90 degrees
// lies at half the radius, 4.5 cm with the default constants.
constexpr float kRangeAtOuterCircleDeg = 180.0f;
// A crystal axis lies in the page plane when its component out of it is at most this.
constexpr float kAxisInPlane = 0.01f;

// The page positions, each the centre plus or minus a multiple of the radius.
struct Layout {
  // All positions are in page units (0.1 point). With the default constants cx = 2806, cy = 4039
  // and r = 2551.
  int cx, cy, r;
  int title_x, title_y;    // one-line titles, and the second line of two-line titles
  int title1_x, title1_y;  // first line of two-line titles
  int label0_x, label90_x, label90_y, label180_x, label270_x, label270_y, label_y;
  int note_x, note_y;          // the note on the spindle angle
  int relative_x, relative_y;  // the relative completeness
};

// Recomputed from the constants on every call; nothing is cached. Most positions are centimetre
// offsets scaled by the radius. label_y, label90_x and label270_x are instead fixed offsets of 30
// or 250 page units from the centre.
Layout layout(const PageConstants& c) {
  const float x0 = c.centre_x_cm, y0 = c.centre_y_cm, rr = c.radius_cm;
  Layout l{};
  l.cx = page_units(x0, c);
  l.cy = page_units(y0, c);
  l.r = page_units(rr, c);
  l.title_x = page_units(x0 - 0.6f * rr, c);
  l.title_y = page_units(y0 + 1.3f * rr, c);
  l.title1_x = page_units(x0 - 0.7f * rr, c);
  l.title1_y = page_units(y0 + 1.4f * rr, c);
  l.label0_x = page_units(x0 + 0.9f * rr, c);
  l.label_y = l.cy + 30;
  l.label90_x = l.cx - 250;
  l.label90_y = page_units(y0 + 0.94f * rr, c);
  l.label180_x = page_units(x0 - 0.98f * rr, c);
  l.label270_x = l.cx + 30;
  l.label270_y = page_units(y0 - 0.98f * rr, c);
  l.note_x = page_units(x0 - 0.65f * rr, c);
  l.note_y = page_units(y0 - 1.2f * rr, c);
  l.relative_x = page_units(x0 - 0.75f * rr, c);
  l.relative_y = page_units(y0 + 1.2f * rr, c);
  return l;
}

// Writes straight to the stream with no error check. A failed write shows only when the file is
// closed.
void put(PostScriptFile& file, const std::string& line) { file.stream << line << '\n'; }

// The size is in page units, so the default 150 is a 15-point font.
void font_line(PostScriptFile& file, int size) {
  put(file, common::line("/Helvetica-Bold findfont", I{size, 5}, " scalefont setfont"));
}

// The "restore" pairs with the "save" that ends the header or the previous page, so state one page
// changes does not carry into the next. page_count is raised first, so the first page is "%%Page:
// 1 1".
void start_page(PostScriptFile& file, PageInProgress kind) {
  ++file.page_count;
  file.page = kind;
  put(file, "restore");
  put(file, common::line("%%Page:", I{file.page_count, 3}, I{file.page_count, 3}));
  put(file, "save");
}

// The outer circle at the centre, as its arc command.
std::string outer_circle(const Layout& l) {
  // Only the arc; callers append " clp" or a stroke themselves.
  return common::line("n", I{l.cx, 5}, I{l.cy, 5}, I{l.r, 5}, X{4}, "0", X{2}, "360 arc");
}

// A polar point of a solution: the start angle round the centre, the range outwards.
struct PagePoint {
  int x, y;
};

// The start angle is a polar angle counterclockwise from the 0 label on the right, and the range
// is the distance from the centre. It rounds once on the summed centimetres, as page_units does.
// Example: start 0, range 90 gives rho 4.5 cm, x = nint(14.4 x 283.46) = 4082, y = 4039.
PagePoint solution_point(float start_deg, float range_deg, const PageConstants& c) {
  const float rho_cm = c.radius_cm * range_deg / kRangeAtOuterCircleDeg;
  const float per_cm = static_cast<float>(c.points_per_inch) / (c.cm_per_inch * c.scale_x);
  const float phi = rad(start_deg);
  return {nint((rho_cm * std::cos(phi) + c.centre_x_cm) * per_cm),
          nint((rho_cm * std::sin(phi) + c.centre_y_cm) * per_cm)};
}

// The path opens at the centre and runs a line to each point in turn. It is filled and stroked in
// col4 inside gsave/grestore, and "n" then clears it. An empty point list writes only the moves at
// the centre.
void write_area(PostScriptFile& file, const Layout& l, const std::vector<PagePoint>& points) {
  put(file, common::line(I{l.cx, 6}, I{l.cy, 6}, " m"));
  common::Line row;
  int on_row = 0;
  for (const PagePoint& p : points) {
    row << I{p.x, 6} << I{p.y, 6} << " l";
    if (++on_row == kPointsPerLine) {
      put(file, row.str());
      row = common::Line{};
      on_row = 0;
    }
  }
  // Flushes the last partial row; six points give one row of five and one of one.
  if (on_row > 0) put(file, row.str());
  put(file, common::line(I{l.cx, 6}, I{l.cy, 6}, " m clp"));
  put(file, "gs col4 f s gr");
  put(file, "n");
}

// A direct-lattice direction in the zero-setting frame, made a unit vector.
Vector3 direction_in_frame(int u, int v, int w, const Matrix3& b_inverse) {
  // The indices weight the rows of b_inverse: s = u*row0 + v*row1 + w*row2. A zero result, as for
  // [000], is returned unnormalised rather than divided by zero.
  Vector3 s{};
  for (int j = 0; j < 3; ++j)
    s[static_cast<size_t>(j)] = static_cast<float>(u) * b_inverse(0, j) +
                                static_cast<float>(v) * b_inverse(1, j) +
                                static_cast<float>(w) * b_inverse(2, j);
  const float n = length(s);
  if (n > 0.0f)
    for (float& x : s) x /= n;
  return s;
}

}  // namespace

// Example: the 9 cm radius gives nint(9 x 72 / 0.254) = nint(2551.18) = 2551.
int page_units(float cm, const PageConstants& c) {
  return nint(cm * static_cast<float>(c.points_per_inch) / (c.cm_per_inch * c.scale_x));
}

// Pass 1 and PSFILE name "run.ps" make "1_run.ps". Binary mode keeps '\n' line ends untranslated,
// and page_count restarts at zero for each file.
void open_ps_file(int pass_digit, const KeywordSettings& settings, PostScriptFile& file, std::ostream& out) {
  const std::string title = settings.psfile_name.str();
  file.pass_digit = pass_digit;
  file.page_count = 0;
  file.name = std::to_string(pass_digit) + "_" + title;
  out << "Open ps-file " << file.name << '\n';
  file.stream = std::ofstream(file.name, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file.stream.is_open())
    fail({"ERROR: The postscript file " + file.name + " can not be written.", "PROGRAM STOPS"});
  file.open = true;
  const PageConstants& c = file.constants;
  const Layout l = layout(c);
  put(file, "%!PS-Adobe-2.0");
  put(file, "%%Title: " + title);
  put(file, "%%Creator: meridant");
  put(file, "%%EndComments");
  // The page count comes from the settings before anything is drawn, one page per completeness
  // target and per LEAPFROG command. It is not a count of the pages actually written.
  const int pages = static_cast<int>(settings.completeness_targets.size() + settings.leapfrog.size());
  put(file, common::line("%%Pages: ", I{pages, 3}));
  put(file, "1 setlinecap");
  font_line(file, c.font_size);
  // The short procedure names that every later line of the file uses: m, l, s, gs, gr, f, n, clp,
  // w, the colours col0 to col7 and prt-n for numbers.
  for (const char* fixed :
       {"/prt-n {(   ) cvs show} def", "/s {stroke} bind def", "/m {moveto} bind def", "/l {lineto} bind def",
        "/gs {gsave} bind def", "/gr {grestore} bind def", "/a {2 copy m l} bind def", "/f {fill} bind def"})
    put(file, fixed);
  // "cl" takes a point from the stack and draws a line from the page centre to it. The centre is
  // written in as numbers when the file is opened.
  put(file, common::line("/cl {", I{l.cx, 6}, I{l.cy, 6}, " 4 2 roll m l} bind def"));
  for (const char* fixed :
       {"/n {newpath} bind def", "/clp {closepath} bind def", "/w {setlinewidth}  bind def",
        "/col0 {0 0 0 setrgbcolor} bind def", "/col1 {0 0 0.4 setrgbcolor} bind def",
        "/col2 {0 0.3 0 setrgbcolor} bind def", "/col3 {0 1 1 setrgbcolor} bind def",
        "/col4 {1 0 0 setrgbcolor} bind def", "/col5 {1 0 1 setrgbcolor} bind def",
        "/col6 {1 0.9 0 setrgbcolor} bind def", "/col7 {1 1 1 setrgbcolor} bind def"})
    put(file, fixed);
  // A scale of 0.1 makes one unit 0.1 point, which matches page_units. The translate that follows
  // is in scaled units, so 170 is a 17-point margin.
  put(file, common::line(F{c.scale_x, 6, 3}, X{1}, F{c.scale_y, 6, 3}, X{1}, "scale"));
  put(file, common::line(I{c.translate_x, 4}, X{1}, I{c.translate_y, 4}, X{1}, "translate"));
  put(file, common::line(I{c.line_width, 2}, X{1}, "setlinewidth"));
  // The "save" that the first start_page closes with its "restore".
  put(file, "save");
}

// The fraction is rounded to a whole percent, so 0.955 prints as 96%. A LEAPFROG page has its
// sweep line above the completeness title. The disc is filled in col6, and the 0/90/180/270 labels
// sit inside gs/gr so their colour changes do not persist.
void begin_completeness_page(PostScriptFile& file, float fraction, int kind, float sweep_deg,
                             float step_deg) {
  const PageConstants& c = file.constants;
  const Layout l = layout(c);
  start_page(file, PageInProgress::completeness);
  font_line(file, nint(kTitleFontFactor * static_cast<float>(c.font_size)));
  if (kind == 2)
    put(file, common::line("n", I{l.title1_x, 5}, I{l.title1_y, 5}, " m (LEAPFROG sweep ", F{sweep_deg, 5, 2},
                           " step ", F{step_deg, 5, 2}, ") show clp gs col0 s gr"));
  put(file, common::line("n", I{l.title_x, 5}, I{l.title_y, 5}, " m (Overall completeness: ",
                         I{nint(100.0f * fraction), 3}, "%) show clp gs col0 s gr"));
  font_line(file, c.font_size);
  put(file, outer_circle(l) + " clp");
  put(file, "gs col6 fill s gr");
  put(file, "gs");
  const struct {
    int x, y, angle;
  } labels[] = {{l.label0_x, l.label_y, 0},
                {l.label90_x, l.label90_y, 90},
                {l.label180_x, l.label_y, 180},
                {l.label270_x, l.label270_y, 270}};
  for (const auto& label : labels)
    put(file,
        common::line("n", I{label.x, 5}, I{label.y, 5}, " m (", I{label.angle, 3}, ") show col2 s clp"));
  put(file, common::line("n", I{l.note_x, 5}, I{l.note_y, 5},
                         " m (spindle angle is shown in green) show col2 s clp"));
  put(file, "gr");
  // Restores the normal line width before the solution areas are drawn.
  put(file, common::line(I{c.line_width, 2}, X{1}, "setlinewidth"));
  put(file, "n");
}

// Indices count from 1. The loop stops at the list's end when last lies beyond it. A point within
// 2 page units of the last kept one is dropped: after (4082,4039), the point (4083,4040) gives 1 +
// 1 = 2 <= 4 and is skipped.
void draw_solution_chunk(PostScriptFile& file, const SolutionList& solutions, int first, int last) {
  const PageConstants& c = file.constants;
  const Layout l = layout(c);
  std::vector<PagePoint> kept;
  kept.reserve(static_cast<size_t>(last >= first ? last - first + 1 : 0));
  for (int i = first; i <= last && i <= solutions.size(); ++i) {
    const PagePoint p = solution_point(solutions.start_deg[static_cast<size_t>(i - 1)],
                                       solutions.range_deg[static_cast<size_t>(i - 1)], c);
    if (!kept.empty()) {
      const int dx = p.x - kept.back().x, dy = p.y - kept.back().y;
      if (dx * dx + dy * dy <= kThinningDistanceSquared) continue;
    }
    kept.push_back(p);
  }
  write_area(file, l, kept);
  // Friedel mates give every start angle the range of the start half a turn away.
  for (PagePoint& p : kept) p = {2 * l.cx - p.x, 2 * l.cy - p.y};
  write_area(file, l, kept);
  put(file, "clp");
  put(file, "gs col4 f s gr");
}

// Written at 1.2 radii above the centre, just under the title at 1.3 radii, with one decimal:
// 87.25 prints as 87.3 or 87.2 after float rounding.
void write_relative_completeness(PostScriptFile& file, float percent) {
  const Layout l = layout(file.constants);
  put(file, common::line("n", I{l.relative_x, 5}, I{l.relative_y, 5},
                         " m (Completeness relative to 360 deg sweep:", F{percent, 5, 1},
                         "%) show clp gs col0 s gr"));
}

void finish_completeness_page(PostScriptFile& file) {
  const PageConstants& c = file.constants;
  const Layout l = layout(c);
  put(file, "0 0 m clp gs col4 s gr");
  const struct {
    int range_deg, dash_on, dash_off;
  } rings[] = {{30, 90, 30},  {45, 60, 30},  {60, 30, 30}, {90, 30, 90},
               {120, 30, 60}, {135, 30, 30}, {180, 90, 0}};
  // Each ring's radius comes from centimetres and is rounded once. The 90-degree ring is
  // page_units(4.5) = 1276, and the solid 180 ring (dash off 0) is the outer circle itself.
  for (const auto& ring : rings) {
    const int radius =
        page_units(c.radius_cm * static_cast<float>(ring.range_deg) / kRangeAtOuterCircleDeg, c);
    put(file, common::line("n [", I{ring.dash_on, 2}, X{1}, I{ring.dash_off, 2}, "] 0 setdash ", I{l.cx, 5},
                           I{l.cy, 5}, I{radius, 5}, X{4}, "0", X{2}, "360 arc ", I{l.cx + 30, 5},
                           I{l.cy + radius + 50, 5}, " m", I{ring.range_deg, 5}, " prt-n clp gs col0 s gr"));
  }
  // The horizontal and vertical diameters, drawn over the rings and the areas.
  put(file, common::line("n ", I{l.cx - l.r, 5}, I{l.cy, 5}, " m", I{l.cx + l.r, 5}, I{l.cy, 5},
                         " l clp gs col0 s gr"));
  put(file, common::line("n ", I{l.cx, 5}, I{l.cy - l.r, 5}, " m", I{l.cx, 5}, I{l.cy + l.r, 5},
                         " l clp gs col0 s gr"));
  put(file, "showpage");
  // Marking the page finished keeps close_ps_file from finishing it a second time.
  file.page = PageInProgress::none;
}

// Axes are stroked at the normal width. The width is then raised fourfold and a "gs" is left open
// for the markers that draw_direction_marker adds.
void begin_align_page(PostScriptFile& file, int kind, float fraction, float sweep_deg, float step_deg,
                      const Matrix3& b_inverse, std::string_view crystal_system) {
  const PageConstants& c = file.constants;
  const Layout l = layout(c);
  start_page(file, PageInProgress::align);
  put(file, common::line(I{c.line_width, 2}, X{1}, "setlinewidth"));
  put(file, "n");
  font_line(file, nint(kTitleFontFactor * static_cast<float>(c.font_size)));
  const int percent = nint(100.0f * fraction);
  if (kind == 1) {
    put(file, common::line("n", I{l.title_x, 5}, I{l.title_y, 5}, " m (ALIGN option with ", I{percent, 3},
                           "% completeness) show clp gs col0 s gr"));
  } else {
    put(file, common::line("n", I{l.title1_x, 5}, I{l.title1_y, 5}, " m (ALIGN option with ", I{percent, 3},
                           "% completeness ) show clp gs col0 s gr"));
    put(file, common::line("n", I{l.title_x, 5}, I{l.title_y, 5}, " m (using LEAPFROG sweep ",
                           F{sweep_deg, 5, 2}, " step ", F{step_deg, 5, 2}, ") show clp gs col0 s gr"));
  }
  font_line(file, nint(kAlignLabelFontFactor * static_cast<float>(c.font_size)));
  put(file, outer_circle(l) + " clp");
  put(file, "gs col6 fill s gr");
  put(file, outer_circle(l) + " gs col0 s gr");
  // The crystal axes that lie in the page plane, as diameters; trigonal and hexagonal cells
  // also show the face diagonals, whose in-plane lines mark their threefold and sixfold axes.
  std::vector<std::array<int, 3>> axes{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Only the first five characters are compared; substr of a shorter name yields the whole name,
  // which does not match.
  const std::string_view system5 = crystal_system.substr(0, 5);
  if (system5 == "TRIGO" || system5 == "HEXAG") axes.insert(axes.end(), {{1, 1, 0}, {1, 0, 1}, {0, 1, 1}});
  for (const auto& a : axes) {
    const Vector3 s = direction_in_frame(a[0], a[1], a[2], b_inverse);
    // An axis whose out-of-plane component exceeds 0.01 is not drawn. One in the plane spans a
    // full diameter: (1,0,0) runs from cx-2551 to cx+2551.
    if (std::fabs(s[2]) > kAxisInPlane) continue;
    const int dx = nint(static_cast<float>(l.r) * s[0]), dy = nint(static_cast<float>(l.r) * s[1]);
    put(file, common::line("n ", I{l.cx - dx, 5}, I{l.cy - dy, 5}, " m", I{l.cx + dx, 5}, I{l.cy + dy, 5},
                           " l clp gs col0 s gr"));
  }
  put(file, common::line(I{kAlignLineWidthFactor * c.line_width, 2}, X{1}, "setlinewidth"));
  put(file, "n");
  put(file, "gs");
}

// The projection divides by 1 + |Z|, so an in-plane direction lands on the circle and one along Z
// at the centre. Example: unit (0.6, 0, 0.8) gives d = 1.8 and x = cx + nint(2551 x 0.6 / 1.8) =
// cx + 850.
void draw_direction_marker(PostScriptFile& file, const DirectionMarker& marker) {
  const Layout l = layout(file.constants);
  // A stereographic projection: a direction and its mirror through the page plane meet.
  const float d = 1.0f + std::fabs(marker.unit[2]);
  const int x = l.cx + nint(static_cast<float>(l.r) * marker.unit[0] / d);
  const int y = l.cy + nint(static_cast<float>(l.r) * marker.unit[1] / d);
  // Preferred directions are drawn in col4, the others in col2.
  const char* colour = marker.preferred ? "gs col4 n " : "gs col2 n ";
  put(file, common::line(colour, I{x, 5}, I{y, 5}, " m", I{x, 5}, I{y, 5}, " l ", I{x - 30, 5}, I{y + 50, 5},
                         " m ([", I{std::abs(marker.u), 1}, I{std::abs(marker.v), 1},
                         I{std::abs(marker.w), 1}, "]) show s clp gr"));
  // The label prints absolute indices; a negative index instead gets a bar 140 units above the
  // marker over its digit's column, at offsets -5..25, 45..75 and 95..125. After each bar the
  // marker line width is set back.
  const struct {
    int index, from, to;
  } bars[] = {{marker.u, -5, 25}, {marker.v, 45, 75}, {marker.w, 95, 125}};
  for (const auto& bar : bars)
    if (bar.index < 0)
      put(file, common::line(I{file.constants.line_width, 3}, " w gs col2 n ", I{x + bar.from, 5},
                             I{y + 140, 5}, " m", I{x + bar.to, 5}, I{y + 140, 5}, " l s clp gs ",
                             I{kAlignLineWidthFactor * file.constants.line_width, 3}, " w"));
  // The range is rounded to whole degrees and written 60 units below the marker.
  put(file,
      common::line(colour, I{x, 5}, I{y - 60, 5}, " m (", I{nint(marker.range_deg), 3}, ") show s clp gr"));
}

void finish_align_page(PostScriptFile& file) {
  put(file, "0 0 m clp gs col4 s");
  put(file, "showpage");
  file.page = PageInProgress::none;
}

// Calling it on a closed file does nothing. Clearing open makes a second call a no-op.
void close_ps_file(PostScriptFile& file) {
  if (!file.open) return;
  if (file.page == PageInProgress::completeness) finish_completeness_page(file);
  if (file.page == PageInProgress::align) finish_align_page(file);
  put(file, "restore");
  file.stream.close();
  file.open = false;
}

}  // namespace meridant
