// corvan's named options: a plan asked for in words, turned into the 32 positions and the test
// files that every later stage reads, with the values the files hold filled in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvan/run/command_line.hpp"

namespace corvan {

// The named form is chosen when the first argument is an option ("--image", "--xfile", ...);
// the detector table of the positional form is a file name, which never starts with "--".
bool is_named_form(const CommandLine& command_line);

// The positional command line a named one stands for, and the lines that say which values
// were read from the files rather than typed (none when every one of them was typed).
struct NamedRun {
  CommandLine positional;
  std::vector<std::string> values_read;
};

// Reads the named options. An unknown option, one given twice or without its value, a value
// outside its range and test files of no one input type end the run with one line naming the
// option and the usage (kUsageStatus); an image whose header does not read, when a value must
// come from it, ends it with status 1 naming the file.
NamedRun positional_form(const CommandLine& named);

// The table row of the detector a CBF or HDF5 header describes: "PILATUS3 6M, S/N 60-0119"
// is pilatus6m, "Dectris EIGER2 X 16M" eiger16m, "PILATUS 300K" pilatus300k; empty when the
// description names no detector family and size the table's naming knows.
std::optional<std::string> detector_row_of(std::string_view description);

// The options with their defaults and units, for --help.
std::vector<std::string> named_options_help();

// The short usage of the named form, after a refused option.
std::vector<std::string> named_usage();

}  // namespace corvan
