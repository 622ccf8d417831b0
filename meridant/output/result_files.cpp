// The result files a calling script reads: one line per search, appended across runs.
#include "meridant/output/result_files.hpp"

#include <fstream>

#include "common/fixed_format.hpp"

namespace meridant {

void append_result_line(const std::string& path, float a, float b, float c, std::ostream& out) {
  std::ofstream file(path, std::ios::out | std::ios::app);
  if (file.is_open())
    file << common::line(common::X{1}, common::F{a, 10, 3}, common::F{b, 10, 3}, common::F{c, 10, 3}) << '\n';
  if (!file.is_open() || !file.good())
    out << "WARNING: The result file " << path << " can not be written.\n";
}

}  // namespace meridant
