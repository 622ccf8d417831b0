// Helpers of the run-frame and reader tests: a scratch folder, small files, catching a run stop.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/run_stop.hpp"

namespace frame_test {

// A folder of its own under the system's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvan-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Writes the text to a file of this folder and returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string file = (path_ / name).string();
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The stop that the action ends the run with; a test failure when it returns normally.
inline common::RunStop stop_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const common::RunStop& stop) {
    return stop;
  }
  ADD_FAILURE() << "the run did not stop";
  return common::RunStop({}, common::Stream::standard_error, -1);
}

}  // namespace frame_test
