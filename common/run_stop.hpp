// The one typed stop that ends a run: its message lines, the stream they go to and the exit status.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace common {

enum class Stream { standard_output, standard_error };

struct RunStop : std::runtime_error {
  RunStop(std::vector<std::string> message_lines, Stream message_stream, int status)
      : std::runtime_error(message_lines.empty() ? std::string() : message_lines.front()),
        lines(std::move(message_lines)),
        stream(message_stream),
        exit_status(status) {}

  std::vector<std::string> lines;
  Stream stream;
  int exit_status;
};

// Ends the run with these lines on that stream and that status; each program's own fail()
// fills in its stream and usual status.
[[noreturn]] inline void fail(std::vector<std::string> lines, Stream stream, int status) {
  throw RunStop(std::move(lines), stream, status);
}

}  // namespace common
