// The corvan run: banner, then the stages in their fixed order.
#pragma once

#include <ostream>

namespace corvan {

// Runs the planner on the command line; messages of a stop go to their stream and the
// status is returned (0 for a normal run).
int run_corvan(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

void print_banner(std::ostream& out);

}  // namespace corvan
