// The meridant run: keyword input, one pass per crystal orientation, run banners.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "meridant/run/run_banner.hpp"

namespace meridant {

// Runs the rotation-range calculator on keyword lines from in; every path ends with the
// end banner, and a stopped run with its stop's own status (0 for every meridant stop, as
// for a run that ends well). The clock gives the banners their date and CPU time.
int run_meridant(std::istream& in, std::ostream& out, const RunClock& clock);
int run_meridant(std::istream& in, std::ostream& out);

// The text of --help: what meridant reads and writes, and its keyword commands.
std::vector<std::string> help_lines();

}  // namespace meridant
