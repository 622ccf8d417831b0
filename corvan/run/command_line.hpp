// The positional command line of corvan: argument texts, arguments 3 to 32 into the records, usage.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "corvan/records/run_state.hpp"

namespace corvan {

constexpr int kLastValueArgument = 32;  // arguments 1..32 are values and output names
constexpr int kFirstFileArgument = 33;  // the test files follow from here on
constexpr int kUsageStatus = 2;         // exit status of a missing or unreadable argument

// The weakest outer shell a plan may aim at: its intensity half its error. Below it the plan
// chases shells where noise swamps the signal, and their predicted R-factors (about 1.1 / (I/sigma)
// in the outer shell) run past the 999.9 % the report prints, towards 1e11 % in the JSON.
constexpr float kLowestTargetIsigma = 0.5f;

// The arguments of one run as the program received them.
struct CommandLine {
  std::vector<std::string> arguments;  // arguments[0] is the program name

  // Position of the last argument (0 when there is none).
  int last_position() const { return static_cast<int>(arguments.size()) - 1; }
  bool has(int position) const { return position >= 1 && position <= last_position(); }
  // The text of argument `position` (counted from 1), cut first to the argument length
  // the program keeps and then to `max_length`; empty when the argument is absent.
  std::string text(int position, std::size_t max_length = kArgumentLength) const;
};

CommandLine make_command_line(int argc, const char* const* argv);

// Arguments 3 to 32: the test exposure, the limits, options and targets, the file names.
struct CommandLineValues {
  TestExposure exposure;
  CollectionLimits limits;
  RunOptions options;
  CollectionTargets targets;
  FileNames file_names;
};

// Reads arguments 3 to 32 in increasing order, checking each value as soon as it is read;
// the test files follow from kFirstFileArgument on. A missing or non-numeric
// argument ends the run with kUsageStatus, a value that fails its check with status 1. Targets
// and a beam intensity that make no sense (I/sigma below kLowestTargetIsigma, redundancy or
// completeness not above 0, a completeness above 1, a negative beam intensity) and file names
// longer than their 1000-character field are refused with the line of an argument diagnostic
// and the usage; a rotation start outside one turn is brought into 0..360.
CommandLineValues read_command_line(const CommandLine& command_line);

// The word of argument 14 is kept to its first four characters ("meanwhile" is "mean").
constexpr std::size_t kSectorModeLength = 4;

// The option letters and words as the arguments give them.
PlanOption plan_option_of(char letter);                                       // argument 11
std::optional<InputType> input_type_of(char letter);                          // argument 12; empty if unknown
SectorMode sector_mode_of(const common::FixedText<kSectorModeLength>& word);  // argument 14
FriedelMates friedel_mates_of(char letter);                                   // argument 15

// Stops the run because argument `position` is missing or unreadable: one line naming the
// position and its meaning, then the usage synopsis (standard error, kUsageStatus).
[[noreturn]] void stop_on_bad_argument(const CommandLine& command_line, int position);

// What argument `position` (1..32) means, for messages.
const char* argument_meaning(int position);

// The positions and the test files of every input type, one line each.
std::vector<std::string> usage_synopsis();

}  // namespace corvan
