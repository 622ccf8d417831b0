// corvan's named options: read through CLI11 into the positional command line the stages read.
#include "corvan/run/named_options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/image_header.hpp"
#include "common/installed_data.hpp"
#include "corvan/input/detector_table.hpp"
#include "corvan/plan/final_plan.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

// What a typed value must be; each names its refusal in the words of the message.
enum class Range {
  // Accepts any text but the empty one; the other members select the checks made by `refusal`.
  any_text,
  above_zero,
  not_negative,
  // A whole number from 1 to kMostReads, checked with the integer parser rather than the real one.
  read_count,
  lowest_isigma,
  // Above 0 and narrow enough for the report's fixed-width echo of the allowed time.
  total_time,
  // Only not negative in `refusal`; `check_ranges` also holds it to at most the allowed total
  // time.
  collection_time,
  finite_angle,
  rotation_range,
  fraction,
  minimise_word,
  sector_word,
  input_letter,
  file_name,
  // A comma-separated list: file-name checks plus a refusal of empty names between commas.
  report_names,
};

// One option of a single value: its position in the positional form, the name of its value
// and the default text that position gets (nullptr: read from the files, see `meaning`).
struct ValueOption {
  const char* name;
  // Index into the positional argument vector, or kNoPosition for an option that fills no single
  // position.
  int position;
  const char* value_name;
  // Used both for the positional argument when the option is not typed and for the "[default]"
  // shown in the help.
  const char* default_text;
  const char* meaning;
  // Selects the check `refusal` applies to the typed text in `check_ranges`.
  Range range;
};

// The largest number of detector reads the positional form takes: it reads one digit.
constexpr int kMostReads = 9;
// `positional_form` skips table rows with this position when it copies typed or default texts into
// positions.
constexpr int kNoPosition = 0;  // an option that is no one position (the plot folder, the input type)

// In the order of the positions; the help lists them so.
const std::array<ValueOption, 25> kValueOptions = {{
    {"--detector-table", 1, "FILE", nullptr, "detector table (default: the one installed with the programs)",
     Range::file_name},
    {"--detector", 2, "NAME", nullptr, "detector row (default: from a CBF or HDF5 header's detector)",
     Range::any_text},
    {"--test-exposure", 3, "S", nullptr,
     "exposure time per test image, s (default: the header's, as hdrtime)", Range::above_zero},
    {"--reads", 4, "N", nullptr, "detector reads per image, 1 to 9 (default: the header's, as hdrreads)",
     Range::read_count},
    {"--beam-intensity", 5, "I", "0", "beam intensity, 0 = not given (plan in exposure times)",
     Range::not_negative},
    {"--min-exposure", 6, "S", "0.1", "minimal exposure time per image, s", Range::not_negative},
    {"--max-speed", 7, "DEG/S", "5", "maximal rotation speed, degrees/s", Range::above_zero},
    {"--time", 8, "S", "3600", "maximal total data-collection time, s", Range::total_time},
    {"--minimise", 11, "time|dose", "time", "what the plan makes smallest", Range::minimise_word},
    {"--input-type", 12, "x|k|s|m|d|p", nullptr, "input type (default: from the test files given)",
     Range::input_letter},
    {"--min-width", 13, "DEG", "0.1", "minimal oscillation width, degrees", Range::not_negative},
    {"--sectors", 14, "none|mean|each", "none", "sector mode", Range::sector_word},
    {"--isigma", 16, "I/SIGMA", "3", "target I/sigma in the outer shell, at least 0.5", Range::lowest_isigma},
    {"--collection-time", 18, "S", "0", "requested total data-collection time, s, at most --time",
     Range::collection_time},
    {"--resolution", 19, "A", "0", "resolution of the user's plan, A, 0 = let the plan choose",
     Range::not_negative},
    {"--start", 20, "DEG", "0", "rotation start, degrees", Range::finite_angle},
    {"--range", 21, "DEG", "0", "total rotation range, degrees, 0 to 360, 0 = let the plan choose",
     Range::rotation_range},
    {"--redundancy", 22, "N", "4", "target redundancy", Range::above_zero},
    {"--width", 23, "DEG", "0", "oscillation width of the user's plan, degrees, 0 = let the plan choose",
     Range::not_negative},
    {"--exposure", 24, "S", "0", "exposure per image of the user's plan, s, 0 = let the plan choose",
     Range::not_negative},
    {"--completeness", 25, "FRACTION", "0.95", "target completeness, above 0 and at most 1", Range::fraction},
    {"--damage", 26, "FILE", "none", "radiation-damage file or none", Range::file_name},
    {"--plots", kNoPosition, "DIR", ".",
     "folder of the four plot files (phimax.mtv complit.mtv error.mtv wilson.mtv)", Range::file_name},
    {"--report", 32, "FILE[,FILE...]", "none",
     "report files: .json JSON, .html a page, other names the dna_tables XML; none for no report",
     Range::report_names},
    {"--spare", 27, "NAME", "spare", "spare file name, never opened", Range::file_name},
}};

// A plot file's own option overrides its name in the plot folder.
struct PlotOption {
  const char* name;
  // Positions 28 to 31 receive the plot file names in `positional_form`.
  int position;
  // Bare file name, joined to the --plots folder unless that folder is ".".
  const char* file;
};
// Plot options are registered as single-value options beside kValueOptions, so typing one twice is
// refused as well.
constexpr std::array<PlotOption, 4> kPlotOptions = {{{"--phimax-plot", 28, "phimax.mtv"},
                                                     {"--complit-plot", 29, "complit.mtv"},
                                                     {"--error-plot", 30, "error.mtv"},
                                                     {"--wilson-plot", 31, "wilson.mtv"}}};

// The test files by the option that names them.
struct FileOption {
  const char* name;
  const char* value_name;
  const char* meaning;
  // True registers a list that collects every occurrence (TakeAll); false registers one value that
  // may be typed only once.
  bool several;
};
// Table order sets the help listing and the order in which stray file options are refused; the
// positional order of the files is set by `test_files`.
constexpr std::array<FileOption, 8> kFileOptions = {{
    {"--image", "FILE", "test image (raw, CCP4 packed, CBF or HDF5 master file)", false},
    {"--xfile", "FILE...", "DENZO x-files of the image, then of further images (type x)", true},
    {"--sca", "FILE", "SCALEPACK .sca file, with one x-file (type s)", false},
    {"--mosflm", "FILE...",
     "MOSFLM parameter and background files, either order, then intensity files (type m)", true},
    {"--expt", "FILE[:N]", "DIALS experiment list, experiment N of several (type d)", false},
    {"--refl", "FILE", "DIALS reflection table of dials.integrate (type d)", false},
    {"--xparm", "FILE", "XDS XPARM.XDS or GXPARM.XDS (type p)", false},
    {"--xds-hkl", "FILE", "XDS INTEGRATE.HKL or XDS_ASCII.HKL (type p)", false},
}};

// A flag taking no value; CLI11 also accepts "=false" to turn it off.
constexpr const char* kAnomalous = "--anomalous";

// Every refusal of a named option goes through here: one message line, then the named usage,
// ending with kUsageStatus.
[[noreturn]] void refuse_option(const std::string& line) {
  std::vector<std::string> lines{common::free_line(line)};
  for (std::string& usage_line : named_usage()) lines.push_back(std::move(usage_line));
  fail(std::move(lines), kUsageStatus);
}

// What the typed text fails to be, or nothing when it is a value of its range.
std::optional<std::string> refusal(Range range, const std::string& text) {
  // Returns nothing when the text equals one of the words, else the joined list, e.g. "must be one
  // of time, dose".
  const auto word_of = [&](std::initializer_list<const char*> words) -> std::optional<std::string> {
    for (const char* word : words)
      if (text == word) return std::nullopt;
    std::string list;
    for (const char* word : words) list += (list.empty() ? "" : ", ") + std::string(word);
    return "must be one of " + list;
  };
  // Text-only ranges are decided here and return; numeric ranges break out to the parsing below.
  switch (range) {
    case Range::any_text:
      return text.empty() ? std::optional<std::string>("is empty") : std::nullopt;
    // "a.json,,b.html", ",a.json" and "a.json," are refused here, while "none" passes.
    case Range::report_names:
      // Each report file's name is the text between commas.
      if (!text.empty() &&
          (text.front() == ',' || text.back() == ',' || text.find(",,") != std::string::npos))
        return std::string("has an empty name between commas");
      // Report lists also take the empty and length checks, applied to the whole comma-separated
      // text rather than to each name.
      [[fallthrough]];
    case Range::file_name:
      if (text.empty()) return "is empty";
      // For example, a name one character longer than kFileNameLength is refused with that limit
      // in the message.
      if (text.size() > static_cast<std::size_t>(kFileNameLength))
        return "is longer than the " + std::to_string(kFileNameLength) + " characters a name may have";
      return std::nullopt;
    case Range::minimise_word:
      return word_of({"time", "dose"});
    case Range::sector_word:
      return word_of({"none", "mean", "each"});
    case Range::input_letter:
      return word_of({"x", "k", "s", "m", "d", "p"});
    default:
      break;
  }
  if (range == Range::read_count) {
    // "2.5" fails to parse as an integer and 10 exceeds kMostReads, so both get the same message.
    const std::optional<long long> reads = common::parse_int(text);
    if (!reads || *reads < 1 || *reads > kMostReads)
      return "must be a whole number from 1 to " + std::to_string(kMostReads);
    return std::nullopt;
  }
  // Every range still unhandled is numeric, so text that does not parse is refused before any
  // value test.
  const std::optional<double> number = common::parse_real(text);
  if (!number) return "does not read as a number";
  const double value = *number;
  switch (range) {
    case Range::above_zero:
      return value > 0.0 ? std::nullopt : std::optional<std::string>("must be above 0");
    case Range::not_negative:
      return value >= 0.0 ? std::nullopt : std::optional<std::string>("must not be negative");
    case Range::lowest_isigma:
      return value >= kLowestTargetIsigma ? std::nullopt : std::optional<std::string>("must be at least 0.5");
    case Range::total_time:
      // The report echoes the allowed time in F8.1.
      if (value > 0.0 && common::fits_F(value, kTotalTimeWidth, kTotalTimeDecimals)) return std::nullopt;
      return "must be above 0 and at most " + common::largest_F(kTotalTimeWidth, kTotalTimeDecimals);
    case Range::collection_time:
      return value >= 0.0 ? std::nullopt : std::optional<std::string>("must not be negative");
    case Range::finite_angle:
      // The angle is kept in single precision, where 1e39 is no longer finite.
      return std::isfinite(static_cast<float>(value)) ? std::nullopt
                                                      : std::optional<std::string>("is not a finite angle");
    case Range::rotation_range:
      // Both ends are included: 0 and a full turn are accepted.
      return value >= 0.0 && value <= kFullTurnDeg ? std::nullopt
                                                   : std::optional<std::string>("must be from 0 to 360");
    case Range::fraction:
      return value > 0.0 && value <= 1.0
                 ? std::nullopt
                 : std::optional<std::string>("must be a fraction above 0 and at most 1");
    // The two switches and the read_count branch return for all fifteen ranges, so this default is
    // never taken.
    default:
      return std::nullopt;
  }
}

// The options as CLI11 read them: the typed texts by option name.
struct TypedOptions {
  // Only options actually typed appear here; defaults are filled in later by `typed_or_default`.
  std::map<std::string, std::string> values;
  // Only lists that name at least one file are kept, so an absent name and an empty list behave
  // alike.
  std::map<std::string, std::vector<std::string>> files;
  bool anomalous = false;

  // Returns a pointer into the map, or null when the option was not typed; it stays valid while
  // the TypedOptions lives.
  const std::string* value(const std::string& name) const {
    const auto found = values.find(name);
    return found == values.end() ? nullptr : &found->second;
  }
  const std::vector<std::string>& files_of(const std::string& name) const {
    // A static empty list lets absent names return a reference without creating a map entry.
    static const std::vector<std::string> kNone;
    const auto found = files.find(name);
    return found == files.end() ? kNone : found->second;
  }
};

// CLI11 takes the next argument as a value even when it is an option; an option's value never
// starts with "--" here (a negative start angle has one dash).
bool looks_like_option(const std::string& text) { return text.rfind("--", 0) == 0; }

[[noreturn]] void refuse_cli_error(const CLI::ParseError& error) {
  // The option name is taken as the text before the first colon of CLI11's message, or the whole
  // message if there is none.
  const std::string what = error.what();
  // "--isigma: 1 required TEXT missing", "--isigma: At Most 1 required but received 2"
  const std::size_t colon = what.find(':');
  const std::string name = colon == std::string::npos ? what : what.substr(0, colon);
  // The check for "missing" comes first, so a message containing both words is reported as a
  // missing value.
  if (what.find("missing") != std::string::npos)
    refuse_option("*** option " + name + " is missing its value");
  if (what.find("At Most") != std::string::npos || what.find("received") != std::string::npos)
    refuse_option("*** option " + name + " is given more than once");
  refuse_option("*** " + what);
}

TypedOptions parse_options(const CommandLine& named) {
  CLI::App app{"corvan"};
  // With no name given, CLI11 defines no help flag of its own here.
  app.set_help_flag();
  // Unmatched arguments are kept in `remaining()` instead of throwing, so the loop after parsing
  // can refuse them with its own messages.
  app.allow_extras(true);
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<std::string>> file_lists;
  std::vector<CLI::Option*> single;
  for (const ValueOption& option : kValueOptions)
    single.push_back(app.add_option(option.name, texts[option.name]));
  for (const PlotOption& option : kPlotOptions)
    single.push_back(app.add_option(option.name, texts[option.name]));
  for (const FileOption& option : kFileOptions) {
    if (option.several)
      app.add_option(option.name, file_lists[option.name])
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    else
      single.push_back(app.add_option(option.name, texts[option.name]));
  }
  // A second occurrence of any single-value option throws, which `refuse_cli_error` turns into
  // "given more than once".
  for (CLI::Option* option : single) option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  // "--anomalous=false" is CLI11's way of saying no; the flag alone says yes.
  bool anomalous_pairs = false;
  // The flag has no Throw policy; a repeat is caught by the count check after parsing.
  CLI::Option* anomalous = app.add_flag(std::string(kAnomalous), anomalous_pairs);

  // CLI11's vector overload of parse expects the arguments in reverse order; stopping one short of
  // rend() leaves out the program name.
  std::vector<std::string> arguments(named.arguments.rbegin(), named.arguments.rend() - 1);
  try {
    app.parse(arguments);
  } catch (const CLI::ParseError& error) {
    refuse_cli_error(error);
  }
  TypedOptions typed;
  typed.anomalous = anomalous_pairs;
  for (CLI::Option* option : single) {
    // Options not typed are skipped, so their default texts are never range-checked as typed ones
    // are.
    if (option->count() == 0) continue;
    const std::string name = option->get_name();
    const std::string& text = texts[name];
    // An option followed directly by another option would otherwise take that option's name as its
    // value.
    if (looks_like_option(text)) refuse_option("*** option " + name + " is missing its value");
    typed.values[name] = text;
  }
  for (auto& [name, list] : file_lists) {
    for (const std::string& file : list)
      if (looks_like_option(file)) refuse_option("*** option " + name + " is missing its value");
    if (!list.empty()) typed.files[name] = list;
  }
  for (const std::string& extra : app.remaining()) {
    // An extra starting with "-" is an unknown option; any other extra is a surplus value, such as
    // a second file after --sca.
    if (extra.rfind("-", 0) == 0) refuse_option("*** unknown option " + extra);
    refuse_option("*** " + extra + " is the value of no option (an option takes one value)");
  }
  // A count above 1 means the flag was given more than once, which CLI11 does not refuse for
  // flags.
  if (anomalous->count() > 1)
    refuse_option(std::string("*** option ") + kAnomalous + " is given more than once");
  return typed;
}

// A lookup of a fixed name in kValueOptions; the fallback row only keeps the function total.
const ValueOption& value_option(const char* name) {
  for (const ValueOption& option : kValueOptions)
    if (std::string_view(option.name) == name) return option;
  return kValueOptions.front();  // never reached: every caller names an option of the table
}

void check_ranges(const TypedOptions& typed) {
  for (const auto& [name, text] : typed.values) {
    // Typed names not in kValueOptions (the plot and single test-file options) get the file-name
    // check.
    Range range = Range::file_name;
    for (const ValueOption& option : kValueOptions)
      if (name == option.name) range = option.range;
    if (const auto why = refusal(range, text)) refuse_option("*** option " + name + " " + *why + ": " + text);
  }
  // The requested time must fit within the allowed one, as the positions require.
  const std::string* requested = typed.value("--collection-time");
  if (requested) {
    const std::string* allowed = typed.value("--time");
    // Both texts already passed their numeric checks in the loop above, so dereferencing the
    // parses cannot hit an empty result.
    const double limit = *common::parse_real(allowed ? *allowed : value_option("--time").default_text);
    // For example --time 600 with --collection-time 900 is refused; without --time, the limit is
    // the default "3600".
    if (*common::parse_real(*requested) > limit)
      refuse_option("*** option --collection-time must be at most --time (" + common::list_item(limit) +
                    " s): " + *requested);
  }
}

// The input type the test files given stand for, and the files in their positions' order.
struct TestFiles {
  // Always overwritten by `test_files`, either from --input-type or from the files given.
  char letter = 'x';
  // These are appended after position 32 of the positional form, so their order is the one each
  // input type reads.
  std::vector<std::string> in_order;
  std::string image;  // the image whose header gives values, empty when none is named
};

bool given(const TypedOptions& typed, const char* name) {
  return typed.value(name) != nullptr || !typed.files_of(name).empty();
}

// The checks run in a fixed order: with both --expt and --sca, 'd' wins, and `test_files` then
// refuses --sca.
char inferred_letter(const TypedOptions& typed) {
  if (given(typed, "--expt") || given(typed, "--refl")) return 'd';
  if (given(typed, "--xparm") || given(typed, "--xds-hkl")) return 'p';
  if (given(typed, "--mosflm")) return 'm';
  if (given(typed, "--sca")) return 's';
  if (given(typed, "--xfile")) return 'x';
  // `refuse_option` does not return, so no letter follows this call.
  refuse_option(
      "*** no test files: name the image and its x-file (--image, --xfile) or the files of another input "
      "type");
}

// The options each input type reads; any other test-file option is refused with it.
std::vector<const char*> options_read_by(char letter) {
  switch (letter) {
    case 'x':
    case 'k':
      return {"--image", "--xfile"};
    case 's':
      return {"--image", "--xfile", "--sca"};
    case 'm':
      return {"--mosflm"};
    case 'd':
      return {"--expt", "--refl", "--image"};
    // The letter is one of x, k, s, m, d or p here, so only 'p' reaches this default.
    default:  // p
      return {"--xparm", "--xds-hkl", "--image"};
  }
}

void require(const TypedOptions& typed, const char* name, char letter) {
  if (!given(typed, name))
    refuse_option(std::string("*** option ") + name + " is needed: input type " + letter + " reads it");
}

void require_count(const TypedOptions& typed, const char* name, char letter, std::size_t least,
                   std::size_t most, const char* what) {
  const std::size_t count = typed.files_of(name).size();
  if (count < least || count > most)
    refuse_option(std::string("*** option ") + name + " names " + std::to_string(count) +
                  " files; input type " + letter + " reads " + what);
}

TestFiles test_files(const TypedOptions& typed) {
  TestFiles files;
  const std::string* typed_letter = typed.value("--input-type");
  // A typed letter passed the input_letter check, so it is exactly one character; 'k' is reached
  // only by typing it.
  files.letter = typed_letter ? (*typed_letter)[0] : inferred_letter(typed);
  const char letter = files.letter;
  const std::vector<const char*> read = options_read_by(letter);
  // Any test-file option given that the chosen type does not read ends the run before the files
  // are ordered.
  for (const FileOption& option : kFileOptions)
    if (given(typed, option.name) && std::none_of(read.begin(), read.end(), [&](const char* name) {
          return std::string_view(name) == option.name;
        }))
      refuse_option(std::string("*** option ") + option.name + " names a file that input type " + letter +
                    " does not read");
  // A name is either a single-value or a list option, so only one of the two branches adds
  // anything.
  const auto add = [&](const char* name) {
    if (const std::string* one = typed.value(name)) files.in_order.push_back(*one);
    for (const std::string& file : typed.files_of(name)) files.in_order.push_back(file);
  };
  switch (letter) {
    case 'm':
      // Three is the least: a parameter file, a background file and at least one intensity file.
      require_count(typed, "--mosflm", letter, 3, SIZE_MAX,
                    "the parameter and background files, then one or more intensity files");
      add("--mosflm");
      break;
    case 'd':
    case 'p': {
      const char* first = letter == 'd' ? "--expt" : "--xparm";
      const char* second = letter == 'd' ? "--refl" : "--xds-hkl";
      require(typed, first, letter);
      require(typed, second, letter);
      add(first);
      add(second);
      // With d and p the image is optional and, when given, comes last.
      add("--image");
      break;
    }
    default:
      require(typed, "--image", letter);
      require(typed, "--xfile", letter);
      // Types k and s take exactly one x-file; type x takes one or more.
      if (letter != 'x') require_count(typed, "--xfile", letter, 1, 1, "one x-file");
      if (letter == 's') require(typed, "--sca", letter);
      add("--image");
      add("--xfile");
      // For x and k, --sca was refused above if given, so this adds nothing.
      add("--sca");
      break;
  }
  if (const std::string* image = typed.value("--image")) files.image = *image;
  // Names in the --xfile and --mosflm lists had no range check yet, so every file name is checked
  // here.
  for (const std::string& file : files.in_order)
    if (const auto why = refusal(Range::file_name, file))
      refuse_option("*** a test file name " + *why + ": " + file);
  return files;
}

// The values a run takes from the files when they are not typed, with the lines that say so.
class ReadValues {
 public:
  // Keeps references only, so both arguments must outlive this object, as the locals in
  // `positional_form` do.
  ReadValues(const TypedOptions& typed, const TestFiles& files) : typed_(typed), files_(files) {}

  std::string table() {
    // A typed value is returned without a note; only values taken from files or the installation
    // are listed.
    if (const std::string* typed = typed_.value("--detector-table")) return *typed;
    const std::string installed = common::installed_detector_table();
    if (installed.empty())
      refuse_option(
          "*** option --detector-table is needed: no detector table is installed with the programs");
    note("detector table", installed, "(the table of today's detectors shipped with the programs)");
    return installed;
  }

  std::string detector() {
    if (const std::string* typed = typed_.value("--detector")) return *typed;
    const common::HeaderValues& read = header("--detector");
    if (read.detector_description.empty())
      refuse_option("*** option --detector is needed: the header of " + files_.image +
                    " names no detector (only CBF and HDF5 headers do)");
    // An unknown description ends the run asking for --detector rather than guessing a row.
    const std::optional<std::string> row = detector_row_of(read.detector_description);
    if (!row)
      refuse_option("*** option --detector is needed: no detector row is known for the header's \"" +
                    read.detector_description + "\" of " + files_.image);
    note("detector", *row,
         "(the header of " + files_.image + " describes \"" + read.detector_description + "\")");
    return *row;
  }

  std::string exposure_time() {
    if (const std::string* typed = typed_.value("--test-exposure")) return *typed;
    const common::HeaderValues& read = header("--test-exposure");
    if (read.exposure_time.empty()) fail_on_header("--test-exposure");
    // Only leading spaces are removed from the header text.
    const std::string text = trimmed(read.exposure_time);
    note("test exposure time", text + " s", "(the header of " + files_.image + ", as hdrtime prints it)");
    return text;
  }

  std::string read_count() {
    if (const std::string* typed = typed_.value("--reads")) return *typed;
    const std::string text = header("--reads").read_count;
    // A non-empty refusal means the header's count is outside 1..kMostReads or not a whole number.
    if (refusal(Range::read_count, text))
      fail({common::free_line("*** image file " + files_.image + ": its header gives " + text +
                              " detector reads; a plan takes 1 to " + std::to_string(kMostReads) +
                              " (option --reads sets the number)")});
    note("detector reads", text, "(the header of " + files_.image + ", as hdrreads prints it)");
    return text;
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  // Only leading spaces are removed; trailing ones stay.
  static std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
  }

  // The image's header, read once; `option` is what the user would type instead. A header that
  // does not read at all ends the run naming the file.
  const common::HeaderValues& header(const char* option) {
    // Types m, and d or p without --image, have no image, so a value the header would give must be
    // typed.
    if (files_.image.empty())
      refuse_option(std::string("*** option ") + option + " is needed: input type " + files_.letter +
                    " names no test image whose header gives it");
    // The header is read at most once, however many values are taken from it.
    if (!header_) header_ = common::read_header_values(files_.image);
    // An empty read count is treated as a header that did not read, and the run ends with the
    // header's problem text.
    if (header_->read_count.empty()) fail_on_header(option);
    return *header_;
  }

  [[noreturn]] void fail_on_header(const char* option) const {
    // Called only after `header` has filled header_, so dereferencing it here is valid.
    fail({common::free_line("*** image file " + files_.image + ": " + header_->problem + "; option " +
                            option + " gives the value instead")});
  }

  void note(const std::string& what, const std::string& value, const std::string& source) {
    // The heading is added once, before the first noted value.
    if (lines_.empty())
      lines_.push_back(common::free_line("Values read from the files (an option sets each instead):"));
    lines_.push_back(common::free_line("  " + what + ":", value, source));
  }

  const TypedOptions& typed_;
  const TestFiles& files_;
  // Stays empty until a value is first taken from the image header.
  std::optional<common::HeaderValues> header_;
  // The lines `positional_form` returns for listing before the plan.
  std::vector<std::string> lines_;
};

std::string typed_or_default(const TypedOptions& typed, const char* name) {
  const std::string* text = typed.value(name);
  return text ? *text : value_option(name).default_text;
}

// The plot file of one plot: its own option, else its name in the plot folder (the bare name
// in the working folder, as the positional form writes it).
std::string plot_file(const TypedOptions& typed, const PlotOption& plot) {
  if (const std::string* own = typed.value(plot.name)) return *own;
  const std::string folder = typed_or_default(typed, "--plots");
  // The default folder "." gives the bare name, as the positional form writes it.
  if (folder == ".") return plot.file;
  return (std::filesystem::path(folder) / plot.file).string();
}

}  // namespace

bool is_named_form(const CommandLine& command_line) {
  // The first argument decides the form: "--" marks named options; anything else, or no argument,
  // is the positional form.
  return command_line.has(1) && command_line.arguments[1].rfind("--", 0) == 0;
}

NamedRun positional_form(const CommandLine& named) {
  // Order matters: ranges are checked before the files are sorted, and `check_ranges` relies on
  // every typed value being checked first.
  const TypedOptions typed = parse_options(named);
  check_ranges(typed);
  const TestFiles files = test_files(typed);
  ReadValues read(typed, files);

  // Positions 0 to 32; the test files are appended from kFirstFileArgument on.
  std::vector<std::string> a(kFirstFileArgument);
  a[0] = named.arguments.front();
  // These four calls set the order of the noted lines: table, detector, exposure time, reads.
  a[1] = read.table();
  a[2] = read.detector();
  a[3] = read.exposure_time();
  a[4] = read.read_count();
  // Rows without a default (positions 1 to 4 and 12) are set by the separate assignments, and
  // --plots has no position.
  for (const ValueOption& option : kValueOptions)
    if (option.default_text != nullptr && option.position != kNoPosition)
      a[static_cast<std::size_t>(option.position)] = typed_or_default(typed, option.name);
  // Arguments 9, 10 and 17 hold nothing a plan reads.
  a[9] = a[10] = a[17] = "0";
  // --minimise allows only "time" or "dose", so this maps them to "t" and "d".
  a[11] = a[11] == "time" ? "t" : "d";
  a[12] = std::string(1, files.letter);
  a[15] = typed.anomalous ? "y" : "n";
  for (const PlotOption& plot : kPlotOptions)
    a[static_cast<std::size_t>(plot.position)] = plot_file(typed, plot);
  // The test files follow in the order `test_files` built for their input type.
  a.insert(a.end(), files.in_order.begin(), files.in_order.end());
  return {CommandLine{std::move(a)}, read.lines()};
}

std::optional<std::string> detector_row_of(std::string_view description) {
  // Only the text before the first comma is used, lowercased, then split into words at spaces and
  // tabs.
  std::string lower;
  for (const char c : description.substr(0, description.find(',')))
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string family, size;
  std::size_t at = 0;
  // For example "Eiger2 X 16M-F" gives family "eiger" from "eiger2" and size "16m" from "16m-f",
  // so the row is "eiger16m".
  while (at < lower.size()) {
    const std::size_t end = std::min(lower.find_first_of(" \t", at), lower.size());
    const std::string word = lower.substr(at, end - at);
    at = end + 1;
    // A generation number belongs to the family: PILATUS3 and EIGER2 keep the rows' names.
    for (const char* known : {"pilatus", "eiger"})
      if (family.empty() && word.rfind(known, 0) == 0 &&
          std::all_of(word.begin() + static_cast<std::ptrdiff_t>(std::string_view(known).size()), word.end(),
                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        family = known;
    // The size: "6M", "16M", "300K", also "6M-F".
    std::size_t digits = 0;
    while (digits < word.size() && std::isdigit(static_cast<unsigned char>(word[digits])) != 0) ++digits;
    // A size needs at least one digit, then 'm' or 'k' at the end of the word or before '-'; a
    // later size word replaces an earlier one.
    if (digits > 0 && digits < word.size() && (word[digits] == 'm' || word[digits] == 'k') &&
        (digits + 1 == word.size() || word[digits + 1] == '-'))
      size = word.substr(0, digits + 1);
  }
  // Both parts must be found; a family without a size, or a size alone, gives no row.
  if (family.empty() || size.empty()) return std::nullopt;
  return family + size;
}

namespace {

// The meanings in --help start in one column after the option and its default.
constexpr int kHelpMeaningColumn = 36;

std::string help_entry(const std::string& option, const std::string& meaning) {
  // Texts longer than the column still get two spaces, so their meanings start further right.
  const int gap = std::max(2, kHelpMeaningColumn - static_cast<int>(option.size()));
  return common::line(common::X{3}, common::A{option}, common::X{gap}, common::A{meaning});
}

}  // namespace

std::vector<std::string> named_options_help() {
  std::vector<std::string> lines;
  // The named-form help: file options, how the input type is inferred, value options with
  // defaults, plot options and the anomalous flag.
  lines.push_back(common::free_line("named form: corvan --OPTION VALUE ..., the test files by input type:"));
  for (const FileOption& option : kFileOptions)
    lines.push_back(help_entry(std::string(option.name) + " " + option.value_name, option.meaning));
  lines.push_back(
      common::free_line("the input type follows from the files: --image --xfile (x; with --input-type k"));
  lines.push_back(common::free_line(
      "   one x-file, type k), --image --xfile --sca (s), --mosflm (m), --expt --refl (d),"));
  lines.push_back(common::free_line("   --xparm --xds-hkl (p); with d and p --image names the test image"));
  lines.push_back(common::free_line("options with their defaults:"));
  for (const ValueOption& option : kValueOptions) {
    // Rows whose value comes from the files have no default text and show no brackets.
    const std::string fallback = option.default_text ? std::string(" [") + option.default_text + "]" : "";
    lines.push_back(
        help_entry(std::string(option.name) + " " + option.value_name + fallback, option.meaning));
  }
  for (const PlotOption& option : kPlotOptions)
    lines.push_back(
        help_entry(std::string(option.name) + " FILE", std::string(option.file) + " in the --plots folder"));
  lines.push_back(
      help_entry(kAnomalous, "keep Bijvoet mates apart (anomalous signal); --anomalous=false merges them"));
  lines.push_back(
      common::free_line("Values not typed are read from the test image's header and the installed"));
  lines.push_back(common::free_line("table, and listed before the plan; arguments 9, 10 and 17 are 0."));
  return lines;
}

// Printed after every refused named option, through `refuse_option`.
std::vector<std::string> named_usage() {
  return {
      common::free_line("usage: corvan --image FILE --xfile FILE [--xfile FILE ...] [--OPTION VALUE ...]"),
      common::free_line(
          "   (or --sca, --mosflm, --expt/--refl, --xparm/--xds-hkl for the other input types);"),
      common::free_line("   corvan --help lists the options with their defaults and units")};
}

}  // namespace corvan
