// Reading the keyword commands from standard input into KeywordSettings, with the end-of-input checks.
#include "meridant/input/keyword_input.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/text_lines.hpp"
#include "meridant/input/words.hpp"
#include "meridant/records/detector_formats.hpp"
#include "meridant/records/run_stop.hpp"

namespace meridant {
namespace {

constexpr size_t kKeyLength = 4;  // only the first four letters of a keyword count
constexpr float kPerCent = 0.01f;
constexpr float kFullFraction = 1.0f;
constexpr float kFullPercent = 100.0f;
// SIMUL COMPL reads a value up to 1.001 as a fraction, above it as percent.
constexpr float kSimulPercentAbove = 1.001f;
constexpr float kLeastFramesRounded = 0.5f;        // nint gives 1
constexpr float kFramesBeyondInt = 2147483648.0f;  // 2^31: nint no longer gives an int

// One input line while it is being interpreted; it lives no longer than the line it views.
struct Command {
  std::string_view line;                // as read, at most kLineLength characters
  std::vector<std::string_view> words;  // words[0] is the keyword as typed
  int line_number = 0;
  std::ostream* out = nullptr;

  size_t count() const { return words.size(); }
  // Word n, counting the keyword as word 1; empty past the end.
  std::string_view word(size_t n) const { return n >= 1 && n <= words.size() ? words[n - 1] : ""; }
  std::string upper_key(size_t n) const { return to_upper(word(n)).substr(0, kKeyLength); }
  void print(std::string_view text) const { *out << text << '\n'; }
  void echo() const { print(line.substr(0, trimmed_length(line))); }
};

[[noreturn]] void conversion_stop(const Command& c, size_t n, std::string_view wanted) {
  fail({"ERROR: Input line " + std::to_string(c.line_number) + ", command " + to_upper(c.word(1)) +
        ": the word \"" + std::string(c.word(n)) + "\" can not be read as " + std::string(wanted) +
        ". PROGRAM STOPS."});
}

int integer_word(const Command& c, size_t n) {
  const auto v = common::parse_int(c.word(n));
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
    conversion_stop(c, n, "an integer");
  return static_cast<int>(*v);
}

float real_word(const Command& c, size_t n) {
  const auto v = common::parse_real(c.word(n));
  if (!v || !std::isfinite(static_cast<float>(*v))) conversion_stop(c, n, "a number");
  return static_cast<float>(*v);
}

// Whether a line is echoed after its command has been handled.
enum class Echo { yes, no };

Echo xfile_command(const Command& c, KeywordSettings& s, int slot, std::string_view warning) {
  if (c.count() < 2) {
    c.print(warning);
    return Echo::no;
  }
  s.xfile_name[slot].assign(c.word(2));
  s.crystal_file[slot] = CrystalFile::denzo_xfile;
  if (slot == 0) {
    s.xfile_given = true;
    s.orientation_count = 1;
  } else {
    s.orientation_count = 2;
  }
  return Echo::yes;
}

Echo xfile1_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  return xfile_command(c, s, 0, "WARNING: name of the denzo XFILE is not specified.");
}

Echo x1file_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  return xfile_command(c, s, 0, "WARNING: name of X1FILE is not specified.");
}

Echo x2file_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  return xfile_command(c, s, 1, "WARNING: name of X2FILE is not specified.");
}

Echo expt_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 2) {
    c.print("WARNING: name of the DIALS experiment list EXPT is not specified.");
    return Echo::no;
  }
  s.experiment_list = std::string(c.word(2));
  s.xfile_given = true;
  s.orientation_count = 1;
  return Echo::yes;
}

// XPARM.XDS or GXPARM.XDS in place of the x-file: the crystal, beam and detector as XDS
// refined them.
Echo xparm_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  const Echo echo = xfile_command(c, s, 0, "WARNING: name of the XDS XPARM file is not specified.");
  if (echo == Echo::yes) s.crystal_file[0] = CrystalFile::xds_xparm;
  return echo;
}

Echo space_group_command(const Command& c, const SpaceGroupTable& table, KeywordSettings& s) {
  if (c.count() < 3 || c.upper_key(2) != "GROU") {
    c.print("WARNING: Command SPACE GROUP is not used correctly.");
    return Echo::no;
  }
  const std::string_view symbol = c.word(3);
  const bool by_number = symbol.front() >= '0' && symbol.front() <= '9';
  const bool found = by_number ? find_space_group_by_number(table, integer_word(c, 3), s)
                               : find_space_group_by_name(table, to_upper(symbol), s);
  if (!found) {
    c.print("WARNING: SPACE GROUP " + std::string(symbol) + " is not recognized.");
    return Echo::no;
  }
  s.space_group_given = true;
  return Echo::yes;
}

// A completeness is a share of the unique reflections: a target below 0 is met by any start
// without rotation, one above 100 % by none, and a count of reflections made from a huge one
// overflows. Percent: a value above 1 and at most 100 (the unit of a COMPLETENESS list is
// decided by its first value, of LEAPFROG and SIMUL COMPL by each value alone).
enum class CompletenessUnit { fraction, percent };

CompletenessUnit completeness_unit(float first_value, float percent_above) {
  return first_value > percent_above ? CompletenessUnit::percent : CompletenessUnit::fraction;
}

float as_fraction(float value, CompletenessUnit unit) {
  return unit == CompletenessUnit::percent ? value * kPerCent : value;
}

enum class CompletenessFault { none, negative, above_full };

CompletenessFault completeness_fault(float value, CompletenessUnit unit) {
  if (value < 0.0f) return CompletenessFault::negative;
  const float full = unit == CompletenessUnit::percent ? kFullPercent : kFullFraction;
  return value > full ? CompletenessFault::above_full : CompletenessFault::none;
}

// A first value above 1 and at most 100 makes the whole list percentages. A list with a
// negative value or a value above 100 % is refused: the earlier targets stay, as for any
// refused command.
Echo completeness_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 2) {
    c.print("WARNING: The COMPLETENESS is not specified.");
    return Echo::no;
  }
  if (c.count() - 1 > kMaxCompletenessTargets) {
    c.print("WARNING: The maximum number of COMPLETENESS terms is 10: the command is ignored.");
    return Echo::no;
  }
  std::vector<float> targets;
  for (size_t n = 2; n <= c.count(); ++n) targets.push_back(real_word(c, n));
  const CompletenessUnit unit = completeness_unit(targets.front(), kFullFraction);
  for (float t : targets) {
    switch (completeness_fault(t, unit)) {
      case CompletenessFault::negative:
        c.print("WARNING: COMPLETENESS should be positive.");
        return Echo::no;
      case CompletenessFault::above_full:
        c.print("WARNING: The COMPLETENESS should not be larger than 100%.");
        return Echo::no;
      case CompletenessFault::none:
        break;
    }
  }
  for (float& t : targets) t = as_fraction(t, unit);
  s.completeness_targets = targets;
  return Echo::yes;
}

Echo nframe_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 2) {
    c.print("WARNING: The number of frames NFRAME is not specified.");
    return Echo::no;
  }
  s.nframe = integer_word(c, 2);
  if (s.nframe <= 0) {
    c.print("WARNING: The number of frames NFRAME should be positive.");
    s.nframe = -1;
    return Echo::no;
  }
  return Echo::yes;
}

Echo nbins_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 2) {
    c.print("WARNING: The number of resolution bins NBINS is not specified.");
    return Echo::no;
  }
  s.nbins = integer_word(c, 2);
  if (s.nbins > kMaxResolutionBins) {
    c.print("WARNING: The maximum number of resolution bins NBINS is 40.");
    s.nbins = kMaxResolutionBins;
    return Echo::no;
  }
  if (s.nbins <= 0) {
    c.print("WARNING: The number of resolution bins NBINS should be positive.");
    s.nbins = kDefaultResolutionBins;
    return Echo::no;
  }
  return Echo::yes;
}

Echo format_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 2) {
    c.print("WARNING: The detector FORMAT is not specified.");
    return Echo::no;
  }
  s.format_given = true;
  const int code = detector_format_code(to_upper(c.word(2)));
  if (code == 0) {
    c.print("WARNING: Detector FORMAT is unknown.");
    c.print("         A DIP2000 was assumed.");
    s.detector_format = 1;
    return Echo::no;
  }
  s.detector_format = code;
  return Echo::yes;
}

Echo psfile_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 2) {
    c.print("WARNING: name of the output postscript file is not specified.");
    return Echo::no;
  }
  s.psfile_name.assign(c.word(2));
  return Echo::yes;
}

Echo naverage_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 2) {
    c.print("WARNING: The length of average NAVERAGE is not specified.");
    return Echo::no;
  }
  const int n = integer_word(c, 2);
  if (n < 1) {
    c.print("WARNING: The length of average NAVERAGE should be positive.");
    s.naverage = kNaverageAfterBadValue;
    return Echo::no;
  }
  c.echo();
  s.naverage = n;
  if (n % 2 == 0) {
    s.naverage = n == std::numeric_limits<int>::max() ? n : n + 1;
    c.print(common::line("WARNING: The length of average NAVERAGE should be odd. New value of NAVERAGE:",
                         common::I{s.naverage, 6}));
  }
  return Echo::no;
}

Echo already_measured_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 3 || c.upper_key(2) != "MEAS") {
    c.print("WARNING: Command ALREADY MEASURED is not used correctly.");
    return Echo::no;
  }
  if (static_cast<int>(s.scalepack_files.size()) >= kMaxScalepackFiles) {
    c.print(
        "WARNING: At maximum 10 scalepack .sca can be read. Decrease the number of ALREADY MEASURED "
        "commands.");
    return Echo::no;
  }
  const auto name = fixed_text<40>(c.word(3));
  s.scalepack_files.push_back(name);
  return Echo::yes;
}

Echo leapfrog_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 4) {
    c.print("WARNING: Command LEAPFROG is not used correctly.");
    return Echo::no;
  }
  if (static_cast<int>(s.leapfrog.size()) >= kMaxLeapfrogCommands) {
    c.print(
        "WARNING: At maximum 25 LEAPFROG commands can be given. Decrease the number of LEAPFROG commands.");
    return Echo::no;
  }
  LeapfrogCommand command{real_word(c, 2), real_word(c, 3), real_word(c, 4)};
  const CompletenessUnit unit = completeness_unit(command.completeness, kFullFraction);
  switch (completeness_fault(command.completeness, unit)) {
    case CompletenessFault::negative:
      c.print("WARNING: The LEAPFROG completeness should be positive. Command LEAPFROG ignored.");
      return Echo::no;
    case CompletenessFault::above_full:
      c.print("WARNING: The LEAPFROG completeness should not be larger than 100%. Command LEAPFROG ignored.");
      return Echo::no;
    case CompletenessFault::none:
      break;
  }
  command.completeness = as_fraction(command.completeness, unit);
  s.leapfrog.push_back(command);
  return Echo::yes;
}

Echo resolution_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 3) {
    c.print("WARNING: Command RESOLUTION is not used correctly.");
    return Echo::no;
  }
  const float r1 = real_word(c, 2), r2 = real_word(c, 3);
  // A resolution limit is a spacing in angstrom; the shells and index bounds divide by both.
  if (!(r1 > 0.0f) || !(r2 > 0.0f)) {
    c.print("WARNING: The RESOLUTION limits should be positive. Command RESOLUTION ignored.");
    return Echo::no;
  }
  s.resolution_low = r1 >= r2 ? r1 : r2;
  s.resolution_high = r1 >= r2 ? r2 : r1;
  return Echo::yes;
}

Echo orientation_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 2) {
    c.print("WARNING: Command ORIENTATION is not used correctly.");
    return Echo::no;
  }
  if (static_cast<int>(s.orientation_angles_deg.size()) >= kMaxOrientationAngles) {
    c.print(
        "WARNING: At maximum 10 ORIENTATION commands can be given. Decrease the number of ORIENTATION "
        "commands.");
    return Echo::no;
  }
  s.orientation_angles_deg.push_back(real_word(c, 2));
  return Echo::yes;
}

Echo turbo_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 2) {
    c.print("WARNING: Command TURBO is not used correctly.");
    return Echo::no;
  }
  const float f = real_word(c, 2);
  c.echo();
  s.turbo = f;
  if (f < 1.0f || f > kMaxTurbo) {
    c.print("WARNING: A value between 1 and 10 should be given. Command TURBO ignored.");
    s.turbo = 1.0f;
  }
  return Echo::no;
}

Echo align_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 2) {
    s.align = AlignOption::on;
    s.align_builtin_directions = true;
    return Echo::no;  // ALIGN alone is not echoed
  }
  const std::string sub = to_upper(c.word(2));
  if (sub.starts_with("ALL")) {
    s.align_builtin_directions = true;
  } else if (sub.starts_with("UVW")) {
    s.align_builtin_directions = false;
  } else {
    c.print("WARNING: Command ALIGN is not used correctly.");
    return Echo::no;
  }
  s.align = AlignOption::on;
  return Echo::yes;
}

Echo uvw_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 4) {
    c.print("WARNING: Command UVW is not used correctly.");
    return Echo::no;
  }
  if (static_cast<int>(s.uvw.size()) >= kMaxUvwDirections) {
    c.print("WARNING: A maximum number of 100 values for UVW may be given. Command UVW ignored.");
    return Echo::no;
  }
  const UvwDirection d{integer_word(c, 2), integer_word(c, 3), integer_word(c, 4)};
  for (int index : {d.u, d.v, d.w})
    if (index < -kMaxUvwIndex || index > kMaxUvwIndex) {
      c.print("WARNING: The UVW indices should lie between -99 and 99. Command UVW ignored.");
      return Echo::no;
    }
  s.uvw.push_back(d);
  return Echo::yes;
}

Echo kappa_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 2) {
    c.print("WARNING: Command KAPPA is not used correctly.");
    return Echo::no;
  }
  const float alpha = real_word(c, 2);
  if (alpha < 0.0f || alpha > kMaxKappaAlpha) {
    c.print("WARNING: The KAPPA angle should lie between 0 and 90 degrees. Command KAPPA ignored.");
    return Echo::no;
  }
  s.kappa_given = true;
  s.kappa_alpha_deg = alpha;
  return Echo::yes;
}

// The frames of SIMUL NFRAME are counted as nint(n): from 1 on, and within an int.
bool simul_frames_countable(float frames) {
  return frames >= kLeastFramesRounded && frames < kFramesBeyondInt;
}

// The SIMUL file name is the whole word: a path such as "out/sim.sca" names that file.
// A refused SIMUL line leaves SIMUL off and is still echoed after its warning, as every SIMUL
// warning is.
Echo simul_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  s.simul = SimulMode::off;
  s.simul_file.assign("");
  const std::string sub = c.upper_key(2);
  if (c.count() < 3 || (sub != "NFRA" && sub != "COMP" && sub != "AUTO")) {
    c.print("WARNING: Command SIMUL [COMPL X.X|NFRA N|AUTO] name.sca is not correctly used.");
  } else if (sub == "NFRA" && c.count() < 4) {
    c.print("WARNING: Command SIMUL NFRAME N name.sca is not used correctly.");
  } else if (sub == "COMP" && c.count() < 4) {
    c.print("WARNING: Command SIMUL COMPL X.X% name.sca is not used correctly.");
  } else if (sub == "NFRA") {
    const float frames = real_word(c, 3);
    if (!simul_frames_countable(frames)) {
      c.print("WARNING: A number of frames between 1 and 2147483647 should be given. Command SIMUL ignored.");
    } else {
      s.simul_frames = frames;
      s.simul = SimulMode::frames;
      s.simul_file.assign(c.word(4));
    }
  } else if (sub == "COMP") {
    const float value = real_word(c, 3);
    const CompletenessUnit unit = completeness_unit(value, kSimulPercentAbove);
    switch (completeness_fault(value, unit)) {
      case CompletenessFault::negative:
        c.print("WARNING: The SIMUL completeness should be positive. Command SIMUL ignored.");
        break;
      case CompletenessFault::above_full:
        c.print("WARNING: The SIMUL completeness should not be larger than 100%. Command SIMUL ignored.");
        break;
      case CompletenessFault::none:
        s.simul_completeness = as_fraction(value, unit);
        s.simul = SimulMode::completeness;
        s.simul_file.assign(c.word(4));
        break;
    }
  } else {
    s.simul = SimulMode::automatic;
    s.simul_file.assign(c.word(3));
  }
  return Echo::yes;
}

// The JSON file name is the whole word, as the SIMUL file's: a path names that file.
Echo jsonfile_command(const Command& c, const SpaceGroupTable&, KeywordSettings& s) {
  if (c.count() < 2) {
    c.print("WARNING: name of the output JSON file is not specified.");
    return Echo::no;
  }
  s.json_file.assign(c.word(2));
  return Echo::yes;
}

Echo anomalous_command(const Command&, const SpaceGroupTable&, KeywordSettings& s) {
  s.anomalous = true;
  return Echo::yes;
}

using Handler = Echo (*)(const Command&, const SpaceGroupTable&, KeywordSettings&);

// The commands in the order they are tried; a keyword matches on as many letters as are listed.
struct KeywordEntry {
  std::string_view key;
  Handler handle;
};

// One keyword a line: the table reads as the list of commands.
// clang-format off
constexpr KeywordEntry kKeywords[] = {
    {"XFIL", xfile1_command},
    {"X1FI", x1file_command},
    {"X2FI", x2file_command},
    {"EXPT", expt_command},
    {"XPAR", xparm_command},
    {"SPAC", space_group_command},
    {"COMP", completeness_command},
    {"NFRA", nframe_command},
    {"NBIN", nbins_command},
    {"FORM", format_command},
    {"PSFI", psfile_command},
    {"NAVE", naverage_command},
    {"ALRE", already_measured_command},
    {"LEAP", leapfrog_command},
    {"ANOM", anomalous_command},
    {"RESO", resolution_command},
    {"ORIE", orientation_command},
    {"TURB", turbo_command},
    {"ALIG", align_command},
    {"UVW", uvw_command},
    {"SIMU", simul_command},
    {"KAPP", kappa_command},
    {"JSON", jsonfile_command},
};
// clang-format on

// Handles a command line; returns false when the keyword matches no command.
bool interpret(const Command& c, const SpaceGroupTable& table, KeywordSettings& s) {
  const std::string key = common::padded(c.upper_key(1), kKeyLength);
  for (const auto& entry : kKeywords) {
    if (std::string_view(key).substr(0, entry.key.size()) != entry.key) continue;
    if (entry.handle(c, table, s) == Echo::yes) c.echo();
    return true;
  }
  return false;
}

bool is_comment(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && line[first] == '>';
}

void check_end_of_input(const SpaceGroupTable& table, KeywordSettings& s) {
  if (!s.xfile_given) {
    // A lone X2FILE names the only orientation.
    s.xfile_name[0] = s.xfile_name[1];
    s.xfile_name[1].assign("");
    s.orientation_count = 1;
    if (s.xfile_name[0] == "") fail({"NAME OF X-FILE SHOULD BE GIVEN:", "PROGRAM STOPS"});
  }
  if (!s.space_group_given) fail({"SPACE GROUP SHOULD BE GIVEN:", "PROGRAM STOPS"});
  // By number, so that the group follows ANOMALOUS wherever it stood in the input.
  find_space_group_by_number(table, s.space_group_number, s);
}

}  // namespace

void read_keywords(std::istream& in, const SpaceGroupTable& table, KeywordSettings& settings,
                   std::ostream& out) {
  out << "\nStart of reading parameter file\n";
  common::TextLines lines(in, "standard input", kLineLength);
  int skipped = 0;
  std::string line;
  common::TextLines::Read read{};
  while ((read = lines.next(line)) == common::TextLines::Read::line) {
    if (is_comment(line)) continue;
    const Command c{line, split_words(line), lines.line_number(), &out};
    if (interpret(c, table, settings)) continue;
    if (++skipped > kMaxSkippedLines) fail({"Too many lines were skipped: ", "PROGRAMME STOPS"});
    out << common::line("Line ", common::I{c.line_number, 4}, " has been skipped: wrong input") << '\n';
    out << common::padded(line, kLineLength) << '\n';
  }
  // Keywords that the system cannot read to their end, or that are not text, are not the run asked for.
  if (read == common::TextLines::Read::failed)
    fail({"ERROR: Input line " + std::to_string(lines.line_number() + 1) + ": " + lines.failure() +
          ". PROGRAM STOPS."});
  check_end_of_input(table, settings);
  out << "End of reading parameter file\n\n";
}

}  // namespace meridant
