// Writes the lines of a plot file, ending the run with the file's own messages when it cannot.
#include "corvan/coverage/plot_output.hpp"

#include <cerrno>
#include <fstream>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"

namespace corvan {

void write_plot_lines(const std::string& path, const std::vector<std::string>& lines,
                      std::string_view open_tag, std::string_view close_tag) {
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file) {
    throw common::RunStop({common::free_line(std::string("ERROR IN OPENING - ") + std::string(open_tag))},
                          common::Stream::standard_error, 1);
  }
  for (const auto& line : lines) file << line << '\n';
  errno = 0;
  file.close();
  if (file.fail()) {
    const int status = errno != 0 ? errno : 1;
    throw common::RunStop(
        {common::free_line(status, std::string("ERROR IN clousing - ") + std::string(close_tag))},
        common::Stream::standard_error, 1);
  }
}

}  // namespace corvan
