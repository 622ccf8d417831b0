// Keyword input: defaults, limits, warnings, echoes, skipped lines and the checks at the end.
#include "meridant/input/keyword_input.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/run_stop.hpp"
#include "tests/fixtures/hostile_inputs.hpp"
#include "tests/meridant/run_helpers.hpp"

namespace {

using meridant::KeywordSettings;

// Holds what one read_keywords call produced: the settings it filled in and its printed output
// split into lines.
struct Read {
  KeywordSettings settings{};
  std::vector<std::string> lines;
};

// Reads keyword text; the lines needed to pass the end-of-input checks come first.
Read read(const std::string& text, const std::string& preamble = "XFILE a.x\nSPACE GROUP P1\n") {
  // The space-group table is built once, on the first call, and every later read shares it.
  static const auto table = meridant::build_space_group_table();
  Read r;
  std::istringstream in(preamble + text);
  std::ostringstream out;
  meridant::read_keywords(in, table, r.settings, out);
  std::istringstream lines(out.str());
  for (std::string l; std::getline(lines, l);) r.lines.push_back(l);
  return r;
}

// The output lines between the preamble's echoes and "End of reading parameter file".
std::vector<std::string> messages(const Read& r) {
  std::vector<std::string> m;
  // Skips the four opening lines that a two-line preamble produces (blank, start notice, two
  // echoes) and the two closing ones (end notice, blank). Writing i + 2 < size avoids the unsigned
  // wrap that size - 2 would give on short output. A preamble of a different length shifts these
  // offsets.
  for (size_t i = 4; i + 2 < r.lines.size(); ++i) m.push_back(r.lines[i]);
  return m;
}

using Lines = std::vector<std::string>;

// With only XFILE and SPACE GROUP given, the defaults show: completeness targets from 100 down to
// 95 percent held as fractions, NBINS 10, detector code 1, NAVERAGE 2001, frame count -1, TURBO 1
// and one pass.
TEST(KeywordInput, DefaultsHoldWhenOnlyTheRequiredCommandsAreGiven) {
  const Read r = read("");
  const KeywordSettings& s = r.settings;
  EXPECT_EQ(s.completeness_targets, (std::vector<float>{1.00f, 0.99f, 0.98f, 0.97f, 0.96f, 0.95f}));
  EXPECT_EQ(s.nframe, -1);
  EXPECT_EQ(s.nbins, 10);
  EXPECT_EQ(s.detector_format, 1);
  EXPECT_EQ(s.psfile_name, "meridant.ps");
  EXPECT_EQ(s.naverage, 2001);
  // -999.9 is the unset low-resolution limit, the same value the refused RESOLUTION lines below
  // leave in place as kResolutionNotGiven.
  EXPECT_FLOAT_EQ(s.resolution_low, -999.9f);
  EXPECT_FLOAT_EQ(s.turbo, 1.0f);
  EXPECT_EQ(s.orientation_count, 1);
  // Each accepted command is echoed as given, between the start and end notices.
  EXPECT_EQ(r.lines, (Lines{"", "Start of reading parameter file", "XFILE a.x", "SPACE GROUP P1",
                            "End of reading parameter file", ""}));
}

// The first value alone fixes the unit. If it is above 1, all values are percent and divided by
// 100, so 95 90 gives 0.95 and 0.90; otherwise all are fractions. 1 and 100 both give 1.0, and the
// keyword matches in any case.
TEST(KeywordInput, CompletenessTakesPercentagesOnlyWhenTheFirstValueSaysSo) {
  EXPECT_EQ(read("COMPLETENESS 95 90\n").settings.completeness_targets, (std::vector<float>{0.95f, 0.90f}));
  EXPECT_EQ(read("COMPLETENESS 0.95 0.9\n").settings.completeness_targets,
            (std::vector<float>{0.95f, 0.90f}));
  EXPECT_EQ(read("COMPLETENESS 100\n").settings.completeness_targets, (std::vector<float>{1.0f}));
  EXPECT_EQ(read("completeness 1\n").settings.completeness_targets, (std::vector<float>{1.0f}));
}

// Each refused line follows an accepted COMPLETENESS 90, which must survive. The refused line
// itself is not echoed; only its warning is printed.
TEST(KeywordInput, RefusedCompletenessCommandsKeepTheEarlierTargets) {
  struct Case {
    const char* line;
    const char* warning;
  } cases[] = {
      {"COMPLETENESS -5", "WARNING: COMPLETENESS should be positive."},
      {"COMPLETENESS 150 90", "WARNING: The COMPLETENESS should not be larger than 100%."},
      // Every value is a target: the first value's unit and rules hold for all of them.
      {"COMPLETENESS 95 1e30", "WARNING: The COMPLETENESS should not be larger than 100%."},
      {"COMPLETENESS 95 100.5", "WARNING: The COMPLETENESS should not be larger than 100%."},
      {"COMPLETENESS 0.95 90", "WARNING: The COMPLETENESS should not be larger than 100%."},  // 9000 %
      {"COMPLETENESS 0.95 1.01", "WARNING: The COMPLETENESS should not be larger than 100%."},
      {"COMPLETENESS 95 90 -1", "WARNING: COMPLETENESS should be positive."},
      {"COMPLETENESS 1 2 3 4 5 6 7 8 9 10 11",
       "WARNING: The maximum number of COMPLETENESS terms is 10: the command is ignored."},
      {"COMPLETENESS", "WARNING: The COMPLETENESS is not specified."},
  };
  for (const auto& c : cases) {
    const Read r = read(std::string("COMPLETENESS 90\n") + c.line + "\n");
    EXPECT_EQ(r.settings.completeness_targets, (std::vector<float>{0.90f})) << c.line;
    EXPECT_EQ(messages(r), (Lines{"COMPLETENESS 90", c.warning})) << c.line;
  }
}

// LEAPFROG and SIMUL COMPL read their completeness alone, as percent above 1 (SIMUL: above
// 1.001); a target below 0 or above 100 % refuses the command, and what was set before stays.
TEST(KeywordInput, LeapfrogAndSimulCompletenessesOutsideNoneToAllAreRefused) {
  // A LEAPFROG refusal prints only its warning, while a SIMUL refusal prints the warning followed
  // by the echoed line, as the case lists show.
  const std::string leap_above =
      "WARNING: The LEAPFROG completeness should not be larger than 100%. Command LEAPFROG ignored.";
  const std::string leap_negative =
      "WARNING: The LEAPFROG completeness should be positive. Command LEAPFROG ignored.";
  const std::string simul_above =
      "WARNING: The SIMUL completeness should not be larger than 100%. Command SIMUL ignored.";
  const std::string simul_negative =
      "WARNING: The SIMUL completeness should be positive. Command SIMUL ignored.";
  const struct {
    std::string line;
    Lines messages;
  } cases[] = {
      {"LEAPFROG 10 20 1e30", {leap_above}},
      {"LEAPFROG 10 20 100.01", {leap_above}},
      {"LEAPFROG 10 20 -0.5", {leap_negative}},
      {"SIMUL COMPL 1e30 sim.sca", {simul_above, "SIMUL COMPL 1e30 sim.sca"}},
      {"SIMUL COMPL 100.2 sim.sca", {simul_above, "SIMUL COMPL 100.2 sim.sca"}},
      {"SIMUL COMPL 1.0005 sim.sca", {simul_above, "SIMUL COMPL 1.0005 sim.sca"}},  // a fraction
      {"SIMUL COMPL -95 sim.sca", {simul_negative, "SIMUL COMPL -95 sim.sca"}},
  };
  for (const auto& c : cases) {
    // The accepted LEAPFROG 10 20 90 comes first, so each case also shows that a refusal keeps its
    // 0.90 target and adds no entry.
    const Read r = read("LEAPFROG 10 20 90\n" + c.line + "\n");
    Lines expected{"LEAPFROG 10 20 90"};
    expected.insert(expected.end(), c.messages.begin(), c.messages.end());
    EXPECT_EQ(messages(r), expected) << c.line;
    ASSERT_EQ(r.settings.leapfrog.size(), 1u) << c.line;
    EXPECT_FLOAT_EQ(r.settings.leapfrog[0].completeness, 0.90f) << c.line;
    // SIMUL stays off with no file, because no accepted SIMUL line came before.
    EXPECT_EQ(r.settings.simul, meridant::SimulMode::off) << c.line;
    EXPECT_EQ(r.settings.simul_file, "") << c.line;
  }
  // The limits themselves are targets.
  EXPECT_FLOAT_EQ(read("LEAPFROG 10 20 100\n").settings.leapfrog[0].completeness, 1.0f);
  EXPECT_FLOAT_EQ(read("LEAPFROG 10 20 0\n").settings.leapfrog[0].completeness, 0.0f);
  // SIMUL 100 and SIMUL 1 both give 1.0, because 1 does not exceed the 1.001 bound and is read as
  // a fraction. 1.001 is a fraction too, meaning 100.1 percent, and is refused.
  EXPECT_FLOAT_EQ(read("SIMUL COMPL 100 sim.sca\n").settings.simul_completeness, 1.0f);
  EXPECT_FLOAT_EQ(read("SIMUL COMPL 1 sim.sca\n").settings.simul_completeness, 1.0f);
  EXPECT_EQ(read("SIMUL COMPL 1.001 sim.sca\n").settings.simul, meridant::SimulMode::off);  // 100.1 %
}

// SIMUL NFRAME counts nint(n) frames: a count that rounds below 1 or past an int is refused;
// a refused SIMUL line leaves an earlier SIMUL command off, as every SIMUL warning does.
TEST(KeywordInput, SimulFrameCountsThatAreNoCountAreRefused) {
  // Rounding to the nearest integer decides the count. 0.4 rounds to 0 and is refused, while 0.5
  // rounds to 1 and is accepted but stored unrounded. 2147483648 is one past the largest int.
  const std::string warning =
      "WARNING: A number of frames between 1 and 2147483647 should be given. Command SIMUL ignored.";
  for (const char* frames : {"-5", "0", "0.4", "1e30", "2147483648"}) {
    const std::string line = std::string("SIMUL NFRAME ") + frames + " sim.sca";
    const Read r = read(line + "\n");
    EXPECT_EQ(messages(r), (Lines{warning, line})) << frames;
    EXPECT_EQ(r.settings.simul, meridant::SimulMode::off) << frames;
  }
  const Read half = read("SIMUL NFRAME 0.5 sim.sca\n");
  EXPECT_EQ(half.settings.simul, meridant::SimulMode::frames);
  EXPECT_FLOAT_EQ(half.settings.simul_frames, 0.5f);
  // A refused SIMUL line switches off an accepted earlier one, unlike the other commands, whose
  // earlier values stay.
  EXPECT_EQ(read("SIMUL NFRAME 20 sim.sca\nSIMUL NFRAME 0 sim.sca\n").settings.simul,
            meridant::SimulMode::off);
}

// A direction is named with three characters an index; beyond -99 .. 99 the command is refused
// and the directions given before stay.
TEST(KeywordInput, UvwIndicesBeyondWhatTheDirectionLinesPrintAreRefused) {
  // The int extremes and the first values past 99 in either sign are refused without adding a
  // direction. -99 and 99 themselves are kept.
  const std::string warning = "WARNING: The UVW indices should lie between -99 and 99. Command UVW ignored.";
  for (const char* line : {"UVW -2147483648 0 1", "UVW 0 2147483647 1", "UVW 100 0 0", "UVW 0 0 -100"}) {
    const Read r = read(std::string("UVW 1 0 0\n") + line + "\n");
    EXPECT_EQ(messages(r), (Lines{"UVW 1 0 0", warning})) << line;
    EXPECT_EQ(r.settings.uvw.size(), 1u) << line;
  }
  const Read edge = read("UVW 99 -99 0\n");
  ASSERT_EQ(edge.settings.uvw.size(), 1u);
  EXPECT_EQ(edge.settings.uvw[0].v, -99);
}

// An even length gets one more, so 10 becomes 11, echoed before the warning. A length of 0 is
// replaced by 1001 with the warning alone, and an odd length such as 7 is kept.
TEST(KeywordInput, NaverageIsMadeOddOrReplacedWhenNotPositive) {
  const Read even = read("NAVERAGE 10\n");
  EXPECT_EQ(even.settings.naverage, 11);
  EXPECT_EQ(messages(even),
            (Lines{"NAVERAGE 10",
                   "WARNING: The length of average NAVERAGE should be odd. New value of NAVERAGE:    11"}));
  const Read zero = read("NAVERAGE 0\n");
  EXPECT_EQ(zero.settings.naverage, 1001);
  EXPECT_EQ(messages(zero), (Lines{"WARNING: The length of average NAVERAGE should be positive."}));
  EXPECT_EQ(read("NAVERAGE 7\n").settings.naverage, 7);
}

// TURBO echoes the line before checking the range, so a refused value shows both the echo and the
// warning. The setting stays at 1.
TEST(KeywordInput, TurboOutsideOneToTenIsEchoedThenRejected) {
  const Read r = read("TURBO 20\n");
  EXPECT_FLOAT_EQ(r.settings.turbo, 1.0f);
  EXPECT_EQ(messages(r),
            (Lines{"TURBO 20", "WARNING: A value between 1 and 10 should be given. Command TURBO ignored."}));
  EXPECT_FLOAT_EQ(read("TURBO 8\n").settings.turbo, 8.0f);
}

// ALIGN alone switches on the built-in directions and prints nothing. ALIGN with an option is
// echoed, and with UVW lines given the built-in directions are off. An unknown option leaves ALIGN
// off and prints one warning.
TEST(KeywordInput, AlignAloneSwitchesOnTheBuiltInDirectionsWithoutAnEcho) {
  const Read alone = read("ALIGN\n");
  EXPECT_EQ(alone.settings.align, meridant::AlignOption::on);
  EXPECT_TRUE(alone.settings.align_builtin_directions);
  EXPECT_EQ(messages(alone), Lines{});
  const Read uvw = read("ALIGN ALL\nalign uvw\nUVW 1 0 -1\n");
  EXPECT_EQ(messages(uvw), (Lines{"ALIGN ALL", "align uvw", "UVW 1 0 -1"}));
  EXPECT_FALSE(uvw.settings.align_builtin_directions);
  ASSERT_EQ(uvw.settings.uvw.size(), 1u);
  EXPECT_EQ(uvw.settings.uvw[0].w, -1);
  const Read bad = read("ALIGN SOME\n");
  EXPECT_EQ(bad.settings.align, meridant::AlignOption::off);
  EXPECT_EQ(messages(bad), (Lines{"WARNING: Command ALIGN is not used correctly."}));
}

// KAPPA alpha: the tilt of the kappa axis from the spindle, 0 to 90 degrees.
TEST(KeywordInput, KappaTakesAnAngleUpToAQuarterTurn) {
  // Both ends, 0 and 90, are accepted. A bare KAPPA or an angle outside that range is refused,
  // kappa_given stays false unless some angle was accepted, and a later refusal keeps the earlier
  // angle.
  const std::string range =
      "WARNING: The KAPPA angle should lie between 0 and 90 degrees. Command KAPPA ignored.";
  const struct {
    const char* lines;
    bool given;
    float alpha;
    Lines messages;
  } cases[] = {
      {"KAPPA 50\n", true, 50.0f, {"KAPPA 50"}},
      {"kappa 0\n", true, 0.0f, {"kappa 0"}},
      {"KAPPA 90\n", true, 90.0f, {"KAPPA 90"}},
      {"KAPPA\n", false, 0.0f, {"WARNING: Command KAPPA is not used correctly."}},
      {"KAPPA 90.5\n", false, 0.0f, {range}},
      {"KAPPA -1\n", false, 0.0f, {range}},
      {"KAPPA 50\nKAPPA 120\n", true, 50.0f, {"KAPPA 50", range}},  // the earlier angle stays
      {"KAPPA 50\nKAPPA 24.5\n", true, 24.5f, {"KAPPA 50", "KAPPA 24.5"}},
  };
  for (const auto& c : cases) {
    const Read r = read(c.lines);
    EXPECT_EQ(r.settings.kappa_given, c.given) << c.lines;
    EXPECT_FLOAT_EQ(r.settings.kappa_alpha_deg, c.alpha) << c.lines;
    EXPECT_EQ(messages(r), c.messages) << c.lines;
  }
  EXPECT_FALSE(read("").settings.kappa_given);
}

TEST(KeywordInput, ResolutionLimitsAreStoredLowResolutionFirst) {
  // The limits may come in either order: 1.8 30 stores 30 as the low-resolution limit and 1.8 as
  // the high one. A single value is refused.
  const Read r = read("RESOLUTION 1.8 30\n");
  EXPECT_FLOAT_EQ(r.settings.resolution_low, 30.0f);
  EXPECT_FLOAT_EQ(r.settings.resolution_high, 1.8f);
  EXPECT_EQ(messages(read("RESOLUTION 2\n")), (Lines{"WARNING: Command RESOLUTION is not used correctly."}));
}

// A resolution limit of 0 or below is no spacing: the command's own warning when the line is
// read, and the limits stay as they were (the x-file's, unless an earlier RESOLUTION gave some).
TEST(KeywordInput, ResolutionLimitsThatAreNotPositiveAreIgnored) {
  // Each line is tried alone, where both limits stay unset, and after RESOLUTION 30 2.5, which
  // must survive. A zero or negative value on either side refuses the whole line.
  const char* const lines[] = {"RESOLUTION 0 4", "RESOLUTION 4 0", "RESOLUTION -2 30", "resolution 30 -1e-3",
                               "RESOLUTION 0 0"};
  const std::string warning =
      "WARNING: The RESOLUTION limits should be positive. Command RESOLUTION ignored.";
  for (const char* line : lines) {
    const Read alone = read(std::string(line) + "\n");
    EXPECT_FLOAT_EQ(alone.settings.resolution_low, meridant::kResolutionNotGiven) << line;
    EXPECT_FLOAT_EQ(alone.settings.resolution_high, meridant::kResolutionNotGiven) << line;
    EXPECT_EQ(messages(alone), (Lines{warning})) << line;
    const Read after = read(std::string("RESOLUTION 30 2.5\n") + line + "\n");
    EXPECT_FLOAT_EQ(after.settings.resolution_low, 30.0f) << line;
    EXPECT_FLOAT_EQ(after.settings.resolution_high, 2.5f) << line;
    EXPECT_EQ(messages(after), (Lines{"RESOLUTION 30 2.5", warning})) << line;
  }
}

// Every command is carried out: an accepted line is echoed alone (ALIGN alone is not echoed),
// and a refused line draws its usual warning and nothing more.
TEST(KeywordInput, AcceptedCommandsAreEchoedAloneAndRefusedOnesWarn) {
  // A one-line file in gtest's temporary folder, named by its full path, serves ALREADY MEASURED
  // and is removed at the end.
  const std::string sca = ::testing::TempDir() + "known.sca";
  std::ofstream(sca) << "    1\n";
  const struct {
    std::string line;
    Lines messages;
  } cases[] = {
      {"PSFILE strategy.ps", {"PSFILE strategy.ps"}},
      {"LEAPFROG 30 5 95", {"LEAPFROG 30 5 95"}},
      {"ALIGN", {}},
      {"ALIGN UVW", {"ALIGN UVW"}},
      {"UVW 1 0 0", {"UVW 1 0 0"}},
      {"SIMUL AUTO sim.sca", {"SIMUL AUTO sim.sca"}},
      {"SIMUL NFRAME 20 sim.sca", {"SIMUL NFRAME 20 sim.sca"}},
      {"ALREADY MEASURED " + sca, {"ALREADY MEASURED " + sca}},
      {"KAPPA 50", {"KAPPA 50"}},
      // Refused lines: their own warning only.
      {"LEAPFROG 30 5", {"WARNING: Command LEAPFROG is not used correctly."}},
      {"ALIGN SOME", {"WARNING: Command ALIGN is not used correctly."}},
      {"SIMUL COMPL 95",
       {"WARNING: Command SIMUL COMPL X.X% name.sca is not used correctly.", "SIMUL COMPL 95"}},
      {"ALREADY known.sca", {"WARNING: Command ALREADY MEASURED is not used correctly."}},
  };
  // Only the lines between the notices are compared, so each case lists the echo, the warning, or
  // both, in printed order.
  for (const auto& c : cases) EXPECT_EQ(messages(read(c.line + "\n")), c.messages) << c.line;
  std::filesystem::remove(sca);
}

// A scalepack name is kept to 40 characters; the file is looked for only when it is read.
TEST(KeywordInput, AlreadyMeasuredKeepsFortyCharactersOfTheName) {
  // A 44-character name keeps only its first 40 characters and so loses .sca, while the echo shows
  // the line whole.
  const std::string long_name = std::string(40, 'k') + ".sca";
  const Read cut = read("ALREADY MEASURED " + long_name + "\n");
  ASSERT_EQ(cut.settings.scalepack_files.size(), 1u);
  EXPECT_EQ(cut.settings.scalepack_files[0], std::string(40, 'k'));
  EXPECT_EQ(messages(cut), (Lines{"ALREADY MEASURED " + long_name}));
}

// By name, the first matching table row wins, so C222 picks number 20, C2221. By number the row is
// exact, so 21 gives C222. Names match in any case.
TEST(KeywordInput, SpaceGroupsByNameTakeTheFirstMatchingRowAndByNumberTheExactOne) {
  const Read by_name = read("", "XFILE a.x\nSPACE GROUP C222\n");
  EXPECT_EQ(by_name.settings.space_group_number, 20);
  EXPECT_EQ(by_name.settings.space_group_name, "C2221");
  EXPECT_EQ(by_name.settings.lattice, 'C');
  const Read by_number = read("", "XFILE a.x\nspace group 21\n");
  EXPECT_EQ(by_number.settings.space_group_name, "C222");
  const Read lower = read("", "XFILE a.x\nSPACE GROUP p212121\n");
  EXPECT_EQ(lower.settings.space_group_number, 19);
}

// P21/c is not in the table, and SPACE without GROUP is malformed. Both warn and leave the
// preamble's P1, number 1, in place.
TEST(KeywordInput, AnUnknownSpaceGroupKeepsTheEarlierOne) {
  const Read r = read("SPACE GROUP P21/c\nSPACE P21\n");
  EXPECT_EQ(r.settings.space_group_number, 1);
  EXPECT_EQ(messages(r), (Lines{"WARNING: SPACE GROUP P21/c is not recognized.",
                                "WARNING: Command SPACE GROUP is not used correctly."}));
}

// ANOMALOUS changes the group from the Laue group 4/mmm to the point group PG422, with symmetry
// index 12. The result is the same whether it comes before or after SPACE GROUP 96.
TEST(KeywordInput, AnomalousSelectsThePointGroupWhereverItStands) {
  const Read before = read("", "ANOMALOUS\nXFILE a.x\nSPACE GROUP 96\n");
  const Read after = read("ANOMALOUS\n", "XFILE a.x\nSPACE GROUP 96\n");
  for (const Read* r : {&before, &after}) {
    EXPECT_EQ(r->settings.group_name, "PG422");
    EXPECT_EQ(r->settings.symmetry_index, 12);
    EXPECT_EQ(r->settings.crystal_system, "TETRAGONAL");
  }
  EXPECT_EQ(read("", "XFILE a.x\nSPACE GROUP 96\n").settings.group_name, "4/mmm");
}

// Only SPACE GROUP precedes the text here. X2FILE after a first-file command adds a second pass.
// X2FILE before XFILE keeps one pass, though both names are stored. X2FILE alone puts its name in
// the first slot.
TEST(KeywordInput, TheOrderOfTheXFileCommandsDecidesTheNumberOfPasses) {
  struct Case {
    const char* text;
    int passes;
    const char* first;
    const char* second;
  } cases[] = {
      {"X2FILE b.x\n", 1, "b.x", ""},
      {"XFILE a.x\nX2FILE b.x\n", 2, "a.x", "b.x"},
      {"X2FILE b.x\nXFILE a.x\n", 1, "a.x", "b.x"},
      {"X1FILE a.x\nX2FILE b.x\n", 2, "a.x", "b.x"},
  };
  for (const auto& c : cases) {
    const Read r = read(c.text, "SPACE GROUP P1\n");
    EXPECT_EQ(r.settings.orientation_count, c.passes) << c.text;
    EXPECT_EQ(r.settings.xfile_name[0], c.first) << c.text;
    EXPECT_EQ(r.settings.xfile_name[1], c.second) << c.text;
  }
}

// A line whose first non-blank character is > is a remark. It is not echoed, not counted as
// skipped, and its command (here ANOMALOUS) is not applied.
TEST(KeywordInput, CommentLinesAreNeitherEchoedNorCounted) {
  const Read r = read("  > a remark\n>ANOMALOUS\n");
  EXPECT_FALSE(r.settings.anomalous);
  EXPECT_TRUE(messages(r).empty());
}

TEST(KeywordInput, SkippedLinesAreReportedWithTheirNumberAndTheWholeLine) {
  const Read r = read("\nWHATEVER 1\n");
  EXPECT_EQ(messages(r),
            (Lines{"Line    3 has been skipped: wrong input", std::string(132, ' '),
                   "Line    4 has been skipped: wrong input", "WHATEVER 1" + std::string(122, ' ')}));
}

// Input lines are held as 132 characters: a DOS line end is no part of a word, and a longer
// line loses its end.
TEST(KeywordInput, DosLineEndsAreDroppedAndLongLinesCut) {
  const Read r = read("PSFILE out.ps\r\n" + std::string(140, 'w') + "\n");
  EXPECT_EQ(r.settings.psfile_name, "out.ps");
  EXPECT_EQ(messages(r),
            (Lines{"PSFILE out.ps", "Line    4 has been skipped: wrong input", std::string(132, 'w')}));
}

// Refused values keep the defaults and warn without an echo: NFRAME -3, NBINS 50 (over the limit
// of 40), NBINS 0, and an unknown FORMAT, which falls back to DIP2000.
TEST(KeywordInput, CountedWarningsAndLimitsOfTheListCommands) {
  const Read frames = read("NFRAME -3\nNBINS 50\nNBINS 0\nFORMAT CCD\n");
  EXPECT_EQ(frames.settings.nframe, -1);
  EXPECT_EQ(frames.settings.nbins, 10);
  EXPECT_EQ(frames.settings.detector_format, 1);
  EXPECT_EQ(messages(frames),
            (Lines{"WARNING: The number of frames NFRAME should be positive.",
                   "WARNING: The maximum number of resolution bins NBINS is 40.",
                   "WARNING: The number of resolution bins NBINS should be positive.",
                   "WARNING: Detector FORMAT is unknown.", "         A DIP2000 was assumed."}));
  std::string orientations;
  // Eleven ORIENTATION commands are given; the first ten are kept and the eleventh draws the
  // warning.
  for (int i = 0; i < 11; ++i) orientations += "ORIENTATION " + std::to_string(i * 10) + "\n";
  const Read o = read(orientations);
  EXPECT_EQ(o.settings.orientation_angles_deg.size(), 10u);
  EXPECT_EQ(messages(o).back(),
            "WARNING: At maximum 10 ORIENTATION commands can be given. Decrease the number of ORIENTATION "
            "commands.");
  // A LEAPFROG without a completeness and an ALREADY without MEASURED are refused, leaving one
  // entry in each list.
  const Read leap = read("LEAPFROG 10 20 95\nLEAPFROG 10 20\n");
  ASSERT_EQ(leap.settings.leapfrog.size(), 1u);
  EXPECT_FLOAT_EQ(leap.settings.leapfrog[0].completeness, 0.95f);
  const Read known = read("ALREADY MEASURED old.sca\nALREADY old.sca\n");
  ASSERT_EQ(known.settings.scalepack_files.size(), 1u);
  EXPECT_EQ(known.settings.scalepack_files[0], "old.sca");
}

// Names match in any case, and a shorter form can select a code too: RAXV gives the same 8 as
// RAXISVERT.
TEST(KeywordInput, DetectorNamesSelectTheirFormatByLeadingLetters) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"dip2000", 1}, {"MARSMALL", 2}, {"marbig", 3},    {"CCDBRANDEIS", 4}, {"ESRF", 5},
               {"RAXIS", 6},   {"FUJI", 7},     {"RAXISVERT", 8}, {"RAXV", 8},        {"RAXISIV", 9},
               {"MAR345", 10}, {"MAR130", 11},  {"ADSC2X2", 12},  {"MAR165", 13},     {"BRAND2X2", 14},
               {"MAR225", 15}, {"ADSCQ4", 16},  {"ADSCQ210", 17}, {"ADSCQ315", 18}};
  for (const auto& c : cases)
    EXPECT_EQ(read(std::string("FORMAT ") + c.name + "\n").settings.detector_format, c.code) << c.name;
}

// A file name with a folder is kept as one word. SIMUL without a file name is refused and leaves
// SIMUL off.
TEST(KeywordInput, SimulKeepsAFileNameWithFoldersWhole) {
  const Read r = read("SIMUL COMPL 95 out/sim.sca\n");
  EXPECT_EQ(r.settings.simul, meridant::SimulMode::completeness);
  EXPECT_FLOAT_EQ(r.settings.simul_completeness, 0.95f);
  EXPECT_EQ(r.settings.simul_file, "out/sim.sca");
  const Read bad = read("SIMUL NFRAME 20\n");
  EXPECT_EQ(bad.settings.simul, meridant::SimulMode::off);
  EXPECT_EQ(messages(bad),
            (Lines{"WARNING: Command SIMUL NFRAME N name.sca is not used correctly.", "SIMUL NFRAME 20"}));
}

// Whole runs: every stop prints its message, then the end banner, and the status is 0.
TEST(KeywordRun, TheSixteenthSkippedLineStopsTheRun) {
  // Fifteen blank lines are all reported as skipped, and the run still reaches the check for the
  // missing x-file.
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += "\n";
  const auto r15 = meridant_test::run_meridant_on(fifteen + "SPACE GROUP P1\n");
  EXPECT_EQ(r15.count_containing("has been skipped"), 15);
  EXPECT_TRUE(r15.has("NAME OF X-FILE SHOULD BE GIVEN:"));

  // The sixteenth skipped line stops the run at once. The stop notice, PROGRAMME STOPS and the end
  // banner are the last three lines, and the XFILE line after it is never echoed.
  const auto r16 = meridant_test::run_meridant_on(fifteen + "nonsense\nXFILE a.x\n");
  EXPECT_EQ(r16.status, 0);
  EXPECT_EQ(r16.count_containing("has been skipped"), 15);
  const int stop = r16.find("Too many lines were skipped: ");
  ASSERT_GE(stop, 0);
  EXPECT_EQ(r16.lines[static_cast<size_t>(stop + 1)], "PROGRAMME STOPS");
  EXPECT_EQ(r16.lines[static_cast<size_t>(stop + 2)], meridant_test::kEndBanner);
  EXPECT_EQ(r16.lines.size(), static_cast<size_t>(stop + 3));
  EXPECT_FALSE(r16.has("XFILE a.x"));
}

// Without SPACE GROUP the run prints exactly this sequence and stops after the input. Without
// XFILE it prints its own notice and still ends with the banner.
TEST(KeywordRun, MissingXFileOrSpaceGroupStopsAfterTheInput) {
  const auto no_group = meridant_test::run_meridant_on("XFILE a.x\n");
  EXPECT_EQ(no_group.lines,
            (Lines{meridant_test::kStartBanner, "", "Start of reading parameter file", "XFILE a.x",
                   "SPACE GROUP SHOULD BE GIVEN:", "PROGRAM STOPS", meridant_test::kEndBanner}));
  const auto no_file = meridant_test::run_meridant_on("SPACE GROUP P1\n");
  EXPECT_TRUE(no_file.has("NAME OF X-FILE SHOULD BE GIVEN:"));
  EXPECT_EQ(no_file.last(), meridant_test::kEndBanner);
}

TEST(KeywordRun, AWordThatIsNotTheNeededNumberEndsTheRunWithOneLine) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"NFRAME ten",
       "ERROR: Input line 3, command NFRAME: the word \"ten\" can not be read as an integer. PROGRAM STOPS."},
      {"RESOLUTION 2,0 30",
       "ERROR: Input line 3, command RESOLUTION: the word \"2,0\" can not be read as a number. "
       "PROGRAM STOPS."},
      {"space group 19x",
       "ERROR: Input line 3, command SPACE: the word \"19x\" can not be read as an integer. "
       "PROGRAM STOPS."},
      {"COMPLETENESS 95 1e99",
       "ERROR: Input line 3, command COMPLETENESS: the word \"1e99\" can not be read as a "
       "number. PROGRAM STOPS."},
  };
  for (const auto& c : cases) {
    const auto r = meridant_test::run_meridant_on(std::string("XFILE a.x\nSPACE GROUP P1\n") + c.line + "\n");
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[r.lines.size() - 2], c.message);
    EXPECT_EQ(r.last(), meridant_test::kEndBanner);
  }
}

// Keyword input that is no text, or has lines without end: the NUL bytes of /dev/zero stop
// the run at once with one line naming the input line; a line of ten megabytes is cut to
// the line length, its rest read past, and the commands after it are read.
TEST(KeywordRun, InputThatIsNoTextStopsTheRunAndLongLinesAreCut) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // the line before the end banner
  };
  const Case cases[] = {
      {"NUL bytes from the first line on", std::string(1u << 20, '\0'),
       "ERROR: Input line 1: not a text file (it holds a NUL byte). PROGRAM STOPS."},
      {"a NUL byte on the third line", "XFILE a.x\nSPACE GROUP P1\nNFRAME" + std::string(1, '\0') + "\n",
       "ERROR: Input line 3: not a text file (it holds a NUL byte). PROGRAM STOPS."},
      {"ten megabytes of blanks after a command, then the commands",
       "SPACE GROUP P1" + std::string(10u << 20, ' ') + "\n", "NAME OF X-FILE SHOULD BE GIVEN:"},
  };
  for (const Case& c : cases) {
    const auto r = meridant_test::run_meridant_on(c.text);
    EXPECT_EQ(r.status, 0) << c.what;
    ASSERT_GE(r.lines.size(), 2u) << c.what;
    EXPECT_TRUE(r.has(c.message)) << c.what;
    EXPECT_EQ(r.last(), meridant_test::kEndBanner) << c.what;
  }
}

// MadeStream serves as the stream buffer, handing out a 10 MiB line of # characters and then the
// tail. XFILE being read, and more than kLineBytes handed out, show that the long line was passed
// and reading went on.
TEST(KeywordInput, AnEndlessLineOfTheInputIsReadPastInPiecesAndNeverKept) {
  static const auto table = meridant::build_space_group_table();
  constexpr std::size_t kLineBytes = 10u << 20;
  fixtures::MadeStream made('#', kLineBytes, "\nXFILE a.x\nSPACE GROUP P1\n");
  std::istream in(&made);
  KeywordSettings settings{};
  std::ostringstream out;
  meridant::read_keywords(in, table, settings, out);
  EXPECT_EQ(settings.xfile_name[0], "a.x");
  EXPECT_GT(made.handed_out(), kLineBytes);  // all of it went by
}

}  // namespace

// XPARM names XDS' geometry file in place of the x-file; the last of XFILE and XPARM counts.
TEST(KeywordInput, XparmTakesTheXFilesPlaceAndTheLastCrystalFileCounts) {
  // Whichever of XFILE and XPARM comes last fills the first slot and sets the crystal-file kind.
  // In every case there is one pass.
  struct Case {
    const char* text;
    const char* name;
    meridant::CrystalFile kind;
  };
  const Case cases[] = {
      {"XPARM GXPARM.XDS\nSPACE GROUP P1\n", "GXPARM.XDS", meridant::CrystalFile::xds_xparm},
      {"XPARM GXPARM.XDS\nXFILE a.x\nSPACE GROUP P1\n", "a.x", meridant::CrystalFile::denzo_xfile},
      {"XFILE a.x\nxparm XPARM.XDS\nSPACE GROUP P1\n", "XPARM.XDS", meridant::CrystalFile::xds_xparm},
  };
  for (const Case& c : cases) {
    const Read r = read("", c.text);
    EXPECT_EQ(r.settings.xfile_name[0], c.name) << c.text;
    EXPECT_EQ(r.settings.crystal_file[0], c.kind) << c.text;
    EXPECT_EQ(r.settings.orientation_count, 1) << c.text;
  }
  // XPARM with no name draws its own warning rather than the generic "not used correctly" one.
  const Read unnamed = read("XPARM\n");
  EXPECT_EQ(messages(unnamed), (Lines{"WARNING: name of the XDS XPARM file is not specified."}));
}
