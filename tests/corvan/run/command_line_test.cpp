// Command line: arguments 3 to 32 into the records, their checks in order, and the usage diagnostic.
#include "corvan/run/command_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/corvan/run_test_support.hpp"

namespace {

using run_test::stop_of;

// A complete command line; every value differs from its neighbours so that a value stored
// in the wrong field shows.
std::vector<std::string> valid_arguments() {
  // Element n is argument n and element 0 is the program name, so the positions used by with() and
  // in the expected messages index the same entries; entries 33 and 34 lie past the 32 arguments
  // that the records hold.
  return {"corvan",     "detector-inf.dat",
          "q4",         "2.5",
          "2",          "0.75",
          "0.1",        "5.5",
          "3600",       "9.5",
          "10.5",       "t",
          "x",          "0.25",
          "mean",       "y",
          "3.5",        "17.5",
          "1800",       "2.1",
          "30.5",       "180",
          "4.5",        "1.5",
          "2.75",       "0.95",
          "damage.dat", "spare",
          "phimax.mtv", "complit.mtv",
          "error.mtv",  "wilson.mtv",
          "report.xml", "image.img",
          "first.x"};
}

// The program name and arguments 1 to n - 1.
std::vector<std::string> first_arguments(std::size_t n) {
  // resize keeps elements 0 to n - 1, so first_arguments(20) ends with argument 19 and leaves
  // argument 20 missing.
  auto arguments = valid_arguments();
  arguments.resize(n);
  return arguments;
}

using Records = corvan::CommandLineValues;

// The values read; a refused argument ends with its stop.
void read(const std::vector<std::string>& arguments, Records& r) {
  // read_command_line either returns the filled records or stops; tests that expect a stop wrap
  // read in stop_of and check the exit status, the stream and the lines it gives back.
  r = corvan::read_command_line(corvan::CommandLine{arguments});
}

// The vector is taken by value, so each call returns a changed copy and valid_arguments stays
// intact; nesting two calls replaces two positions, and the position must index an existing
// element.
std::vector<std::string> with(std::vector<std::string> arguments, int position, const std::string& value) {
  arguments[static_cast<std::size_t>(position)] = value;
  return arguments;
}

// Each distinct value from valid_arguments must come back in exactly one field, so a swapped or
// shifted position fails here; argument 2 and arguments 33 and 34 are not checked.
TEST(CommandLine, EveryArgumentReachesItsField) {
  Records r;
  ASSERT_NO_THROW(read(valid_arguments(), r));
  EXPECT_FLOAT_EQ(r.exposure.exposure_time, 2.5f);
  EXPECT_EQ(r.exposure.read_count, 2);
  EXPECT_FLOAT_EQ(r.exposure.beam_intensity, 0.75f);
  EXPECT_FLOAT_EQ(r.limits.min_exposure, 0.1f);
  EXPECT_FLOAT_EQ(r.limits.max_speed, 5.5f);
  EXPECT_FLOAT_EQ(r.limits.max_total_time, 3600.0f);
  EXPECT_FLOAT_EQ(r.limits.reserved_limit_1, 9.5f);
  EXPECT_FLOAT_EQ(r.limits.reserved_limit_2, 10.5f);
  EXPECT_EQ(r.options.plan_option, corvan::PlanOption::minimal_time);
  EXPECT_EQ(r.options.input_type, corvan::InputType::xfiles);
  EXPECT_FLOAT_EQ(r.options.min_width, 0.25f);
  EXPECT_EQ(r.options.sector_mode, corvan::SectorMode::mean);
  EXPECT_EQ(r.options.friedel_mates, corvan::FriedelMates::apart);
  EXPECT_FLOAT_EQ(r.targets.target_isigma, 3.5f);
  EXPECT_FLOAT_EQ(r.targets.reserved_target, 17.5f);
  EXPECT_FLOAT_EQ(r.targets.requested_time, 1800.0f);
  EXPECT_FLOAT_EQ(r.targets.requested_resolution, 2.1f);
  EXPECT_FLOAT_EQ(r.targets.rotation_start, 30.5f);
  EXPECT_FLOAT_EQ(r.targets.rotation_range, 180.0f);
  EXPECT_FLOAT_EQ(r.targets.target_redundancy, 4.5f);
  EXPECT_FLOAT_EQ(r.targets.given_width, 1.5f);
  EXPECT_FLOAT_EQ(r.targets.given_exposure, 2.75f);
  EXPECT_FLOAT_EQ(r.targets.target_completeness, 0.95f);
  EXPECT_EQ(r.file_names.damage_file, "damage.dat");
  EXPECT_EQ(r.file_names.reserved_name, "spare");
  EXPECT_EQ(r.file_names.phimax_plot, "phimax.mtv");
  EXPECT_EQ(r.file_names.complit_plot, "complit.mtv");
  EXPECT_EQ(r.file_names.error_plot, "error.mtv");
  EXPECT_EQ(r.file_names.wilson_plot, "wilson.mtv");
  EXPECT_EQ(r.file_names.xml_report, "report.xml");
}

TEST(CommandLine, TextsAreCutToTheirFields) {
  Records r;
  // The 1000 characters are the length of a file-name field, as the refusal of longer names below
  // shows.
  const std::string long_name(1000, 'n');  // a name as long as its field is kept whole
  // "meanwhile" at position 14 is cut to the first four characters of the sector word, and
  // position 32 gets the long name.
  read(with(with(valid_arguments(), 14, "meanwhile"), 32, long_name), r);
  EXPECT_EQ(r.options.sector_mode, corvan::SectorMode::mean);  // "meanwhile" is read as "mean"
  EXPECT_EQ(r.file_names.xml_report.str(), long_name);
}

// The option letters and the sector word as arguments 11, 12, 14 and 15 give them: only the
// lower-case letters and the first four characters of the word count.
TEST(CommandLine, OptionLettersAndTheSectorWordMapToTheirChoices) {
  using corvan::FriedelMates;
  using corvan::InputType;
  using corvan::PlanOption;
  using corvan::SectorMode;
  // Only the lower-case t gives minimal_time; every other letter tried here, upper-case T
  // included, gives minimal_dose.
  for (const auto& [letter, option] : {std::pair{'t', PlanOption::minimal_time},
                                       {'d', PlanOption::minimal_dose},
                                       {'T', PlanOption::minimal_dose},
                                       {'x', PlanOption::minimal_dose}})
    EXPECT_EQ(corvan::plan_option_of(letter), option) << letter;
  // Each of the six lower-case letters maps to its own input type.
  for (const auto& [letter, type] : {std::pair{'k', InputType::image_and_xfile},
                                     {'m', InputType::mosflm},
                                     {'s', InputType::scalepack},
                                     {'x', InputType::xfiles},
                                     {'d', InputType::dials},
                                     {'p', InputType::xds}})
    EXPECT_EQ(corvan::input_type_of(letter), type) << letter;
  // Upper-case letters and a blank give no input type at all, which is what makes argument 12 fail
  // its check.
  for (char letter : {'X', 'D', 'P', ' '}) EXPECT_FALSE(corvan::input_type_of(letter).has_value()) << letter;
  // Only "none" and "mean", written exactly, choose those modes; a shorter word, upper case or
  // blanks all fall to per_sector.
  for (const auto& [word, mode] : {std::pair{"none", SectorMode::none},
                                   {"mean", SectorMode::mean},
                                   {"each", SectorMode::per_sector},
                                   {"non", SectorMode::per_sector},
                                   {"NONE", SectorMode::per_sector},
                                   {"    ", SectorMode::per_sector}}) {
    // The word is held in a fixed text of the sector-word length, the same way argument 14
    // arrives.
    common::FixedText<corvan::kSectorModeLength> text;
    text.assign(word);
    EXPECT_EQ(corvan::sector_mode_of(text), mode) << word;
  }
  // Only the lower-case y keeps Friedel mates apart; n and upper-case Y both merge them.
  for (const auto& [letter, mates] :
       {std::pair{'y', FriedelMates::apart}, {'n', FriedelMates::merged}, {'Y', FriedelMates::merged}})
    EXPECT_EQ(corvan::friedel_mates_of(letter), mates) << letter;
}

// Leading blanks are skipped and the first digit is the count, so "12" gives 1, "25" gives 2 and
// "3.7" gives 3.
TEST(CommandLine, ReadCountIsTheFirstDigit) {
  const struct {
    const char* text;
    int count;
  } cases[] = {{"1", 1},
               {"12", 1},
               {"25", 2},
               {"9x", 9},
               {"3.7", 3},
               // Leading blanks are passed over, as hdrreads prints its count after one.
               {" 3", 3},
               {"   25", 2},
               {" 1 ", 1}};
  for (const auto& c : cases) {
    Records r;
    read(with(valid_arguments(), 4, c.text), r);
    EXPECT_EQ(r.exposure.read_count, c.count) << c.text;
  }
}

// position is the argument replaced and value its new text.
struct CheckCase {
  int position;
  const char* value;
  std::string message;  // empty: accepted
};

TEST(CommandLine, ValueChecksAndTheirMessages) {
  // These check failures print their single message without the usage and exit with status 1;
  // argument 18 is checked against the 3600 s of argument 8, and argument 21 against one full
  // turn.
  const CheckCase cases[] = {
      {3, "0", " *** unknown or negative exposure time ****"},
      {3, "-1.5", " *** unknown or negative exposure time ****"},
      {3, "0.001", ""},
      {4, "0", " *** unknown or negative multiread number ****"},
      {4, "-1", " *** unknown or negative multiread number ****"},
      {4, "   ", " *** unknown or negative multiread number ****"},  // a blank digit reads as 0
      {4, " -2", " *** unknown or negative multiread number ****"},
      {12, "X", " *** unknown file tipe (.x or .sca or mosflm or xds?),now X"},
      {12, "q", " *** unknown file tipe (.x or .sca or mosflm or xds?),now q"},
      {12, "k", ""},
      {12, "m", ""},
      {12, "s", ""},
      {18, "3600", ""},  // equal to the maximal total time: accepted
      {18, "3600.5", " *** total data coll.time cannot be > then 3600.0 s"},
      {21, "360", ""},
      {21, "360.1", " *** total rotation interval cannot be > then 360 ****"},
  };
  for (const auto& c : cases) {
    const auto arguments = with(valid_arguments(), c.position, c.value);
    Records r;
    // An empty message means the value must be read without a stop.
    if (c.message.empty()) {
      EXPECT_NO_THROW(read(arguments, r)) << c.position << " " << c.value;
      continue;
    }
    const auto stop = stop_of([&] { read(arguments, r); });
    EXPECT_EQ(stop.exit_status, 1) << c.position << " " << c.value;
    EXPECT_EQ(stop.stream, common::Stream::standard_error);
    EXPECT_EQ(stop.lines, std::vector<std::string>{c.message}) << c.position << " " << c.value;
  }
}

TEST(CommandLine, AnEarlierErrorHidesLaterOnes) {
  // Argument 12 comes before argument 21, so its message is the one printed, even though 400 also
  // exceeds a turn.
  auto arguments = with(with(valid_arguments(), 21, "400"), 12, "z");
  Records r;
  auto stop = stop_of([&] { read(arguments, r); });
  EXPECT_EQ(stop.lines[0], " *** unknown file tipe (.x or .sca or mosflm or xds?),now z");
  // An unreadable argument after a failing check is never reached.
  stop = stop_of([&] { read(with(with(valid_arguments(), 3, "0"), 7, "fast"), r); });
  EXPECT_EQ(stop.exit_status, 1);
}

TEST(CommandLine, MissingOrUnreadableArgumentNamesItsPositionThenTheUsage) {
  // first_line is the message naming the position, its meaning and the text given, or stating that
  // the argument is empty or missing.
  const struct {
    std::vector<std::string> arguments;
    std::string first_line;
  } cases[] = {
      {with(valid_arguments(), 7, "fast"),
       " *** argument 7 (maximal rotation speed, degrees/s) does not read as a number: fast"},
      {with(valid_arguments(), 3, "2.5s"),
       " *** argument 3 (exposure time per test image, s) does not read as a number: 2.5s"},
      {with(valid_arguments(), 4, "two"),
       " *** argument 4 (detector reads per image) does not read as a number: two"},
      {with(valid_arguments(), 26, ""), " *** argument 26 (radiation-damage file or none) is empty"},
      {first_arguments(20), " *** argument 20 (rotation start, degrees) is missing"},
      {first_arguments(32), " *** argument 32 (XML report file or none) is missing"},
  };
  for (const auto& c : cases) {
    Records r;
    const auto stop = stop_of([&] { read(c.arguments, r); });
    // An unreadable or missing argument has its own status, kept apart from the status 1 of failed
    // checks.
    EXPECT_EQ(stop.exit_status, corvan::kUsageStatus);
    EXPECT_NE(stop.exit_status, 1);
    EXPECT_EQ(stop.stream, common::Stream::standard_error);
    // The synopsis has a header line and one line per position from 1 to 32, so a stop that
    // carries it has at least 34 lines.
    ASSERT_GT(stop.lines.size(), 33u);
    EXPECT_EQ(stop.lines[0], c.first_line);
    EXPECT_EQ(std::vector<std::string>(stop.lines.begin() + 1, stop.lines.end()), corvan::usage_synopsis());
  }
}

// Targets and a beam intensity that read as numbers but make no sense: one line naming the
// argument, what it must be and the text given, then the usage; status 1 as for a failed check.
TEST(CommandLine, SenselessTargetsAndBeamIntensityAreRefusedWithTheUsage) {
  // Argument 5 may be 0, meaning not given; argument 16 must be at least 0.5; argument 22 must be
  // above 0; argument 25 must lie in the range from above 0 up to 1; argument 20 must fit a float;
  // and argument 8 must be at most 999999.9.
  const CheckCase cases[] = {
      {5, "-0.5", " *** argument 5 (beam intensity, 0 = not given) must not be negative: -0.5"},
      {5, "-1e-30", " *** argument 5 (beam intensity, 0 = not given) must not be negative: -1e-30"},
      {5, "0", ""},  // no beam intensity given
      {5, "12.5", ""},
      {16, "0", " *** argument 16 (target I/sigma) must be at least 0.5: 0"},
      {16, "-3", " *** argument 16 (target I/sigma) must be at least 0.5: -3"},
      // Below half its error the outer shell's R-factor passes what the report prints.
      {16, "0.1", " *** argument 16 (target I/sigma) must be at least 0.5: 0.1"},
      {16, "0.49", " *** argument 16 (target I/sigma) must be at least 0.5: 0.49"},
      {16, "0.5", ""},
      {22, "0", " *** argument 22 (target redundancy) must be above 0: 0"},
      {22, "-4", " *** argument 22 (target redundancy) must be above 0: -4"},
      {22, "0.5", ""},
      {25, "0", " *** argument 25 (target completeness) must be a fraction above 0 and at most 1: 0"},
      {25, "-0.95", " *** argument 25 (target completeness) must be a fraction above 0 and at most 1: -0.95"},
      {25, "95", " *** argument 25 (target completeness) must be a fraction above 0 and at most 1: 95"},
      {25, "1.001", " *** argument 25 (target completeness) must be a fraction above 0 and at most 1: 1.001"},
      {25, "1", ""},
      {25, "0.01", ""},
      {20, "1e39", " *** argument 20 (rotation start, degrees) is not a finite angle: 1e39"},  // beyond float
      {8, "4294967296",
       " *** argument 8 (maximal total data-collection time, s) must be at most 999999.9, the longest its "
       "report "
       "can print: 4294967296"},
      {8, "999999.9", ""},  // 18 stays within it
  };
  for (const auto& c : cases) {
    const auto arguments = with(valid_arguments(), c.position, c.value);
    Records r;
    if (c.message.empty()) {
      EXPECT_NO_THROW(read(arguments, r)) << c.position << " " << c.value;
      continue;
    }
    const auto stop = stop_of([&] { read(arguments, r); });
    EXPECT_EQ(stop.exit_status, 1) << c.position << " " << c.value;
    EXPECT_EQ(stop.stream, common::Stream::standard_error);
    // Unlike the failed checks above, each refusal here carries the usage after its single line.
    ASSERT_EQ(stop.lines.size(), corvan::usage_synopsis().size() + 1) << c.position << " " << c.value;
    EXPECT_EQ(stop.lines[0], c.message);
    EXPECT_EQ(std::vector<std::string>(stop.lines.begin() + 1, stop.lines.end()), corvan::usage_synopsis());
  }
}

TEST(CommandLine, TheFirstSenselessTargetIsTheOneNamed) {
  Records r;
  // Both 25 and 16 are senseless; 16 comes first in position order, so it is the one named.
  const auto stop = stop_of([&] { read(with(with(valid_arguments(), 25, "95"), 16, "0"), r); });
  EXPECT_EQ(stop.lines[0], " *** argument 16 (target I/sigma) must be at least 0.5: 0");
}

// Names longer than their 1000-character field, as a long folder path gives them, are refused
// naming the argument: cut, they would name files the user never gave.
TEST(CommandLine, FileNamesLongerThanTheirFieldAreRefusedNotCut) {
  // "/beamline/" (10 characters) plus 990 plus "/" makes 1001 characters, so the folder alone
  // already exceeds the field.
  const std::string folder = "/beamline/" + std::string(990, 'f') + "/";
  // At position 32 three comma-joined report paths are given in one argument, each of them already
  // too long.
  const std::string three_reports = folder + "plan.xml," + folder + "plan.json," + folder + "plan.html";
  for (int position = 26; position <= 32; ++position) {
    // 991 characters plus the 9 of "/plot.mtv" make exactly 1000, the longest accepted name.
    const std::string just_fits = std::string(991, 'n') + "/plot.mtv";  // 1000 characters
    Records r;
    EXPECT_NO_THROW(read(with(valid_arguments(), position, just_fits), r)) << position;
    // folder plus "plot.mtv" is 1009 characters.
    const std::string too_long = position == 32 ? three_reports : folder + "plot.mtv";
    const auto stop = stop_of([&] { read(with(valid_arguments(), position, too_long), r); });
    EXPECT_EQ(stop.exit_status, 1) << position;
    ASSERT_EQ(stop.lines.size(), corvan::usage_synopsis().size() + 1) << position;
    // argument_meaning supplies the same parenthesised meaning that the usage and the other
    // messages use.
    const std::string named = " *** argument " + std::to_string(position) + " (" +
                              corvan::argument_meaning(position) +
                              ") is longer than the 1000 characters a name may have: ";
    // The message echoes the given text cut to kArgumentLength characters, so the refused name is
    // not printed in full.
    EXPECT_EQ(stop.lines[0], named + too_long.substr(0, corvan::kArgumentLength)) << position;
  }
}

// A start outside one turn is the same spindle setting as its equivalent within the turn.
TEST(CommandLine, ARotationStartOutsideOneTurnIsBroughtIntoIt) {
  const struct {
    const char* text;
    float start_deg;
  } cases[] = {
      // 360 - 1e-9 is a whole turn in single precision.
      {"0", 0.0f},     {"360", 360.0f}, {"30.5", 30.5f},  {"-30", 330.0f}, {"400", 40.0f},
      {"725.5", 5.5f}, {"-360", 0.0f},  {"-1000", 80.0f}, {"-1e-9", 0.0f},
  };
  for (const auto& c : cases) {
    Records r;
    read(with(valid_arguments(), 20, c.text), r);
    EXPECT_FLOAT_EQ(r.targets.rotation_start, c.start_deg) << c.text;
    // The result must not be negative zero, which -360 and -1e-9 could otherwise give.
    EXPECT_FALSE(std::signbit(r.targets.rotation_start)) << c.text;
    EXPECT_FLOAT_EQ(r.targets.rotation_range, 180.0f) << c.text;  // the range stays as given
  }
}

TEST(CommandLine, UsageListsAllPositionsAndTheFilesOfEachInputType) {
  const auto usage = corvan::usage_synopsis();
  EXPECT_EQ(usage[1], "   1  detector table file");
  EXPECT_EQ(usage[32], "  32  XML report file or none");
  std::string all;
  for (const auto& line : usage) all += line + "\n";
  // Each input type letter must list the extra files it takes at positions 33 and 34.
  for (const char* type : {"   x  33 image", "   s  33 image", "   k  33 image", "   m  33 and 34 MOSFLM",
                           "   d  33 DIALS experiment list"})
    EXPECT_NE(all.find(type), std::string::npos) << type;
}

TEST(CommandLine, ArgumentTextsAreKeptUpTo1024Characters) {
  // A 2000-character argument checks the cut that CommandLine makes on the raw texts, which is
  // separate from the field lengths of the records.
  const corvan::CommandLine command_line{{"corvan", std::string(2000, 'a')}};
  EXPECT_EQ(command_line.text(1).size(), 1024u);
  // A second argument cuts to a shorter length.
  EXPECT_EQ(command_line.text(1, 70).size(), 70u);
  // Asking for a position beyond the last one gives an empty text instead of a stop.
  EXPECT_EQ(command_line.text(2), "");
  // last_position is the highest argument index given, here 1, the program name being 0.
  EXPECT_EQ(command_line.last_position(), 1);
}

}  // namespace
