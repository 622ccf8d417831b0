// Writes the lines of a plot file, ending the run with the file's own messages when it cannot.
#include "common/plot_file.hpp"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "common/svg_plot.hpp"

namespace common {
namespace {

// The plot file's own message names only its tag; the second line says which file it was.
[[noreturn]] void fail_on_plot_file(std::string line, const std::string& path) {
  fail({std::move(line), free_line("plot file", path.empty() ? "(no name given)" : path)},
       Stream::standard_error, 1);
}

}  // namespace

void write_plot_lines(const std::string& path, const std::vector<std::string>& lines,
                      std::string_view open_tag, std::string_view close_tag) {
  // The same plot drawn for a browser or an image viewer: the points of the Plotmtv lines.
  const std::vector<std::string> svg =
      names_svg_file(path) ? svg_document_lines(read_plotmtv_lines(lines)) : std::vector<std::string>{};
  std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
  if (file == nullptr) fail_on_plot_file(free_line("ERROR IN OPENING - " + std::string(open_tag)), path);
  errno = 0;
  for (const std::string& l : names_svg_file(path) ? svg : lines) {
    std::fputs(l.c_str(), file);
    std::fputc('\n', file);
  }
  // A full disk shows when a write fails or only when the buffer is flushed on closing; the
  // number of the closing is reported when both fail.
  const int write_error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
  errno = 0;
  const int close_error = std::fclose(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
  if (write_error != 0 || close_error != 0) {
    const int status = close_error != 0 ? close_error : write_error;
    fail_on_plot_file(free_line(status, "ERROR IN clousing - " + std::string(close_tag)), path);
  }
}

}  // namespace common
