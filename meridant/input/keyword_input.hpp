// Reading the keyword commands from standard input into KeywordSettings, with the end-of-input checks.
#pragma once

#include <istream>
#include <ostream>

#include "meridant/records/keyword_settings.hpp"
#include "meridant/symmetry/space_groups.hpp"

namespace meridant {

constexpr int kMaxSkippedLines = 15;

// Reads every line of in, echoing, warning or skipping as it goes, then applies the checks
// at the end of input. Stops the run (common::RunStop) after too many skipped lines, without
// an x-file name or space group, and on a word that does not read as the number a command needs.
void read_keywords(std::istream& in, const SpaceGroupTable& table, KeywordSettings& settings,
                   std::ostream& out);

}  // namespace meridant
