// The positional command line of corvan: argument texts, arguments 3 to 32 into the records, usage.
#include "corvan/run/command_line.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/run_stop.hpp"
#include "corvan/plan/final_plan.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

constexpr std::array<const char*, kLastValueArgument> kMeanings = {
    "detector table file",
    "detector name",
    "exposure time per test image, s",
    "detector reads per image",
    "beam intensity, 0 = not given",
    "minimal exposure time per image, s",
    "maximal rotation speed, degrees/s",
    "maximal total data-collection time, s",
    "fourth limit",
    "fifth limit",
    "plan option, t = shortest time, other = smallest dose",
    "input type, x s k m d or p",
    "minimal oscillation width, degrees",
    "sector mode, none mean or other",
    "coverage flag, y = keep Bijvoet mates apart",
    "target I/sigma",
    "unused target",
    "requested total data-collection time, s",
    "requested resolution, A",
    "rotation start, degrees",
    "total rotation range, degrees, 0 = let the plan choose",
    "target redundancy",
    "given oscillation width, degrees",
    "given exposure time, s",
    "target completeness",
    "radiation-damage file or none",
    "spare file name",
    "plot file of the maximal oscillation width",
    "plot file of the minimal rotation ranges",
    "plot file of the relative error prediction",
    "Wilson plot file",
    "XML report file or none",
};

// Stops the run because argument `position` reads as a number that makes no sense for it: one
// line naming the position, its meaning, what it must be and the text given, then the usage
// synopsis, as for an unreadable argument, but with the status of a failed check.
[[noreturn]] void stop_on_senseless_value(const CommandLine& command_line, int position,
                                          const std::string& requirement) {
  std::vector<std::string> lines{common::free_line("*** argument", position,
                                                   std::string("(") + argument_meaning(position) + ")",
                                                   requirement + ":", command_line.text(position))};
  for (auto& usage_line : usage_synopsis()) lines.push_back(std::move(usage_line));
  fail(std::move(lines));
}

// A spindle setting outside one turn is the same setting as its equivalent within the turn,
// where the coverage tables and the printed plan count their angles.
float within_one_turn(float angle_deg) {
  if (angle_deg >= 0.0f && angle_deg <= kFullTurnDeg) return angle_deg;
  float folded = std::fmod(angle_deg, kFullTurnDeg);  // exact, in (-360, 360)
  if (folded < 0.0f) folded += kFullTurnDeg;
  // A start just below 0 can round up to a whole turn when the turn is added.
  if (!(folded < kFullTurnDeg)) folded = 0.0f;
  return folded + 0.0f;  // a multiple of the turn below 0 folds to -0, which prints with its sign
}

// Reads the arguments in order; each accessor ends the run on a missing or unreadable value.
class ArgumentReader {
 public:
  explicit ArgumentReader(const CommandLine& command_line) : command_line_(command_line) {}

  float real(int position) const {
    const std::optional<double> value = common::parse_real(present(position));
    if (!value) stop_on_bad_argument(command_line_, position);
    return static_cast<float>(*value);
  }

  // The read count is read as one digit from the first character ("12" gives 1); a signed
  // number is taken whole, so that "-1" draws the message about a negative count. Leading
  // blanks are passed over: hdrreads prints its count after one, and its output is meant to be
  // handed on as this argument as it stands.
  std::int32_t read_count(int position) const {
    const std::string text = present(position);
    if (const auto whole = common::parse_int(text); whole && *whole <= 0) return 0;
    const std::size_t first_non_blank = text.find_first_not_of(' ');
    if (first_non_blank == std::string::npos) return 0;  // a blank digit reads as zero
    const char first = text[first_non_blank];
    if (first < '0' || first > '9') stop_on_bad_argument(command_line_, position);
    return first - '0';
  }

  char letter(int position) const { return present(position)[0]; }

  template <std::size_t N>
  void text(int position, common::FixedText<N>& field) const {
    field.assign(present(position));
  }

  // A file name is kept whole or refused: cut to its field it would name another file, and
  // the outputs would be written where the user never said, or not at all.
  template <std::size_t N>
  void file_name(int position, common::FixedText<N>& field) const {
    const std::string kept = present(position);
    if (command_line_.arguments[static_cast<std::size_t>(position)].size() > N)
      stop_on_senseless_value(command_line_, position,
                              "is longer than the " + std::to_string(N) + " characters a name may have");
    field.assign(kept);
  }

 private:
  // Every one of the 32 positions must be given, and not as an empty text.
  std::string present(int position) const {
    std::string text = command_line_.text(position);
    if (text.empty()) stop_on_bad_argument(command_line_, position);
    return text;
  }

  const CommandLine& command_line_;
};

}  // namespace

PlanOption plan_option_of(char letter) {
  return letter == 't' ? PlanOption::minimal_time : PlanOption::minimal_dose;
}

std::optional<InputType> input_type_of(char letter) {
  switch (letter) {
    case 'k':
      return InputType::image_and_xfile;
    case 'm':
      return InputType::mosflm;
    case 's':
      return InputType::scalepack;
    case 'x':
      return InputType::xfiles;
    case 'd':
      return InputType::dials;
    case 'p':
      return InputType::xds;
    default:
      return std::nullopt;
  }
}

SectorMode sector_mode_of(const common::FixedText<kSectorModeLength>& word) {
  if (word == "none") return SectorMode::none;
  if (word == "mean") return SectorMode::mean;
  return SectorMode::per_sector;
}

FriedelMates friedel_mates_of(char letter) {
  return letter == 'y' ? FriedelMates::apart : FriedelMates::merged;
}

std::string CommandLine::text(int position, std::size_t max_length) const {
  if (!has(position)) return {};
  const std::string& whole = arguments[static_cast<std::size_t>(position)];
  const std::size_t kept = std::min<std::size_t>(kArgumentLength, max_length);
  return whole.substr(0, kept);
}

CommandLine make_command_line(int argc, const char* const* argv) {
  CommandLine command_line;
  for (int i = 0; i < argc; ++i) command_line.arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  if (command_line.arguments.empty()) command_line.arguments.emplace_back("corvan");
  return command_line;
}

const char* argument_meaning(int position) {
  if (position < 1 || position > kLastValueArgument) return "test file";
  return kMeanings[static_cast<std::size_t>(position - 1)];
}

std::vector<std::string> usage_synopsis() {
  std::vector<std::string> lines;
  lines.push_back(common::free_line("usage: corvan arguments 1 to 32, then the test files:"));
  for (int position = 1; position <= kLastValueArgument; ++position)
    lines.push_back(common::line(common::X{1}, common::I{position, 3}, common::X{2},
                                 common::A{argument_meaning(position)}));
  lines.push_back(common::free_line("test files from argument 33 on, by input type (argument 12):"));
  lines.push_back(common::free_line("   x  33 image, 34 DENZO x-file, 35 and later further x-files"));
  lines.push_back(common::free_line("   s  33 image, 34 DENZO x-file, 35 SCALEPACK .sca file"));
  lines.push_back(common::free_line("   k  33 image, 34 DENZO x-file"));
  lines.push_back(common::free_line("   m  33 and 34 MOSFLM parameter and background files, either order,"));
  lines.push_back(common::free_line("      35 and later MOSFLM intensity files"));
  lines.push_back(
      common::free_line("   d  33 DIALS experiment list (.expt; FILE:N chooses experiment N of several,"));
  lines.push_back(
      common::free_line("      from 0), 34 DIALS reflection table (.refl) from dials.integrate,"));
  lines.push_back(
      common::free_line("      35 (optional) the scan's first image, for the background per shell"));
  lines.push_back(
      common::free_line("   p  33 XDS' XPARM.XDS or GXPARM.XDS, 34 INTEGRATE.HKL or XDS_ASCII.HKL"));
  lines.push_back(
      common::free_line("      (unmerged), 35 the test image or XDS' background image BKGPIX.cbf"));
  return lines;
}

void stop_on_bad_argument(const CommandLine& command_line, int position) {
  const std::string what = std::string("(") + argument_meaning(position) + ")";
  std::vector<std::string> lines;
  if (!command_line.has(position))
    lines.push_back(common::free_line("*** argument", position, what, "is missing"));
  else if (command_line.text(position).empty())
    lines.push_back(common::free_line("*** argument", position, what, "is empty"));
  else
    lines.push_back(common::free_line("*** argument", position, what,
                                      "does not read as a number:", command_line.text(position)));
  for (auto& usage_line : usage_synopsis()) lines.push_back(std::move(usage_line));
  fail(std::move(lines), kUsageStatus);
}

CommandLineValues read_command_line(const CommandLine& command_line) {
  const ArgumentReader args(command_line);
  CommandLineValues values;
  TestExposure& exposure = values.exposure;
  CollectionLimits& limits = values.limits;
  RunOptions& options = values.options;
  CollectionTargets& targets = values.targets;
  FileNames& file_names = values.file_names;

  exposure.exposure_time = args.real(3);
  if (!(exposure.exposure_time > 0.0f))
    fail({common::free_line("*** unknown or negative exposure time ****")});
  exposure.read_count = args.read_count(4);
  if (exposure.read_count <= 0) fail({common::free_line("*** unknown or negative multiread number ****")});

  exposure.beam_intensity = args.real(5);
  // 0 stands for no beam intensity given; below 0 no beam has any meaning.
  if (!(exposure.beam_intensity >= 0.0f)) stop_on_senseless_value(command_line, 5, "must not be negative");
  limits.min_exposure = args.real(6);
  limits.max_speed = args.real(7);
  limits.max_total_time = args.real(8);
  // The report echoes the allowed time in F8.1: a longer limit would print as asterisks.
  if (!common::fits_F(limits.max_total_time, kTotalTimeWidth, kTotalTimeDecimals))
    stop_on_senseless_value(command_line, 8,
                            "must be at most " + common::largest_F(kTotalTimeWidth, kTotalTimeDecimals) +
                                ", the longest its report can print");
  limits.reserved_limit_1 = args.real(9);
  limits.reserved_limit_2 = args.real(10);
  options.plan_option = plan_option_of(args.letter(11));
  const char input_letter = args.letter(12);
  const std::optional<InputType> input_type = input_type_of(input_letter);
  if (!input_type)
    fail({common::line(" *** unknown file tipe (.x or .sca or mosflm or xds?),now ",
                       common::A{std::string(1, input_letter)})});
  options.input_type = *input_type;

  options.min_width = args.real(13);
  common::FixedText<kSectorModeLength> sector_word;
  args.text(14, sector_word);
  options.sector_mode = sector_mode_of(sector_word);
  options.friedel_mates = friedel_mates_of(args.letter(15));
  targets.target_isigma = args.real(16);
  if (!(targets.target_isigma >= kLowestTargetIsigma))
    stop_on_senseless_value(command_line, 16, "must be at least 0.5");
  targets.reserved_target = args.real(17);
  targets.requested_time = args.real(18);
  if (targets.requested_time > limits.max_total_time)
    fail({common::free_line("*** total data coll.time cannot be > then", limits.max_total_time, "s")});

  targets.requested_resolution = args.real(19);
  targets.rotation_start = args.real(20);
  if (!std::isfinite(targets.rotation_start))
    stop_on_senseless_value(command_line, 20, "is not a finite angle");
  targets.rotation_start = within_one_turn(targets.rotation_start);
  targets.rotation_range = args.real(21);
  if (targets.rotation_range > kFullTurnDeg)
    fail({common::free_line("*** total rotation interval cannot be > then 360 ****")});

  targets.target_redundancy = args.real(22);
  if (!(targets.target_redundancy > 0.0f)) stop_on_senseless_value(command_line, 22, "must be above 0");
  targets.given_width = args.real(23);
  targets.given_exposure = args.real(24);
  targets.target_completeness = args.real(25);
  // A fraction of the unique reflections, not a percentage.
  if (!(targets.target_completeness > 0.0f && targets.target_completeness <= 1.0f))
    stop_on_senseless_value(command_line, 25, "must be a fraction above 0 and at most 1");
  args.file_name(26, file_names.damage_file);
  args.file_name(27, file_names.reserved_name);
  args.file_name(28, file_names.phimax_plot);
  args.file_name(29, file_names.complit_plot);
  args.file_name(30, file_names.error_plot);
  args.file_name(31, file_names.wilson_plot);
  args.file_name(32, file_names.xml_report);
  return values;
}

}  // namespace corvan
