// Input paths: a folder named where a file is expected is a file that cannot be opened.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace common {

// True when the path names a folder (through symbolic links). A folder opens as a stream on
// Linux but fails or reads as empty at the first read, so every reader takes it for a file
// that cannot be opened. The look-up never throws: a path the system cannot look up (a name
// too long, a link to itself) is no folder, and opening it fails on its own.
inline bool is_folder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

}  // namespace common
