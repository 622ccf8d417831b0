// The corvan run: banner, then the stages in their fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "corvan/input/background_analysis.hpp"
#include "corvan/records/run_state.hpp"
#include "corvan/run/command_line.hpp"
#include "corvan/run/run_context.hpp"

namespace corvan {

// Runs the planner on the command line; messages of a stop go to their stream and the
// status is returned (0 for a normal run). "--help" or "--version" as the only argument prints
// the help or the version and returns 0.
int run_corvan(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The text of --help: what corvan does, the usage synopsis and the forms of the output files.
std::vector<std::string> help_lines();

void print_banner(std::ostream& out);

// The constants of the detector named by argument 2 in the table named by argument 1.
DetectorConstants read_detector_description(const CommandLine& command_line);

// The detector table gives the read offset and read time per read of the detector; the plan
// works per image, of read_count reads, with the overload level of the test image's header.
ExperimentRecord experiment_per_image(const DetectorConstants& detector, std::int32_t read_count,
                                      float overload_level);

// Beam and geometry, the test exposure and its measurement in the record the plan reads.
RunParameters run_parameters(const TestExposure& exposure, const BeamGeometry& beam,
                             const BackgroundMeasurement& measurement);

// The run's records from the readers' values, once. For x-files the plan takes the wavelength
// of the last x-file read over that of the first, whose header the image analysis used.
RunContext run_context(const DetectorConstants& detector, const CommandLineValues& values,
                       const TestExposureAnalysis& analysis, std::optional<float> last_xfile_wavelength);

}  // namespace corvan
