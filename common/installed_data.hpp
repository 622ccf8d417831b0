// The data installed with the programs, found from where the running program lies.
#pragma once

#include <string>

namespace common {

// The file name of the detector table installed with the programs.
inline constexpr const char* kDetectorTableFile = "detector-inf.dat";

// The detector table of today's detectors: installed, in the data folder beside the program's
// bin folder; in the build tree, the source tree's copy. Empty when neither is there.
std::string installed_detector_table();

}  // namespace common
