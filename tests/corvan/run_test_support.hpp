// Helpers of the run-frame and reader tests: a scratch folder, small files, catching a run stop,
// the arguments of a whole run and running the built program.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_stop.hpp"
#include "corvan/run/run_driver.hpp"
#include "tests/fixtures/scratch_folder.hpp"

namespace run_test {

using ScratchFolder = fixtures::ScratchFolder;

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

struct RunResult {
  int status = 0;
  std::string out;
  std::string err;
};

// Arguments 0 to 32 of a run with the given table and detector, then the test files.
inline std::vector<std::string> arguments(const std::string& table, const std::string& detector,
                                          char input_type, const std::vector<std::string>& files) {
  std::vector<std::string> a = {"corvan",
                                table,
                                detector,
                                "2",
                                "1",
                                "0",
                                "0.1",
                                "5",
                                "3600",
                                "0",
                                "0",
                                "t",
                                std::string(1, input_type),
                                "0.1",
                                "none",
                                "n",
                                "3",
                                "0",
                                "1800",
                                "2.0",
                                "0",
                                "0",
                                "4",
                                "0",
                                "0",
                                "0.95",
                                "none",
                                "spare",
                                "phimax.mtv",
                                "complit.mtv",
                                "error.mtv",
                                "wilson.mtv",
                                "none"};
  a.insert(a.end(), files.begin(), files.end());
  return a;
}

// The four plot files of a run, written into the scratch folder instead of the working folder.
inline std::vector<std::string> plots_into(const ScratchFolder& folder, std::vector<std::string> a) {
  a[28] = folder.path("phimax.mtv");
  a[29] = folder.path("complit.mtv");
  a[30] = folder.path("error.mtv");
  a[31] = folder.path("wilson.mtv");
  return a;
}

// A whole run in this process, arguments 0 on: what it prints on each stream, and its status.
inline RunResult run_in_process(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  for (const auto& a : arguments) argv.push_back(a.c_str());
  std::ostringstream out, err;
  RunResult r;
  r.status = corvan::run_corvan(static_cast<int>(argv.size()), argv.data(), out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The built program: what reaches standard output and standard error, and the exit status.
inline RunResult run_program(const std::vector<std::string>& arguments, const std::string& environment,
                             const ScratchFolder& folder) {
  std::string command = environment + " " CORVAN_BIN;
  for (std::size_t i = 1; i < arguments.size(); ++i) command += " '" + arguments[i] + "'";
  const auto out = folder.path("stdout"), err = folder.path("stderr");
  command += " >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::stringstream o, e;
  o << std::ifstream(out).rdbuf();
  e << std::ifstream(err).rdbuf();
  r.out = o.str();
  r.err = e.str();
  return r;
}

}  // namespace run_test
