// The printed plan of a hand-filled plan: every line, headings, row counts, wedges, doses, prediction rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "corvan/output/report_rows.hpp"
#include "corvan/output/text_report.hpp"
#include "tests/corvan/output/report_test_plan.hpp"

namespace {

using report_test::hand_filled_records;
using report_test::ReportRecords;

// Passes the records in the order text_report_lines takes them; file_names is left out, unlike
// write_text_report, because only the stream writer uses it.
std::vector<std::string> report_of(const ReportRecords& r) {
  return corvan::text_report_lines(r.targets, r.experiment, r.test_data, r.parameters, r.limits, r.options,
                                   r.plan);
}

// Kept as a single byte so the expected lines below match the report byte for byte, with no UTF-8
// encoding of the sign.
const std::string kPlusMinus = "\xB1";  // ISO-8859-1

// A run of n hyphens, used for the separator lines of each block: 72 around the resolution block,
// 58 after the time table, 53 around the wedges and 90 around the prediction.
std::string hyphens(int n) { return std::string(static_cast<std::size_t>(n), '-'); }

// Index of the line equal to `text`, or -1.
int line_index(const std::vector<std::string>& lines, const std::string& text) {
  // Only the first match counts, so every heading searched for must appear once in the report for
  // the row helpers to find the right block.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == text) return static_cast<int>(i);
  // A missing line gives -1, which rows_after treats as an empty block instead of reading from the
  // top.
  return -1;
}

// The lines between the heading `first` (exclusive, skipping `skip` more lines) and the next line
// that starts with `end_prefix`.
std::vector<std::string> rows_after(const std::vector<std::string>& lines, const std::string& first, int skip,
                                    const std::string& end_prefix) {
  // Rows stop at the first line that starts with end_prefix; the end of the report also ends them,
  // so an unclosed block still returns what follows its heading.
  std::vector<std::string> rows;
  const int start = line_index(lines, first);
  if (start < 0) return rows;
  // start + 1 steps past the heading itself; skip then passes over lines such as the hyphen rule
  // directly under the wedge and prediction headings, which would otherwise end the block at once.
  for (std::size_t i = static_cast<std::size_t>(start + 1 + skip); i < lines.size(); ++i) {
    // rfind with position 0 only tests for a match at the start, so this is a starts-with check
    // against end_prefix.
    if (lines[i].rfind(end_prefix, 0) == 0) break;
    rows.push_back(lines[i]);
  }
  return rows;
}

// The table's own rule line serves as its heading because rows follow it directly; rows_after
// starts past it, so its leading hyphens do not end the block.
const std::string kTimeHeading = "------------|------|----------|-------------|-------------|";
// The wedge table has two possible headings, the exposure one and the dose one; wedge_rows picks
// whichever is present.
const std::string kWedgeHeadingExposure = " N|phi_strt|n.of.img|width| exposure|distans|overlap|";
const std::string kWedgeHeadingDose = " N|phi_strt|n.of.img|width|   dose  |distans|overlap|";
const std::string kPredictionHeading =
    "Lower Upper  Intensity  Error  I/Sigma  R-fact    1     2     3      5    10    20     %";

// Time rows run from the rule under the column heads to the hyphens(58) line that closes the
// table, with no line skipped.
std::vector<std::string> time_rows(const std::vector<std::string>& lines) {
  return rows_after(lines, kTimeHeading, 0, "-----");
}
std::vector<std::string> wedge_rows(const std::vector<std::string>& lines) {
  // The dose heading appears only when a dose rate is set (see the beam intensity test), so
  // finding it decides which heading anchors the rows.
  const bool dose = line_index(lines, kWedgeHeadingDose) >= 0;
  // Skip 1 passes the hyphens(53) rule under the heading; the next hyphen line after the rows ends
  // the block.
  return rows_after(lines, dose ? kWedgeHeadingDose : kWedgeHeadingExposure, 1, "-----");
}
std::vector<std::string> prediction_rows(const std::vector<std::string>& lines) {
  // Skip 1 passes the hyphens(90) rule under the column names; the closing rule after "All data"
  // ends the block.
  return rows_after(lines, kPredictionHeading, 1, "-----");
}

// The whole report of the hand-filled plan compared line for line; the other tests change one
// record each and look only at the block that change reaches.
TEST(TextReport, HandFilledPlanPrintsEveryBlockLineForLine) {
  const auto r = hand_filled_records();
  const std::vector<std::string> expected = {
      hyphens(72),
      "Relative n.of achievable unique reflections = 87.50%",
      "scal=  1.25  B-factor=  17.14 eigenvalues 10.00  20.00  40.00 ",
      "",
      "Limit of resolution =   1.85" + kPlusMinus + "0.07",
      "with max.allowed total time =   7200.0 and I/Sigma =    3.0",
      hyphens(72),
      "",
      "          Table (Option: total time is minimal)",
      "          =====================================",
      "Phi_start =  12.0  Phi_finish = 102.0",
      "Overall Completeness =  98.5% and  Redundancy =  3.25",
      "Ratio I/Sigma =    3.0",
      "",
      " ---------------------------------------------------------",
      " Resolution |Compl.|Redundancy|DataCol_Time |Exposure_Time|",
      "  [Angst.]  |  %   |          |   h:  min   |   h:   min  |",
      "------------|------|----------|-------------|-------------|",
      " 4.00  3.00 |  99.0|   3.50   |   1:30.00   |   1: 0.00   |",
      " 3.00  2.25 |  75.0|   3.40   |   0:15.00   |   0: 7.50   |",
      " 2.25  2.00 |  50.0|   2.00   |  10:20.50   |   2: 0.00   |",
      hyphens(58),
      "",
      "               Plan of data collection  ",
      "               ======================== ",
      "Resol. = 2.50 I/Sigma =   3.0",
      " Overal Complet. =  90.0%  Redund. =   3.50",
      "Attenuation = 0.5000",
      "Total Exposure time        =   3600.0 s (  1.000 hour)",
      "Total Data Collection time =   5400.0 s (  1.500 hour)",
      hyphens(53),
      " N|phi_strt|n.of.img|width| exposure|distans|overlap|",
      hyphens(53),
      " 1   12.00     20    0.50       4.00  100.0     No ",
      " 2   22.00     10    0.50       4.00  100.0     Yes",
      " 3   27.00      5    1.00       8.00  100.0     Yes",
      hyphens(53),
      "",
      "                   Statistical prediction  ",
      "                   ======================",
      hyphens(90),
      " Resolution      Average                          %  with I / Sigma less than     Overload",
      "Lower Upper  Intensity  Error  I/Sigma  R-fact    1     2     3      5    10    20     %",
      hyphens(90),
      " 4.00  3.00      800.0    50.0   16.0    4.0     2.0   3.0   4.0   6.0  15.0  40.0   0.20",
      " 3.00  2.50      300.0    50.0    6.0   12.5    10.0  20.0  30.0  40.0  50.0  60.0   0.00",
      "  All data       700.0    50.0   14.0    6.0     5.0   8.0  11.0  17.0  25.0  45.0   0.12",
      hyphens(90),
  };
  // Comparing the whole vectors also checks the line count and the blank lines between the blocks.
  EXPECT_EQ(report_of(*r), expected);
}

// The records are written to a stream and the output is then compared with the line list, so both
// entry points must produce the same text.
TEST(TextReport, GoesToTheStreamAsLinesAndLeavesTheRecordsAlone) {
  const auto r = hand_filled_records();
  // A second, fresh set of the same records, used as the reference to show that writing did not
  // change the plan.
  const auto before = hand_filled_records();
  std::ostringstream out;
  corvan::write_text_report(r->targets, r->experiment, r->test_data, r->parameters, r->limits, r->options,
                            r->file_names, r->plan, out);
  std::string joined;
  // Each line is followed by a newline, including the last, which is what the stream output must
  // hold.
  for (const auto& line : report_of(*r)) joined += line + "\n";
  EXPECT_EQ(out.str(), joined);
  // The plus-minus sign is one byte, 0xB1, not a two-byte UTF-8 sequence.
  EXPECT_NE(out.str().find("1.85" + kPlusMinus + "0.07\n"), std::string::npos);
  // Only chosen_shell and plan_start are compared, as fields the writer could change while
  // choosing what to print.
  EXPECT_EQ(r->plan.final_plan.chosen_shell, before->plan.final_plan.chosen_shell);
  EXPECT_EQ(r->plan.final_plan.plan_start, before->plan.final_plan.plan_start);
}

// The plan option changes only the title of the time table.
TEST(TextReport, PlanOptionChoosesTheHeading) {
  const struct {
    corvan::PlanOption option;
    const char* heading;
  } cases[] = {{corvan::PlanOption::minimal_time, "          Table (Option: total time is minimal)"},
               {corvan::PlanOption::minimal_dose, "          Table (Option: dose is minimal)"}};
  for (const auto& c : cases) {
    auto r = hand_filled_records();
    r->options.plan_option = c.option;
    const auto lines = report_of(*r);
    EXPECT_EQ(lines[8], c.heading);
  }
}

// Each row covers two candidate shells, and an odd count leaves the last shell on a row of its
// own: 5 candidates give rows for shells 1-2 (4.00-3.00), 3-4 (3.00-2.25) and 5 (2.25-2.00).
TEST(TextReport, CandidateRowsTakeEverySecondShellAndTheLastOddOne) {
  const struct {
    int candidates;
    std::vector<std::string> rows;
  } cases[] = {
      {0, {}},
      {1, {" 4.00  3.50 |   0.0|   0.00   |   0: 0.00   |   0: 0.00   |"}},
      {2, {" 4.00  3.00 |  99.0|   3.50   |   1:30.00   |   1: 0.00   |"}},
      {5,
       {" 4.00  3.00 |  99.0|   3.50   |   1:30.00   |   1: 0.00   |",
        " 3.00  2.25 |  75.0|   3.40   |   0:15.00   |   0: 7.50   |",
        " 2.25  2.00 |  50.0|   2.00   |  10:20.50   |   2: 0.00   |"}},
  };
  // With one candidate the single shell runs from 4.00 to its own 3.50 edge and shows zero values;
  // with two, the pair reaches shell 2's 3.00 edge.
  for (const auto& c : cases) {
    auto r = hand_filled_records();
    r->plan.wedges.candidates.candidate_count = c.candidates;
    EXPECT_EQ(time_rows(report_of(*r)), c.rows) << c.candidates << " candidates";
  }
}

// The DataCol_Time field shows whole hours, a colon, then minutes with two decimals: 3599 s is 0 h
// and 59.98 min; 3.6e7 s is 10000 hours, which does not fit the four-column hour field, so it
// prints as asterisks.
TEST(TextReport, TimesSplitIntoWholeHoursAndMinutes) {
  const struct {
    float seconds;
    const char* field;
  } cases[] = {
      {0.0f, "   0: 0.00"},    {59.4f, "   0: 0.99"},    {3599.0f, "   0:59.98"},
      {3600.0f, "   1: 0.00"}, {36000.0f, "  10: 0.00"}, {3.6e7f, "****: 0.00"},  // 10000 hours
  };
  for (const auto& c : cases) {
    auto r = hand_filled_records();
    // Two candidates give one row, whose time is the second shell's total, so total_time(2) alone
    // sets the field.
    r->plan.wedges.candidates.candidate_count = 2;
    r->plan.wedges.total_time(2) = c.seconds;
    const auto rows = time_rows(report_of(*r));
    ASSERT_EQ(rows.size(), 1u);
    // Column 31 is where the DataCol_Time field starts: " 4.00  3.00 |" takes 13 columns, "
    // 99.0|" 7 and "   3.50   |" 11.
    EXPECT_EQ(rows[0].substr(31, 10), c.field) << c.seconds << " s";
  }
}

// Neighbouring sectors share one wedge row only when width, exposure and overlap flag all match;
// any difference starts a new row at that sector's start angle.
TEST(TextReport, WedgeMergingFollowsWidthExposureAndOverlap) {
  const struct {
    const char* what;
    float widths[3];
    float exposures[3];
    const char* overlaps[3];
    std::vector<std::string> rows;
  } cases[] = {
      {"all sectors alike: one row over the whole range",
       {0.5f, 0.5f, 0.5f},
       {2.0f, 2.0f, 2.0f},
       {"No ", "No ", "No "},
       {" 1    0.00     30    0.50       4.00  100.0     No "}},
      {"only the overlap flag differs: two rows",
       {0.5f, 0.5f, 0.5f},
       {2.0f, 2.0f, 2.0f},
       {"No ", "Yes", "Yes"},
       {" 1    0.00     10    0.50       4.00  100.0     No ",
        " 2    5.00     20    0.50       4.00  100.0     Yes"}},
      {"exposure differs in the middle: three rows",
       {0.5f, 0.5f, 0.5f},
       {2.0f, 3.0f, 2.0f},
       {"No ", "No ", "No "},
       {" 1    0.00     10    0.50       4.00  100.0     No ",
        " 2    5.00     10    0.50       6.00  100.0     No ",
        " 3   10.00     10    0.50       4.00  100.0     No "}},
      {"width differs at the end",
       {0.5f, 0.5f, 1.0f},
       {2.0f, 2.0f, 2.0f},
       {"No ", "No ", "No "},
       {" 1    0.00     20    0.50       4.00  100.0     No ",
        " 2   10.00      5    1.00       4.00  100.0     No "}},
  };
  for (const auto& c : cases) {
    auto r = hand_filled_records();
    // Three 5-degree sectors from 0 to 15 degrees; at width 0.5 each holds 10 images, so a merged
    // row adds these counts up, for example 30 for all three.
    r->plan.sectors.sector_count = 3;
    for (int i = 1; i <= 3; ++i)
      report_test::set_sector(r->plan, i, 5.0f * static_cast<float>(i - 1), 5.0f * static_cast<float>(i),
                              c.widths[i - 1], c.exposures[i - 1], c.overlaps[i - 1]);
    EXPECT_EQ(wedge_rows(report_of(*r)), c.rows) << c.what;
  }
}

// The image count is the sector's angular range divided by its width, and a result a thousandth of
// an image short of a whole number still counts as that whole number.
TEST(TextReport, ImageCountForgivesAThousandthOfAnImage) {
  auto r = hand_filled_records();
  r->plan.sectors.sector_count = 1;
  // 4.5 / 0.3 comes out as 14.999999 in single precision; the wedge still has 15 images.
  report_test::set_sector(r->plan, 1, 0.0f, 4.5f, 0.3f, 1.0f, "No ");
  const auto rows = wedge_rows(report_of(*r));
  ASSERT_EQ(rows.size(), 1u);
  // Columns 13 to 16 hold the n.of.img field of the wedge row.
  EXPECT_EQ(rows[0].substr(13, 4), "  15");
}

// With no dose rate the wedge column is exposure time divided by the attenuation; with a dose rate
// it becomes a dose, and rate_mode 1 also divides by the oscillation width.
TEST(TextReport, NoBeamIntensityPrintsAttenuatedExposureOtherwiseTheDose) {
  const struct {
    float dose_rate;
    float rate_mode;
    const char* heading;
    const char* first_row;
  } cases[] = {
      // Exposure 2 s at full beam, slowed down twice: 4 s.
      {0.0f, 0.0f, " N|phi_strt|n.of.img|width| exposure|distans|overlap|",
       " 1   12.00     20    0.50       4.00  100.0     No "},
      // Dose per second 2.5 times the full-beam exposure of 2 s; the attenuation is not in it.
      {2.5f, 0.0f, " N|phi_strt|n.of.img|width|   dose  |distans|overlap|",
       " 1   12.00     20    0.50       5.00  100.0     No "},
      // Dose per second and degree: 2.5 * 2 s / 0.5 degree.
      {2.5f, 1.0f, " N|phi_strt|n.of.img|width|   dose  |distans|overlap|",
       " 1   12.00     20    0.50      10.00  100.0     No "},
  };
  for (const auto& c : cases) {
    auto r = hand_filled_records();
    // dose_rate 0 is what selects the exposure heading; any other value selects the dose heading.
    r->parameters.dose_rate = c.dose_rate;
    r->experiment.rate_mode = c.rate_mode;
    const auto lines = report_of(*r);
    EXPECT_GE(line_index(lines, c.heading), 0) << c.dose_rate;
    const auto rows = wedge_rows(lines);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], c.first_row) << c.dose_rate << " " << c.rate_mode;
  }
}

// Prediction rows pair shells from the first up to the chosen shell, each pair running from the
// previous row's edge, and end with the "All data" row.
TEST(TextReport, PredictionRowsPairShellsUpToTheChosenOne) {
  auto one = hand_filled_records();
  // With shell 1 chosen there is nothing to pair it with, so its row is shell 1's values alone.
  one->plan.final_plan.chosen_shell = 1;
  // Shell 1 alone, from the inner bound of the shells (4 A) to its own outer resolution.
  EXPECT_EQ(
      prediction_rows(report_of(*one)),
      (std::vector<std::string>{
          " 4.00  3.50     1000.0    50.0   20.0    3.0     1.0   2.0   3.0   5.0  10.0  30.0   0.10",
          "  All data       700.0    50.0   14.0    6.0     5.0   8.0  11.0  17.0  25.0  45.0   0.12"}));

  auto three =
      hand_filled_records();  // shell 3 chosen: the pair 1-2 from 4 A, then shell 3 from shell 2's edge
  // The unchanged records choose shell 3, so the rows are pair 1-2, shell 3 alone, then All data.
  const auto rows = prediction_rows(report_of(*three));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(0, 11), " 4.00  3.00");
  EXPECT_EQ(rows[1].substr(0, 11), " 3.00  2.50");
  EXPECT_EQ(rows[2].substr(0, 11), "  All data ");

  auto four = hand_filled_records();
  // Choosing shell 4 makes shells 3 and 4 a pair; the shell 4 values set here are what the pair's
  // averages in the row are checked against.
  four->plan.final_plan.chosen_shell = 4;
  four->plan.prediction.shells.mean_intensity(4) = 100.0f;
  four->plan.prediction.shells.i_over_sigma(4) = 4.0f;
  four->plan.prediction.shells.r_factor(4) = 0.075f;
  const auto four_rows = prediction_rows(report_of(*four));
  ASSERT_EQ(four_rows.size(), 3u);  // pairs 1-2 and 3-4, then all data
  // Pair 3-4: mean intensity 200, error 400 / 10 = 40, mean I/sigma 5, R (0.125 + 0.075) * 50.
  EXPECT_EQ(four_rows[1].substr(0, 47), " 3.00  2.25      200.0    40.0    5.0   10.0   ");
}

// A value that is NaN, infinite or too wide for its field prints as a field of asterisks, so the
// layout stays fixed.
TEST(TextReport, ValuesThatAreNotFiniteOrTooLargePrintAsAsterisks) {
  auto r = hand_filled_records();
  r->plan.coverage.achievable_fraction = std::numeric_limits<float>::quiet_NaN();
  r->plan.resolution.resolution_limit_error = std::numeric_limits<float>::infinity();
  // A zero slowdown makes the attenuation infinite.
  r->plan.final_plan.plan_slowdown = 0.0f;  // attenuation 1/0
  r->plan.wedges.total_time(2) = std::numeric_limits<float>::quiet_NaN();
  // A zero width in sector 1 makes its image count infinite and also keeps it from merging with
  // sector 2.
  r->plan.final_plan.plan_width(1) = 0.0f;           // image count (end - start)/0
  r->plan.prediction.shells.i_over_sigma(3) = 0.0f;  // error I/0
  // The pixel distance is printed in the wedge distans column, which a value this large overflows.
  r->plan.prediction.distance_px = 1.0e9f;
  const auto lines = report_of(*r);
  // Index 1 is the achievable-reflections line and index 4 the resolution limit; the other lines
  // of the report keep the positions they have in the full report.
  EXPECT_EQ(lines[1], "Relative n.of achievable unique reflections =******%");
  EXPECT_EQ(lines[4], "Limit of resolution =   1.85" + kPlusMinus + "****");
  EXPECT_EQ(lines[27], "Attenuation = ******");
  // Only the NaN DataCol_Time field turns to asterisks; the exposure field of the same row is
  // unaffected.
  EXPECT_EQ(time_rows(lines)[0], " 4.00  3.00 |  99.0|   3.50   |****:*****   |   1: 0.00   |");
  const auto wedges = wedge_rows(lines);
  ASSERT_EQ(wedges.size(), 4u);  // sector 1 now differs from sector 2 in width
  EXPECT_EQ(wedges[0], " 1   12.00   ****    0.00       0.00 ******     No ");
  // Shell 3 has I/Sigma 0, so its error, intensity divided by I/Sigma, is infinite and its field
  // is starred.
  EXPECT_EQ(prediction_rows(lines)[1].substr(0, 30), " 3.00  2.50      300.0 *******");
}

// Chosen shell 0 means no shell has a candidate plan: the plan block shows the requested
// resolution and n/a for completeness and redundancy, and prediction gives one explanatory row.
TEST(TextReport, NoChosenShellShowsTheGivenResolutionAndNoPrediction) {
  auto r = hand_filled_records();
  r->plan.final_plan.chosen_shell = 0;
  r->plan.wedges.candidates.candidate_count = 0;
  r->targets.requested_resolution = 1.6f;
  r->plan.prediction.plan_completeness = std::numeric_limits<float>::quiet_NaN();  // sums over no shell
  const auto lines = report_of(*r);
  EXPECT_GE(line_index(lines, "Resol. = 1.60 I/Sigma =   3.0"), 0);
  EXPECT_GE(line_index(lines, " Overal Complet. =   n/a%  Redund. =    n/a"), 0);
  // Zero candidates leave the time table with no rows, not a zero-filled one.
  EXPECT_TRUE(time_rows(lines).empty());
  EXPECT_EQ(prediction_rows(lines),
            std::vector<std::string>{"  All data   not predicted: no resolution shell has a candidate plan"});
  EXPECT_EQ(wedge_rows(lines).size(), 3u);  // the user's plan itself is still printed
}

// Counts past the array sizes and a negative chosen shell are clamped, so the report is built from
// what the arrays hold.
TEST(TextReport, CountsBeyondTheirArraysAreKeptInside) {
  auto r = hand_filled_records();
  r->plan.wedges.candidates.candidate_count = 1000;
  r->plan.final_plan.chosen_shell = -3;
  r->plan.sectors.sector_count = 500;
  const auto lines = report_of(*r);  // no access outside the plan's arrays (checked by the sanitizer build)
  // 1000 candidates print 25 time rows.
  EXPECT_EQ(time_rows(lines).size(), 25u);
  // A chosen shell of -3 leaves only the "All data" row of the prediction.
  EXPECT_EQ(prediction_rows(lines).size(), 1u);
}

}  // namespace
