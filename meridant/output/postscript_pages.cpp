// PostScript page interface of the searches; it draws nothing yet and only counts pages.
#include "meridant/output/postscript_pages.hpp"

namespace meridant {

void open_ps_file(int pass_digit, const KeywordSettings& /*settings*/, PostScriptFile& file) {
  file = PostScriptFile{};
  file.pass_digit = pass_digit;
  file.open = true;
}

void begin_completeness_page(PostScriptFile& file, float /*fraction*/, int /*kind*/, float /*sweep_deg*/,
                             float /*step_deg*/) {
  ++file.page_count;
}

void draw_solution_chunk(PostScriptFile& /*file*/, const SolutionList& /*solutions*/, int /*first*/,
                         int /*last*/) {}

void write_relative_completeness(PostScriptFile& /*file*/, float /*percent*/) {}

void finish_completeness_page(PostScriptFile& /*file*/) {}

void close_ps_file(PostScriptFile& file) { file.open = false; }

}  // namespace meridant
