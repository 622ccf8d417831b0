// The corvan run: banner, then the stages in their fixed order.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "corvan/run/command_line.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// Runs the planner on the command line; messages of a stop go to their stream and the
// status is returned (0 for a normal run). "--help" or "--version" as the only argument prints
// the help or the version and returns 0.
int run_corvan(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The text of --help: what corvan does, the usage synopsis and the forms of the output files.
std::vector<std::string> help_lines();

void print_banner(std::ostream& out);

// Finds the detector named by argument 2 in the table named by argument 1.
void read_detector_description(const CommandLine& command_line, ExperimentRecord& experiment);

// The detector table gives the read offset and read time per read of the detector; after the
// input stage every later stage works per image, with read_count reads.
void constants_per_image(ExperimentRecord& experiment, const RunParameters& parameters);

}  // namespace corvan
