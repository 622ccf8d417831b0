// How a corvan stage ends the run: its message lines go to standard error, the status to the system.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/run_stop.hpp"

namespace corvan {

// Every corvan message that ends a run goes to standard error; the status is 1 unless the
// stage passes on a code of its own (a failed fit, an image reader's code).
constexpr common::Stream kStopStream = common::Stream::standard_error;
constexpr int kStopStatus = 1;

// The stop a stage hands on when it decides the run's end before it may raise it.
inline common::RunStop run_stop(std::vector<std::string> lines, int status = kStopStatus) {
  return common::RunStop(std::move(lines), kStopStream, status);
}

// Ends the run with these lines: fail({common::free_line("*** x-file", name + ":", what)}).
[[noreturn]] inline void fail(std::vector<std::string> lines, int status = kStopStatus) {
  common::fail(std::move(lines), kStopStream, status);
}

}  // namespace corvan
