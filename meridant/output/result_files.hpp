// The result files a calling script reads: one line per search, appended across runs.
#pragma once

#include <ostream>
#include <string>

namespace meridant {

constexpr const char* kSimulResultFile = "VELM_meridant1.res";
constexpr const char* kSearchResultFile = "VELM_meridant2.res";

// Appends the line (1x,3f10.3) of three values to the file, creating it when absent. A file
// that cannot be written is named in a warning and the run goes on.
void append_result_line(const std::string& path, float a, float b, float c, std::ostream& out);

}  // namespace meridant
