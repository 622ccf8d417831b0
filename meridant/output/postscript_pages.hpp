// PostScript page interface of the searches; it draws nothing yet and only counts pages.
#pragma once

#include "meridant/records/keyword_settings.hpp"
#include "meridant/simulation/range_search.hpp"

namespace meridant {

struct PostScriptFile {
  int pass_digit = 0;  // 0 for the ALIGN file, 1 or 2 for the orientation passes
  int page_count = 0;
  bool open = false;
};

void open_ps_file(int pass_digit, const KeywordSettings& settings, PostScriptFile& file);
// kind 1: a completeness target; kind 2: a LEAPFROG command with its sweep and step.
void begin_completeness_page(PostScriptFile& file, float fraction, int kind, float sweep_deg = 0.0f,
                             float step_deg = 0.0f);
// Solutions first .. last, counted from 1.
void draw_solution_chunk(PostScriptFile& file, const SolutionList& solutions, int first, int last);
void write_relative_completeness(PostScriptFile& file, float percent);
void finish_completeness_page(PostScriptFile& file);
void close_ps_file(PostScriptFile& file);

}  // namespace meridant
