// How a meridant stage ends the run: its message lines go to standard output, the status is 0.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/run_stop.hpp"

namespace meridant {

// meridant prints every message, errors as well as warnings, among its tables on standard
// output; a run that stops after an error line still prints its end banner and ends with
// status 0, as every other run does.
constexpr common::Stream kStopStream = common::Stream::standard_output;
constexpr int kStopStatus = 0;

// The stop a search keeps when the run is to end only after what it found has been reported.
inline common::RunStop run_stop(std::vector<std::string> lines) {
  return common::RunStop(std::move(lines), kStopStream, kStopStatus);
}

// Ends the run with these lines: fail({"ERROR: Unexpected end of the denzo x-file.", "PROGRAM STOPS."}).
[[noreturn]] inline void fail(std::vector<std::string> lines) {
  common::fail(std::move(lines), kStopStream, kStopStatus);
}

// Ends the run with a stop that was kept (run_stop) until what came before it was reported.
[[noreturn]] inline void fail(const common::RunStop& kept) { throw kept; }

}  // namespace meridant
