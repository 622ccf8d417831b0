// The one plot-file writer: the lines as given, and each way a file can fail with its message.
#include "common/plot_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/run_stop.hpp"
#include "tests/fixtures/hostile_inputs.hpp"

namespace {

namespace fs = std::filesystem;

// The stop the writer ends with; a test failure when it writes.
common::RunStop stop_writing(const std::string& path, std::string_view open_tag, std::string_view close_tag) {
  try {
    common::write_plot_lines(path, {"$ DATA=CURVE2D", "$ END"}, open_tag, close_tag);
  } catch (const common::RunStop& stop) {
    return stop;
  }
  ADD_FAILURE() << "no stop writing " << path;
  return common::RunStop({}, common::Stream::standard_output, 0);
}

TEST(PlotFile, ReplacesTheFileByTheLines) {
  const fs::path path = fs::temp_directory_path() / ("plot_file_" + std::to_string(::getpid()) + ".mtv");
  std::ofstream(path) << "an older and longer plot\n" << std::string(3000, 'x') << '\n';
  common::write_plot_lines(path.string(), {"$ DATA=CURVE2D", "", "  1  0.50"}, "a", "b");
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "$ DATA=CURVE2D\n\n  1  0.50\n");
  fs::remove(path);
}

TEST(PlotFile, EachFailureEndsTheRunWithTheFilesOwnTag) {
  struct Case {
    std::string path;
    std::string line;
  };
  const std::string folder = fs::temp_directory_path().string();
  const std::string loop = folder + "/plot-file-link-to-itself.mtv";
  fixtures::make_link_to_itself(loop);
  const Case cases[] = {
      {"", " ERROR IN OPENING - phimax_mtv"},
      {folder + "/no-such-folder-of-plots/phimax.mtv", " ERROR IN OPENING - phimax_mtv"},
      {folder, " ERROR IN OPENING - phimax_mtv"},  // a folder is no plot file
      {loop, " ERROR IN OPENING - phimax_mtv"},    // nor a name the system cannot look up
      {fixtures::overlong_name(folder), " ERROR IN OPENING - phimax_mtv"},
  };
  for (const Case& c : cases) {
    const common::RunStop stop = stop_writing(c.path, "phimax_mtv", "compil_mt");
    const std::string named = " plot file " + (c.path.empty() ? std::string("(no name given)") : c.path);
    EXPECT_EQ(stop.lines, (std::vector<std::string>{c.line, named})) << c.path;
    EXPECT_EQ(stop.stream, common::Stream::standard_error) << c.path;
    EXPECT_EQ(stop.exit_status, 1) << c.path;
  }
  fs::remove(loop);
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to make a write fail";
  // The full device takes the lines into the buffer and refuses them on closing: ENOSPC.
  EXPECT_EQ(stop_writing("/dev/full", "complit_mtv", "compil_mt").lines,
            (std::vector<std::string>{" 28 ERROR IN clousing - compil_mt", " plot file /dev/full"}));
}

}  // namespace
