// The data installed with the programs, found from where the running program lies.
#include "common/installed_data.hpp"

#include <filesystem>
#include <system_error>

namespace common {

std::string installed_detector_table() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path installed =
        program.parent_path() / ".." / PLANNER_DATA_DIR / kDetectorTableFile;
    if (std::filesystem::is_regular_file(installed, error)) return installed.lexically_normal().string();
  }
  // A program run from the build tree has no data folder beside it.
  if (std::filesystem::is_regular_file(PLANNER_SOURCE_DETECTOR_TABLE, error))
    return PLANNER_SOURCE_DETECTOR_TABLE;
  return {};
}

}  // namespace common
