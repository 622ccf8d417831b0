// Writing a run stop's message lines.
#include "common/run_stop.hpp"

#include <iostream>

namespace common {

int report_stop(const RunStop& stop) {
  std::ostream& out = stop.stream == Stream::standard_error ? std::cerr : std::cout;
  std::cout.flush();
  for (const auto& line : stop.lines) out << line << '\n';
  out.flush();
  return stop.exit_status;
}

}  // namespace common
