// The XML report: the document of a hand-filled plan, its variants, widened numbers, escaping, the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_stop.hpp"
#include "corvan/output/xml_report.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/corvan/output/report_test_plan.hpp"
#include "tests/corvan/output/report_xml_checker.hpp"

namespace {

using report_test::check_xml;
using report_test::hand_filled_records;
using report_test::ReportRecords;
using report_test::XmlItem;

// Unlike write_xml_report this builder takes neither the limits nor the file names, so the
// document can be compared without a file.
std::vector<std::string> document_of(const ReportRecords& r) {
  return corvan::xml_report_lines(r.targets, r.experiment, r.test_data, r.parameters, r.options, r.plan);
}

// Each line gets a trailing newline, the same text the file test expects the written file to hold.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// find_last_not_of returns npos on an all-blank line, and npos + 1 wraps to 0, so such a line
// trims to empty.
std::string right_trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// Table, list and item lines are padded with blanks to 100 columns; trimming them lets the
// expected lines be written without the padding.
std::vector<std::string> right_trimmed(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(right_trimmed(line));
  return out;
}

// Expected lines, written the way the document shows them.
std::string table(const std::string& name) { return "  <table name=\"" + name + "\" index=\"1\">"; }
// Indexes are compared as text: collection runs, candidate lists and resolution bins carry a
// leading blank (" 1"), while the other lists use "1".
std::string list(const std::string& name, const std::string& index = "1") {
  return "    <list name=\"" + name + "\" index=\"" + index + "\">";
}
std::string item(const std::string& name, const std::string& value) {
  return "      <item name=\"" + name + "\">" + value + "</item>";
}
const std::string kListEnd = "    </list>";
const std::string kTableEnd = "  </table>";

// Appends the lines of one table so the expected document reads in the order of the report.
void add(std::vector<std::string>& lines, std::initializer_list<std::string> more) {
  lines.insert(lines.end(), more);
}

// The items of one list (by table, list name and index) as name = value pairs.
std::vector<std::pair<std::string, std::string>> items_of(const std::vector<XmlItem>& items,
                                                          const std::string& table_name,
                                                          const std::string& list_name,
                                                          const std::string& index = "1") {
  // The index must match exactly, so " 1" and "1" select different lists.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& i : items)
    if (i.table == table_name && i.list == list_name && i.list_index == index)
      out.emplace_back(i.name, i.value);
  return out;
}

// Adjacent items of one list give a single name[index] key; a list that returned after another
// would be listed again.
std::vector<std::string> lists_of(const std::vector<XmlItem>& items, const std::string& table_name) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    // The key keeps the index's blanks, so the expected keys must carry them too.
    const std::string key = i.list + "[" + i.list_index + "]";
    if (i.table == table_name && (out.empty() || out.back() != key)) out.push_back(key);
  }
  return out;
}

// The full document of the hand-filled plan, with the same values as the text report in the widths
// the XML uses: for example dc_time 37230.000 is the 10 h 20.5 min of the third time row.
TEST(XmlReport, HandFilledPlanGivesTheWholeDocument) {
  const auto r = hand_filled_records();
  std::vector<std::string> expected = {"<?xml version='1.0'?><!DOCTYPE dna_tables>",
                                       "<dna_tables program='CORVAN' version='3.0.0'>"};
  add(expected, {table("general_inform"), list("rel_achievable_refl"), item("fraction_achievable_%", "87.50"),
                 kListEnd, list("crystal_scale"), item("scal", "1.25"), item("B_factor", "17.14"),
                 // All three principal values doubled, as the text report prints them.
                 item("eigenvalue_1", "10.00"), item("eigenvalue_2", "20.00"), item("eigenvalue_3", "40.00"),
                 kListEnd, list("ranking_resolution"), item("isigi", "3.00"), item("dmin", "1.85"),
                 item("sigma_dmin", "0.07"), kListEnd, kTableEnd});
  add(expected, {table("dc_optimal_time"),
                 list("conditions"),
                 item("option", "minimal_time"),
                 item("i_sigma", "3.0"),
                 item("completeness", "98.5"),
                 item("redundancy", "3.25"),
                 item("phi_start", "12.0"),
                 item("phi_end", "102.0"),
                 kListEnd,
                 list("compl_time_vs_resolution", " 1"),
                 item("resolution_min", "4.00"),
                 item("resolution_max", "3.00"),
                 item("completeness", "99.0"),
                 item("redundancy", "3.5"),
                 item("dc_time", "5400.000"),
                 item("ex_time", "1800.000"),
                 kListEnd,
                 list("compl_time_vs_resolution", " 2"),
                 item("resolution_min", "3.00"),
                 item("resolution_max", "2.25"),
                 item("completeness", "75.0"),
                 item("redundancy", "3.4"),
                 item("dc_time", "900.000"),
                 item("ex_time", "450.000"),
                 kListEnd,
                 list("compl_time_vs_resolution", " 3"),
                 item("resolution_min", "2.25"),
                 item("resolution_max", "2.00"),
                 item("completeness", "50.0"),
                 item("redundancy", "2.0"),
                 item("dc_time", "37230.000"),
                 item("ex_time", "4800.000"),
                 kListEnd,
                 kTableEnd});
  add(expected,
      {table("data_collection_strategy"), list("summary"), item("resolution", "2.50"), item("i_sigma", "3.0"),
       item("completeness", "90.0"), item("redundancy", "3.50"), item("attenuation", "0.5000"),
       item("total_exposure_time", "3600.000"), item("total_data_collection_time", "5400.000"), kListEnd});
  const char* runs[3][5] = {{" 1", "12.00", "20", "0.50", "No"},
                            {" 2", "22.00", "10", "0.50", "Yes"},
                            {" 3", "27.00", "5", "1.00", "Yes"}};
  const char* run_exposures[3] = {"4.000", "4.000", "8.000"};
  for (int w = 0; w < 3; ++w)
    add(expected, {list("collection_run", runs[w][0]), item("phi_start", runs[w][1]),
                   item("number_of_images", runs[w][2]), item("phi_width", runs[w][3]),
                   item("exposure_time", run_exposures[w]), item("distance", "100.00"),
                   item("overlaps", runs[w][4]), kListEnd});
  add(expected, {kTableEnd, table("statistical_prediction")});
  const std::vector<std::vector<std::string>> bins = {
      {" 1", "4.00", "3.00", "800.000", "50.000", "16.0", "4.0", "2.0", "3.0", "4.0", "6.0", "15.0", "40.0",
       "0.2"},
      {" 2", "3.00", "2.50", "300.000", "50.000", "6.0", "12.5", "10.0", "20.0", "30.0", "40.0", "50.0",
       "60.0", "0.0"},
      // All data: from the inner bound of shell 1 to the chosen resolution.
      {" 3", "4.00", "2.50", "700.000", "50.000", "14.0", "6.0", "5.0", "8.0", "11.0", "17.0", "25.0", "45.0",
       "0.1"}};
  for (const auto& b : bins)
    add(expected,
        {list("resolution_bin", b[0]), item("min_resolution", b[1]), item("max_resolution", b[2]),
         item("average_intensity", b[3]), item("average_error", b[4]), item("average_i_over_sigma", b[5]),
         item("R_factor", b[6]), item("fract_i_sigma_lt_1", b[7]), item("fract_i_sigma_lt_2", b[8]),
         item("fract_i_sigma_lt_3", b[9]), item("fract_i_sigma_lt_5", b[10]),
         item("fract_i_sigma_lt_10", b[11]), item("fract_i_sigma_lt_20", b[12]),
         item("fract_overload", b[13]), kListEnd});
  add(expected, {kTableEnd, "</dna_tables>"});

  const std::vector<std::string> document = document_of(*r);
  EXPECT_EQ(right_trimmed(document), expected);
  // Table, list and item lines fill 100 columns; the first two and the last are as long as they are.
  ASSERT_EQ(document.size(), expected.size());
  for (std::size_t i = 0; i < document.size(); ++i) {
    // The XML declaration, the opening root tag and the closing root tag are the only lines not
    // padded to 100 columns.
    const bool own_length = i < 2 || i + 1 == document.size();
    EXPECT_EQ(document[i].size(), own_length ? expected[i].size() : 100u) << document[i];
  }
  // Besides the exact text, the document must also parse, with dna_tables as its root.
  const auto check = check_xml(joined(document));
  EXPECT_TRUE(check.well_formed) << check.error;
  EXPECT_EQ(check.root, "dna_tables");
}

// The option item is the first item of the conditions list and names the minimised quantity.
TEST(XmlReport, PlanOptionNamesTheMinimisedQuantity) {
  for (corvan::PlanOption option : {corvan::PlanOption::minimal_time, corvan::PlanOption::minimal_dose}) {
    auto r = hand_filled_records();
    r->options.plan_option = option;
    const auto items = items_of(check_xml(joined(document_of(*r))).items, "dc_optimal_time", "conditions");
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0],
              std::make_pair(
                  std::string("option"),
                  std::string(option == corvan::PlanOption::minimal_time ? "minimal_time" : "minimal_dose")));
  }
}

// A time-limited plan puts an overdose list ahead of the summary; a plan that is not time-limited
// starts with the summary.
TEST(XmlReport, TimeLimitedPlanStartsTheStrategyWithTheOverdoseList) {
  auto limited = hand_filled_records();
  // 'y' is the flag value that marks the plan as time-limited.
  limited->plan.final_plan.time_limited = 'y';
  const auto items = check_xml(joined(document_of(*limited))).items;
  EXPECT_EQ(lists_of(items, "data_collection_strategy"),
            (std::vector<std::string>{"overdose[1]", "summary[1]", "collection_run[ 1]", "collection_run[ 2]",
                                      "collection_run[ 3]"}));
  EXPECT_EQ(items_of(items, "data_collection_strategy", "overdose"),
            (std::vector<std::pair<std::string, std::string>>{{"status", "yes"}, {"limit", "2.50"}}));

  auto free = hand_filled_records();
  EXPECT_EQ(lists_of(check_xml(joined(document_of(*free))).items, "data_collection_strategy").front(),
            "summary[1]");
}

// Candidate lists pair shells just as the time table rows do: 3 and 4 candidates both give two
// lists.
TEST(XmlReport, CandidateListsFollowTheTimeTableRows) {
  const struct {
    int candidates;
    std::vector<std::string> lists;
  } cases[] = {
      {0, {"conditions[1]"}},
      {1, {"conditions[1]", "compl_time_vs_resolution[ 1]"}},
      {3, {"conditions[1]", "compl_time_vs_resolution[ 1]", "compl_time_vs_resolution[ 2]"}},
      {4, {"conditions[1]", "compl_time_vs_resolution[ 1]", "compl_time_vs_resolution[ 2]"}},
  };
  for (const auto& c : cases) {
    auto r = hand_filled_records();
    r->plan.wedges.candidates.candidate_count = c.candidates;
    const auto items = check_xml(joined(document_of(*r))).items;
    EXPECT_EQ(lists_of(items, "dc_optimal_time"), c.lists) << c.candidates << " candidates";
    // With 3 candidates the second list is shell 3 alone, so it ends at shell 3's 2.50 edge, not
    // the 2.25 edge of a pair 3-4.
    if (c.candidates == 3) {
      // Index 1 reaches shell 2, index 2 holds shell 3 from shell 2's edge.
      const auto second = items_of(items, "dc_optimal_time", "compl_time_vs_resolution", " 2");
      ASSERT_GE(second.size(), 2u);
      EXPECT_EQ(second[0].second, "3.00");
      EXPECT_EQ(second[1].second, "2.50");
    }
  }
}

// xml_real writes a value with d decimals and no leading blanks, widening past w when the integer
// part needs it, up to a 20-column field; beyond that, and for NaN or infinity, it returns w
// asterisks.
TEST(XmlReport, RealsWidenForTheirIntegerPartAndNeverPrintGarbage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int w, d;
    const char* text;
  } cases[] = {
      {5400.0, 11, 3, "5400.000"},
      {123456789.0, 11, 3, "123456789.000"},    // integer part of 9 digits in F11.3: widened to 13
      {1.0e15, 11, 3, "1000000000000000.000"},  // exactly the 20 columns of the number field
      {1.0e17, 11, 3, "***********"},           // beyond the number field: the field's own asterisks
      {99.996, 5, 2, "100.00"},                 // rounding carries into a new digit
      {-123.4, 5, 1, "-123.4"},                 // the sign needs its column too
      {0.5, 4, 2, "0.50"},
      {0.0, 5, 1, "0.0"},
      {-0.04, 5, 1, "-0.0"},
      {nan, 11, 3, "***********"},
      {inf, 5, 2, "*****"},
      {-inf, 6, 4, "******"},
  };
  // The value is printed with each failure so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(corvan::xml_real(c.value, c.w, c.d), c.text) << c.value;
}

TEST(XmlReport, LargeTotalsOfThePlanAreWidenedNotStarred) {
  auto r = hand_filled_records();
  r->plan.wedges.candidates.candidate_count = 2;
  r->plan.wedges.total_time(2) = 98765432.0f;  // a whole number in single precision
  const auto items =
      items_of(check_xml(joined(document_of(*r))).items, "dc_optimal_time", "compl_time_vs_resolution", " 1");
  // The six items are resolution_min, resolution_max, completeness, redundancy, dc_time and
  // ex_time, so index 4 is dc_time.
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[4], std::make_pair(std::string("dc_time"), std::string("98765432.000")));
}

// Non-finite values still print as asterisks, each as wide as its field, and the document must
// still parse.
TEST(XmlReport, ValuesThatAreNotFiniteStayAsterisksInAWellFormedDocument) {
  auto r = hand_filled_records();
  r->plan.coverage.achievable_fraction = std::numeric_limits<float>::quiet_NaN();
  r->plan.wedges.total_time(2) = std::numeric_limits<float>::infinity();
  r->plan.final_plan.plan_width(1) = 0.0f;  // no image count
  r->test_data.model.params = {1.0, -5.0, 10.0, 10.0,
                               0.0, 0.0,  0.0};  // 1/-5 + 1/10 + 1/10 = 0: no finite mean B
  const auto check = check_xml(joined(document_of(*r)));
  ASSERT_TRUE(check.well_formed) << check.error;
  // The fraction field is 6 wide, dc_time 11, the image count 5 and B_factor 6, as the asterisk
  // counts show.
  EXPECT_EQ(items_of(check.items, "general_inform", "rel_achievable_refl")[0].second, "******");
  EXPECT_EQ(items_of(check.items, "dc_optimal_time", "compl_time_vs_resolution", " 1")[4].second,
            "***********");
  // Item 1 of a collection run is number_of_images, infinite here because sector 1 has zero width.
  EXPECT_EQ(items_of(check.items, "data_collection_strategy", "collection_run", " 1")[1].second, "*****");
  EXPECT_EQ(items_of(check.items, "general_inform", "crystal_scale")[1].second, "******");
}

// xml_escaped turns the five markup characters into entities, writes a byte above 0x7F as a
// character reference, replaces control bytes, NUL and 0x7F with U+FFFD, and keeps the tab as it
// is.
TEST(XmlReport, TextOfAnyKindIsEscaped) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"No ", "No "},
      {"a&b", "a&amp;b"},
      {"<x>", "&lt;x&gt;"},
      {"\"'", "&quot;&apos;"},
      {"\xB1", "&#xB1;"},  // ISO-8859-1 plus-minus
      {std::string("\x01\x7F", 2), "&#xFFFD;&#xFFFD;"},
      {std::string("\0", 1), "&#xFFFD;"},
      {"\t", "\t"},
  };
  for (const auto& c : cases) EXPECT_EQ(corvan::xml_escaped(c.text), c.escaped) << c.text;

  // Whatever lands in the overlap flags, the document stays well-formed and reads back as written.
  auto r = hand_filled_records();
  // Sectors 1 and 2 get the same overlap flag and merge into run 1, so sector 3 becomes run 2 and
  // sector 4 run 3.
  r->plan.final_plan.plan_overlap(1).chars = {'<', '&', '"'};
  r->plan.final_plan.plan_overlap(2).chars = {'<', '&', '"'};
  r->plan.final_plan.plan_overlap(3).chars = {'\xB1', '\x02', '>'};
  r->plan.final_plan.plan_overlap(4).chars = {']', ']', '>'};
  const auto check = check_xml(joined(document_of(*r)));
  ASSERT_TRUE(check.well_formed) << check.error;
  // Item 5 of a collection run is overlaps; the checker reads the entities back as the characters
  // written.
  EXPECT_EQ(items_of(check.items, "data_collection_strategy", "collection_run", " 1")[5].second, "<&\"");
  EXPECT_EQ(items_of(check.items, "data_collection_strategy", "collection_run", " 2")[5].second,
            "\xC2\xB1\xEF\xBF\xBD>");
  // The raw sequence "]]>" is not allowed in XML character data; because '>' is escaped, it parses
  // and reads back unchanged.
  EXPECT_EQ(items_of(check.items, "data_collection_strategy", "collection_run", " 3")[5].second, "]]>");
}

// With no chosen shell the summary drops completeness and redundancy, and the
// statistical_prediction table is written with no lists.
TEST(XmlReport, NoChosenShellLeavesOutWhatWasNotPredicted) {
  auto r = hand_filled_records();
  r->plan.final_plan.chosen_shell = 0;
  r->targets.requested_resolution = 1.6f;
  r->plan.prediction.plan_completeness = std::numeric_limits<float>::quiet_NaN();
  const auto check = check_xml(joined(document_of(*r)));
  ASSERT_TRUE(check.well_formed) << check.error;
  EXPECT_EQ(items_of(check.items, "data_collection_strategy", "summary"),
            (std::vector<std::pair<std::string, std::string>>{{"resolution", "1.60"},
                                                              {"i_sigma", "3.0"},
                                                              {"attenuation", "0.5000"},
                                                              {"total_exposure_time", "3600.000"},
                                                              {"total_data_collection_time", "5400.000"}}));
  EXPECT_TRUE(lists_of(check.items, "statistical_prediction").empty());
  const auto lines = right_trimmed(document_of(*r));
  // The table's opening line is found in the trimmed lines so that its closing line can be checked
  // to follow it directly.
  const auto table_start = std::find(lines.begin(), lines.end(), table("statistical_prediction"));
  ASSERT_NE(table_start, lines.end());
  EXPECT_EQ(*(table_start + 1), kTableEnd);
}

// ---- The file ----

class XmlReportFile : public ::testing::Test {
 protected:
  // Names the file in the records, then writes through the same entry point the program uses,
  // which also takes the limits and file names.
  void write(const std::string& name) {
    records_->file_names.xml_report.assign(name);
    const ReportRecords& r = *records_;
    corvan::write_xml_report(r.targets, r.experiment, r.test_data, r.parameters, r.limits, r.options,
                             r.file_names, r.plan);
  }
  // Read in binary mode so the bytes on disk are compared without any line-ending translation.
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Each test gets its own fresh hand-filled records and its own scratch folder.
  std::unique_ptr<ReportRecords> records_ = hand_filled_records();
  run_test::ScratchFolder folder_;
};

TEST_F(XmlReportFile, NamedFileHoldsTheDocumentAndReplacesWhatWasThere) {
  // The file already holds 50000 bytes, much longer than the document, so leftover bytes would
  // show if the file were not truncated.
  const std::string path = folder_.write("plan.xml", std::string(50000, 'x'));
  write(path);
  EXPECT_EQ(contents(path), joined(document_of(*records_)));
}

// "none", with or without trailing blanks, asks for no XML file; a longer name that only starts
// with "none" is an ordinary file name.
TEST_F(XmlReportFile, NoneWithOrWithoutBlanksWritesNothingButNamesStartingWithNoneDo) {
  const auto previous = std::filesystem::current_path();
  // The names below are relative, so the working directory is moved into the scratch folder and
  // restored at the end.
  std::filesystem::current_path(folder_.path(""));
  write("none");
  write("none      ");
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path("")));
  // After the last "none" write the file names say no report is wanted.
  EXPECT_FALSE(corvan::xml_report_wanted(records_->file_names));
  write("nonexml");
  write("none.xml");
  EXPECT_TRUE(std::filesystem::exists(folder_.path("nonexml")));
  EXPECT_TRUE(std::filesystem::exists(folder_.path("none.xml")));
  std::filesystem::current_path(previous);
}

// A file that cannot be opened, or a write that fails, ends the run with exit status 1 and one
// line naming the file on standard error.
TEST_F(XmlReportFile, FileThatCannotBeCreatedOrWrittenEndsTheRunNamingIt) {
  const std::string missing = folder_.path("no-such-folder/plan.xml");
  // stop_of runs the call and returns the stop it causes, with its status, stream and lines.
  const common::RunStop stop = run_test::stop_of([&] { write(missing); });
  EXPECT_EQ(stop.exit_status, 1);
  EXPECT_EQ(stop.stream, common::Stream::standard_error);
  ASSERT_EQ(stop.lines.size(), 1u);
  EXPECT_EQ(stop.lines[0], " *** cannot create the XML report file " + missing);

  // Writes to /dev/full fail for lack of space, which is the only way this test produces a failed
  // write after a successful open.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to test a failed write";
  const common::RunStop full = run_test::stop_of([&] { write("/dev/full"); });
  EXPECT_EQ(full.exit_status, 1);
  ASSERT_EQ(full.lines.size(), 1u);
  EXPECT_EQ(full.lines[0], " *** cannot write the XML report file /dev/full");
}

// ---- The checker the tests rely on ----

TEST(XmlChecker, RejectsWhatIsNotWellFormedAndAcceptsTheRest) {
  // Each case is one complete document; the checker must reject bad nesting, raw '&' and '<', a
  // duplicate or unquoted attribute, bytes that are not valid UTF-8, control characters,
  // undeclared entities, two roots and an unclosed root.
  const struct {
    std::string document;
    bool well_formed;
  } cases[] = {
      {"<?xml version='1.0'?><!DOCTYPE a><a x=\"1\"><b>t &amp; &#xB1;</b><c/></a>\n", true},
      {"<a><b></a></b>", false},
      {"<a>1 & 2</a>", false},
      {"<a>1 < 2</a>", false},
      {"<a x=\"<\"/>", false},
      {"<a x=\"1\" x=\"2\"/>", false},
      {"<a>\xB1</a>", false},  // a lone ISO-8859-1 byte is no UTF-8
      {"<a>\xC2\xB1</a>", true},
      {std::string("<a>\x01</a>"), false},
      {"<a>&#1;</a>", false},
      {"<a>&nbsp;</a>", false},
      {"<a></a><b></b>", false},
      {"<a>", false},
      {"<a x=1/>", false},
  };
  // The document is printed with each failing case so the failing input can be identified.
  for (const auto& c : cases) EXPECT_EQ(check_xml(c.document).well_formed, c.well_formed) << c.document;
}

}  // namespace
