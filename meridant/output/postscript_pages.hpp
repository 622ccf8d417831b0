// The PostScript pages of a run: file header, completeness pages with the solutions of a search
// drawn as polar areas, and the ALIGN pages of crystal directions.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include "meridant/records/frame.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/simulation/range_search.hpp"

namespace meridant {

// Page coordinates are integers of 0.1 point; a length in centimetres becomes
// nint(cm x 72 / (2.54 x 0.1)) units.
struct PageConstants {
  int points_per_inch = 72;
  float cm_per_inch = 2.54f;
  float scale_x = 0.1f, scale_y = 0.1f;
  int translate_x = 170, translate_y = 170;
  float centre_x_cm = 9.9f, centre_y_cm = 14.25f;
  float radius_cm = 9.0f;  // the outer circle: a range of 180 degrees
  int line_width = 15;
  int font_size = 150;
};

// A length in centimetres in page units.
int page_units(float cm, const PageConstants& c = PageConstants{});

// The page a file is drawing: begun and not yet finished.
enum class PageInProgress { none, completeness, align };

struct PostScriptFile {
  int pass_digit = 0;  // 0 for the ALIGN file, 1 or 2 for the orientation passes
  int page_count = 0;
  bool open = false;
  PageInProgress page = PageInProgress::none;
  std::string name;
  PageConstants constants;
  std::ofstream stream;
};

// The file "p_NAME" for pass digit p and the PSFILE name; prints its name and writes the
// header. A file that cannot be created ends the run.
void open_ps_file(int pass_digit, const KeywordSettings& settings, PostScriptFile& file, std::ostream& out);
// kind 1: a completeness target; kind 2: a LEAPFROG command with its sweep and step.
void begin_completeness_page(PostScriptFile& file, float fraction, int kind, float sweep_deg = 0.0f,
                             float step_deg = 0.0f);
// Solutions first .. last, counted from 1.
void draw_solution_chunk(PostScriptFile& file, const SolutionList& solutions, int first, int last);
void write_relative_completeness(PostScriptFile& file, float percent);
void finish_completeness_page(PostScriptFile& file);

// An ALIGN page: kind 1 a completeness target, kind 2 a LEAPFROG command. b_inverse is the
// inverse of the zero-setting matrix, whose rows turn direct-lattice indices into the frame.
void begin_align_page(PostScriptFile& file, int kind, float fraction, float sweep_deg, float step_deg,
                      const Matrix3& b_inverse, std::string_view crystal_system);
struct DirectionMarker {
  bool preferred = false;
  int u = 0, v = 0, w = 0;
  Vector3 unit{};  // (X, Y, Z)
  float range_deg = 0.0f;
};
void draw_direction_marker(PostScriptFile& file, const DirectionMarker& marker);
void finish_align_page(PostScriptFile& file);

// Ends the file with "restore" after its last page. A page still in progress (a search that
// stopped the run while it drew) is finished first, so that a stopped run leaves a whole file
// with every page drawn before the stop.
void close_ps_file(PostScriptFile& file);

}  // namespace meridant
