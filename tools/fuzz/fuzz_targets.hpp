// The readers the mutation driver feeds: their seed inputs, made by the test-exposure generator,
// and how one input runs through the programs' libraries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/fuzz/mutations.hpp"

namespace fuzz {

enum class Program { corvan, meridant, header_tools, self_check };

// One reader: which program reads it, and which file of the run folder holds its input
// (none for corvan's arguments and meridant's keyword input, which the driver passes itself).
struct Target {
  std::string name;
  std::string what;  // for the usage
  Program program;
  std::string input_file;
  InputShape shape;
  int argument = 0;  // corvan's argument (from 1) that the input stands in, 0 for none
};

// Whether the input may name the files a run writes (corvan's arguments, meridant's keywords),
// so that a run may write over the seed's own files: each such run starts from a fresh folder.
bool input_names_outputs(const Target& target);

// A valid run of a reader: the files of the run folder, corvan's command line or meridant's
// keyword input, and the reader's own input that the driver mutates.
struct Seed {
  std::vector<std::pair<std::string, std::string>> files;  // name in the run folder, contents
  std::vector<std::string> arguments;                      // corvan's arguments from argument 1 on
  std::string keywords;                                    // meridant's keyword input
  std::string input;
};

const std::vector<Target>& targets();
const Target* find_target(const std::string& name);

// The seeds of a reader; the generator writes its exposures into `work_folder`.
std::vector<Seed> make_seeds(const Target& target, const std::string& work_folder);

// What one run printed, and its exit status.
struct RunOutput {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the reader's program on `input` in the current folder, which holds the seed's files
// with the input in place. A crash, a hang or a sanitizer report happen here, in the process
// that calls it; a typed stop comes back as the program's status and message.
RunOutput run_input(const Target& target, const Seed& seed, const std::string& input);

// corvan's command line of a seed with `input` in the place of the arguments, one per line, or
// in the place of the target's one argument.
std::vector<std::string> arguments_of(const Target& target, const Seed& seed, const std::string& input);

}  // namespace fuzz
