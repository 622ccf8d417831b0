// A coverage-guided fuzzer of one reader (PLANNER_FUZZ_READER, a name of the mutation driver's
// table): libFuzzer's input is the reader's file (or argument, or keyword input), run in-process
// through the program's library exactly as the mutation driver runs it, beside the other files
// and with the arguments of one of the reader's seeds.
//
// Besides libFuzzer's own flags (which begin with one '-') the fuzzer takes
//   --write-seeds=FOLDER  writes the reader's seed inputs, made by the test-exposure generator,
//                         into FOLDER as seed-1, seed-2, ... and ends;
//   --files-of-seed=K     runs every input beside the files and arguments of seed K [1].
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/detector_frames.hpp"
#include "tools/fuzz/fuzz_targets.hpp"

#ifndef PLANNER_FUZZ_READER
#error "PLANNER_FUZZ_READER names the reader this fuzzer feeds"
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWriteSeedsFlag = "--write-seeds=";
constexpr std::string_view kSeedFlag = "--files-of-seed=";
// A mutated output name "../x" still lands in the scratch folder.
constexpr int kRunFolderDepth = 3;

struct FuzzerState {
  const fuzz::Target* target = nullptr;
  std::vector<fuzz::Seed> seeds;
  std::size_t seed = 0;
  fs::path scratch, run_folder, start_folder;
};

FuzzerState& state() {
  static FuzzerState s;
  return s;
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "fuzz_%s: %s\n", PLANNER_FUZZ_READER, why.c_str());
  std::_Exit(2);
}

bool write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The run folder holds the seed's files (the reader's own input is written per run).
void prepare_run_folder(const FuzzerState& s) {
  std::error_code ignored;
  fs::remove_all(s.scratch / "run", ignored);
  fs::create_directories(s.run_folder, ignored);
  for (const auto& [name, text] : s.seeds[s.seed].files)
    if (!write_file(s.run_folder / name, text)) give_up("cannot write " + (s.run_folder / name).string());
}

void remove_scratch() {
  std::error_code ignored;
  fs::current_path(state().start_folder, ignored);
  fs::remove_all(state().scratch, ignored);
}

void write_seeds(const std::vector<fuzz::Seed>& seeds, const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const fs::path file = folder / ("seed-" + std::to_string(i + 1));
    if (!write_file(file, seeds[i].input)) give_up("cannot write the seed input " + file.string());
  }
  std::printf("fuzz_%s: %zu seed inputs in %s\n", PLANNER_FUZZ_READER, seeds.size(), folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzerState& s = state();
  s.target = fuzz::find_target(PLANNER_FUZZ_READER);
  if (s.target == nullptr) give_up("the mutation driver's table has no reader of this name");
  std::string seeds_folder;
  std::size_t seed = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view flag = (*argv)[i];
    if (flag.starts_with(kWriteSeedsFlag)) seeds_folder = flag.substr(kWriteSeedsFlag.size());
    if (flag.starts_with(kSeedFlag)) seed = std::strtoul(flag.substr(kSeedFlag.size()).data(), nullptr, 10);
  }
  std::string pattern = (fs::temp_directory_path() / ("fuzz-" + s.target->name + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr)
    give_up("cannot make a scratch folder in " + fs::temp_directory_path().string());
  s.scratch = pattern;
  s.start_folder = fs::current_path();
  std::atexit(remove_scratch);
  try {
    s.seeds = fuzz::make_seeds(*s.target, (s.scratch / "seeds").string());
  } catch (const std::exception& e) {
    give_up(std::string("the seeds could not be made: ") + e.what());
  }
  if (!seeds_folder.empty()) {
    write_seeds(s.seeds, seeds_folder);
    std::exit(0);
  }
  if (seed < 1 || seed > s.seeds.size())
    give_up("--files-of-seed=K: the reader has seeds 1 to " + std::to_string(s.seeds.size()));
  s.seed = seed - 1;
  s.run_folder = s.scratch;
  for (int i = 0; i < kRunFolderDepth; ++i) s.run_folder /= "run";
  prepare_run_folder(s);
  // The CBF and HDF5 module is loaded now, before libFuzzer counts the code it watches, rather
  // than on the first frame an input reaches.
  common::bitshuffle_available();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzerState& s = state();
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (fuzz::input_names_outputs(*s.target)) prepare_run_folder(s);
  if (!s.target->input_file.empty() && !write_file(s.run_folder / s.target->input_file, input))
    give_up("cannot write " + (s.run_folder / s.target->input_file).string());
  // The reader runs in the run folder; libFuzzer's own files stay where it was started.
  if (chdir(s.run_folder.c_str()) != 0) give_up("cannot enter " + s.run_folder.string());
  fuzz::run_input(*s.target, s.seeds[s.seed], input);
  if (chdir(s.start_folder.c_str()) != 0) give_up("cannot return to " + s.start_folder.string());
  return 0;
}
