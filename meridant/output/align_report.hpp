// What the ALIGN step found: the overview of every direction per target and per LEAPFROG command,
// with the kappa settings where KAPPA was given, and the ALIGN pages.
#pragma once

#include <ostream>
#include <string>

#include "meridant/output/postscript_pages.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/simulation/align_directions.hpp"

namespace meridant {

// The direction with the smallest result; of equal results the later one, so that when no
// direction reaches the target the last one is preferred. -1 for an empty list.
int preferred_direction(const AlignDirections& directions, int target, bool leapfrog);

// The line after a direction's overview line that gives the kappa and phi settings bringing it
// onto the spindle from the datum orientation (the x-file's matrix at spindle angle 0).
std::string kappa_line(int u, int v, int w, const Matrix3& datum, float alpha_deg);

// The two overviews: every completeness target, then every LEAPFROG command. datum is used
// only when KAPPA was given.
void print_align_overview(const AlignDirections& directions, const KeywordSettings& settings,
                          const Matrix3& datum, std::ostream& out);

// One page per completeness target, then one per LEAPFROG command, with a marker for every
// direction that reaches it.
void draw_align_pages(const AlignDirections& directions, const KeywordSettings& settings,
                      const Matrix3& b_inverse, PostScriptFile& file);

}  // namespace meridant
