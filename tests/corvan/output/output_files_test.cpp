// The built corvan's files for people and pipelines: SVG plots, several reports from argument 32, JSON
// that agrees with the printed plan, an HTML page a real browser renders.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixed_input.hpp"
#include "tests/fixtures/scratch_folder.hpp"
#include "tools/exposure/test_exposure.hpp"
#include "tests/fixtures/file_text.hpp"

namespace {

using fixtures::file_contents;
using fixtures::split_lines;

namespace fs = std::filesystem;
using fixtures::ScratchFolder;
using Json = nlohmann::json;

// Turns the wait status from std::system into the program's exit code. A run that did not exit
// normally, for example one killed by a signal, gives -1, which fails every status check in these
// tests.
int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

// Exit code and captured standard output and error of one run. status stays -1 until run fills it.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// What a run writes where: the folder it runs in, the four plot names and argument 32.
struct Outputs {
  // Working directory of the run. Relative plot and report names, stdout.txt and stderr.txt are
  // all written here.
  std::string folder;
  // Appended to each of the four plot names passed to the program, so the tests pick ".mtv" or
  // ".svg" plots with this one field.
  std::string plot_extension = ".mtv";
  // Passed unchanged as argument 32: a single name, "none", or a comma-separated list of names.
  std::string reports = "plan.xml";
};

// The exposure files are written once for the whole suite and shared by every test through files_.
// Each test gets its own scratch_ folder and runs the program in subfolders of it.
class CorvanOutputFiles : public ::testing::Test {
 protected:
  // Writes a 30 s, two-read exposure named "lysozyme" into a suite-wide folder. These are the same
  // numbers that run passes as its third and fourth arguments.
  static void SetUpTestSuite() {
    exposure_folder_ = new ScratchFolder;
    exposure::ExposureRecipe recipe;
    recipe.exposure_time = 30.0;
    recipe.read_count = 2;
    files_ =
        new exposure::ExposureFiles(exposure::write_exposure(recipe, exposure_folder_->path(""), "lysozyme"));
  }
  // Frees the object that holds the paths first, then the folder those paths point into.
  static void TearDownTestSuite() {
    delete files_;
    delete exposure_folder_;
  }

  // The example's run in `outputs.folder`, which is made if missing.
  static ProgramRun run(const Outputs& outputs) {
    // The shell's cd fails on a missing folder, so the folder is made first. Calling this on a
    // folder that already exists does nothing.
    fs::create_directories(outputs.folder);
    const std::string& e = outputs.plot_extension;
    // Positional arguments in order. Index 31, the 32nd argument, is outputs.reports. The four
    // plot names sit just before it at indices 27 to 30, and the raw image and xfile follow it.
    const std::vector<std::string> arguments = {files_->detector_table,
                                                files_->raw_detector,
                                                "30",
                                                "2",
                                                "0",
                                                "0.1",
                                                "5",
                                                "3600",
                                                "0",
                                                "0",
                                                "t",
                                                "x",
                                                "0.1",
                                                "none",
                                                "n",
                                                "3",
                                                "0",
                                                "0",
                                                "0",
                                                "0",
                                                "0",
                                                "4",
                                                "0",
                                                "0",
                                                "0.95",
                                                "none",
                                                "spare",
                                                "phimax" + e,
                                                "complit" + e,
                                                "error" + e,
                                                "wilson" + e,
                                                outputs.reports,
                                                files_->raw_image,
                                                files_->xfile};
    // Changing into the run folder makes every relative output name land there. Each argument is
    // wrapped in single quotes so names containing commas or spaces reach the program as one word.
    std::string command = "cd '" + outputs.folder + "' && " + CORVAN_BIN;
    for (const auto& a : arguments) command += " '" + a + "'";
    // Both streams go to files in the run folder and are read back after the program ends. A later
    // run in the same folder overwrites them.
    command += " >stdout.txt 2>stderr.txt";
    ProgramRun r;
    // std::system waits for the shell to finish, so both capture files are complete when they are
    // read.
    r.status = status_of(std::system(command.c_str()));
    r.out = file_contents(outputs.folder + "/stdout.txt");
    r.err = file_contents(outputs.folder + "/stderr.txt");
    return r;
  }

  // Per-test folder. Each run of a test writes into its own named subfolder of it.
  ScratchFolder scratch_;
  // Suite-wide storage, created in SetUpTestSuite and deleted in TearDownTestSuite.
  static ScratchFolder* exposure_folder_;
  static exposure::ExposureFiles* files_;
};

// Both pointers stay null until SetUpTestSuite runs.
ScratchFolder* CorvanOutputFiles::exposure_folder_ = nullptr;
exposure::ExposureFiles* CorvanOutputFiles::files_ = nullptr;

// ---- Points of the plots ----

// Point lines per curve of a Plotmtv file: a curve starts at its "# Curve" comment.
std::vector<std::vector<std::pair<double, double>>> plotmtv_points(const std::string& path) {
  // One vector of (x, y) pairs per curve, in file order.
  std::vector<std::vector<std::pair<double, double>>> curves;
  for (const std::string& line : split_lines(file_contents(path))) {
    // This check runs before the comment skip below. A "# Curve" line therefore opens a new curve
    // even though the line itself holds no point.
    if (line.rfind("# Curve", 0) == 0) curves.emplace_back();
    // Blank lines and lines starting with '#', '%' or '$' carry no point.
    if (line.empty() || line[0] == '#' || line[0] == '%' || line[0] == '$') continue;
    std::istringstream words(line);
    std::string x, y;
    // Only the first two words of a point line are read; any further columns are ignored.
    words >> x >> y;
    // A word that does not parse becomes NaN instead of dropping the point, so the count per curve
    // still equals the number of point lines.
    curves.back().emplace_back(common::parse_real(x).value_or(NAN), common::parse_real(y).value_or(NAN));
  }
  return curves;
}

// Points per polyline of each <svg> element of a text (a standalone drawing or an HTML page).
std::vector<std::vector<std::size_t>> svg_point_counts(const std::string& text) {
  // One inner vector per <svg> element, holding one point count per polyline in it.
  std::vector<std::vector<std::size_t>> drawings;
  // The alternation matches either an opening "<svg " or a polyline's points attribute, in
  // document order. Each polyline is counted under the last <svg> seen, so "<svg ...><polyline
  // points="1,2 3,4"/>" gives {{2}}.
  const std::regex piece("<svg |<polyline[^>]* points=\"([^\"]*)\"");
  for (auto m = std::sregex_iterator(text.begin(), text.end(), piece); m != std::sregex_iterator(); ++m) {
    if (m->str().rfind("<svg", 0) == 0) {
      drawings.emplace_back();
      continue;
    }
    const std::string points = (*m)[1];
    std::size_t count = 0;
    // Counts one comma per "x,y" pair, so "1,2 3,4 5,6" gives 3.
    for (char c : points) count += c == ',';
    drawings.back().push_back(count);
  }
  return drawings;
}

// Same shape as one drawing from svg_point_counts, so a Plotmtv file and an SVG drawing can be
// compared with ==.
std::vector<std::size_t> point_counts(const std::vector<std::vector<std::pair<double, double>>>& curves) {
  std::vector<std::size_t> counts;
  for (const auto& c : curves) counts.push_back(c.size());
  return counts;
}

// The four plot base names, in the order run passes them and the order the HTML page must draw
// them.
const char* const kPlots[] = {"phimax", "complit", "error", "wilson"};

// Runs the program twice, differing only in plot extension. Each SVG must hold one drawing whose
// polylines carry the same points per curve as the Plotmtv file, must pass xmllint, and must show
// every curve label as element text.
TEST_F(CorvanOutputFiles, SvgPlotsHoldThePointsOfThePlotmtvFilesAndParseAsXml) {
  const Outputs mtv{scratch_.path("mtv"), ".mtv", "none"};
  const Outputs svg{scratch_.path("svg"), ".svg", "none"};
  const ProgramRun a = run(mtv), b = run(svg);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  // Standard output must be identical between the two runs.
  EXPECT_EQ(a.out, b.out) << "the plot form changes nothing printed";
  for (const char* plot : kPlots) {
    const auto curves = plotmtv_points(mtv.folder + "/" + plot + ".mtv");
    ASSERT_FALSE(curves.empty()) << plot;
    const std::string drawing = file_contents(svg.folder + "/" + plot + ".svg");
    const auto drawn = svg_point_counts(drawing);
    // A standalone plot file holds exactly one <svg> element.
    ASSERT_EQ(drawn.size(), 1u) << plot;
    EXPECT_EQ(drawn[0], point_counts(curves)) << plot;
    const std::string check = "xmllint --noout '" + svg.folder + "/" + plot + ".svg'";
    // xmllint --noout exits 0 only for a well-formed file.
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
    // Each legend entry names its curve as the Plotmtv file labels it.
    for (const std::string& line : split_lines(file_contents(mtv.folder + "/" + plot + ".mtv")))
      if (line.rfind("% linelabel", 0) == 0) {
        // Takes the text after the first single quote, then cuts trailing blanks and quotes. For
        // example, "% linelabel = 'I/sig > 2' " becomes "I/sig > 2".
        std::string label = line.substr(line.find('\'') + 1);
        label = label.substr(0, label.find_last_not_of(" '") + 1);
        // Each '>' becomes "&gt;". The search resumes at the replacement, which now starts with
        // '&', so the same character is never found twice. "I/sig > 2" ends up as "I/sig &gt; 2".
        for (std::size_t at = label.find('>'); at != std::string::npos; at = label.find('>', at))
          label.replace(at, 1, "&gt;");
        // The label must be the whole text of an element: directly after the '>' of its start tag
        // and directly before </text>.
        EXPECT_NE(drawing.find(">" + label + "</text>"), std::string::npos) << plot << ": " << label;
      }
  }
}

// ---- Several reports ----

TEST_F(CorvanOutputFiles, EachReportNameGetsItsFormatAndTheXmlStaysTheSame) {
  // Runs once with only an XML report and once with three reports, then compares the two runs.
  const Outputs alone{scratch_.path("alone"), ".mtv", "plan.xml"};
  const Outputs three{scratch_.path("three"), ".mtv", "plan.xml,plan.json,plan.html"};
  const ProgramRun a = run(alone), b = run(three);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  // Asking for more reports changes neither printed output nor error output.
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  const std::string xml = file_contents(alone.folder + "/plan.xml");
  ASSERT_FALSE(xml.empty());
  // The XML report does not depend on which other reports are requested.
  EXPECT_EQ(file_contents(three.folder + "/plan.xml"), xml) << "the XML is byte for byte the same";
  // With only plan.xml named, no JSON file is written.
  EXPECT_FALSE(fs::exists(alone.folder + "/plan.json"));
  // Json::accept checks the syntax without building a value.
  EXPECT_TRUE(Json::accept(file_contents(three.folder + "/plan.json")));
  // rfind with position 0 matches only at the very start of the text, so == 0 means the page
  // begins with the HTML doctype.
  EXPECT_EQ(file_contents(three.folder + "/plan.html").rfind("<!DOCTYPE html>", 0), 0u);
  for (const char* plot : kPlots)
    EXPECT_EQ(file_contents(three.folder + "/" + plot + ".mtv"), file_contents(alone.folder + "/" + plot + ".mtv"))
        << plot;
}

// Each case pairs a reports argument with the sorted names starting with "plan" that must exist
// after the run.
TEST_F(CorvanOutputFiles, NoneNamesNoFileAndAnyOtherNameIsTheXml) {
  struct Case {
    const char* reports;
    std::vector<std::string> written;
  };
  // The third case uses "plan.JSON" with capitals, which the test treats as XML like "plan.dat".
  // Its expected list is in std::sort byte order, where 'J' sorts before 'd'.
  const Case cases[] = {
      {"none", {}},
      {"none,plan.json", {"plan.json"}},
      {"plan.dat,plan.JSON", {"plan.JSON", "plan.dat"}},  // in name order
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own folder (case1, case2, case3), so files from an earlier case are never
    // counted.
    const Outputs outputs{scratch_.path("case" + std::to_string(++n)), ".mtv", c.reports};
    const ProgramRun r = run(outputs);
    ASSERT_EQ(r.status, 0) << c.reports << "\n" << r.err;
    std::vector<std::string> reports;
    for (const auto& entry : fs::directory_iterator(outputs.folder)) {
      const std::string name = entry.path().filename().string();
      // Only names starting with "plan" count as reports. Plot files and the capture files are
      // left out.
      if (name.rfind("plan", 0) == 0) reports.push_back(name);
    }
    // directory_iterator gives no fixed order, so the names are sorted before comparing.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, c.written) << c.reports;
    for (const std::string& name : reports) {
      // Only the exact lowercase "plan.json" is skipped. Every other report must begin with the
      // XML declaration and the dna_tables doctype.
      if (name == "plan.json") continue;
      EXPECT_EQ(file_contents(outputs.folder + "/" + name).rfind("<?xml version='1.0'?><!DOCTYPE dna_tables>", 0),
                0u)
          << c.reports << ": " << name;
    }
  }
}

// An empty name in the middle, at the end, and at the start of the list.
TEST_F(CorvanOutputFiles, AnEmptyNameInTheListIsRefusedBeforeThePlan) {
  for (const char* reports : {"plan.xml,,plan.json", "plan.xml,", ",plan.json"}) {
    // All three cases share one folder. This relies on each run stopping before it writes any
    // file.
    const Outputs outputs{scratch_.path("empty"), ".mtv", reports};
    const ProgramRun r = run(outputs);
    // The run must exit with 1, and standard error must begin with the message followed by the
    // list exactly as given.
    EXPECT_EQ(r.status, 1) << reports;
    EXPECT_EQ(r.err.rfind(std::string(" *** argument 32 (XML report file or none) has an empty name between "
                                      "commas: ") +
                              reports + "\n",
                          0),
              0u)
        << r.err;
    // The refusal must come before planning: no plan heading is printed and no plot file exists.
    EXPECT_EQ(r.out.find("Plan of data collection"), std::string::npos) << "nothing is planned";
    EXPECT_FALSE(fs::exists(outputs.folder + "/phimax.mtv"));
  }
}

// A report name inside a subfolder that does not exist cannot be created. The run must exit with
// 1, and standard error must hold only the one message naming the file and its format.
TEST_F(CorvanOutputFiles, AReportThatCannotBeCreatedEndsTheRunNamingIt) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {{"missing/plan.json", " *** cannot create the JSON report file missing/plan.json\n"},
                        {"missing/plan.html", " *** cannot create the HTML report file missing/plan.html\n"}};
  for (const Case& c : cases) {
    // The name is relative to the run folder, where "missing" is never created.
    const Outputs outputs{scratch_.path("unwritable"), ".mtv", c.name};
    const ProgramRun r = run(outputs);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.message);
  }
}

// ---- JSON against the printed plan ----

// A number of the printed plan by its columns (from 1).
double printed(const std::string& line, int col, int w, int d) {
  // Reads the field that starts at 1-based column col and is w characters wide. For example, col
  // 46 with w 6 reads columns 46..51.
  const auto v = common::read_F(line, col, w, d);
  // An unreadable field records a failure that names its columns. It also yields NaN, which then
  // fails the comparison in expect_printed.
  EXPECT_TRUE(v.has_value()) << "columns " << col << ".." << col + w - 1 << " of \"" << line << "\"";
  return v.value_or(NAN);
}

// The JSON value printed with d decimals shows the printed value.
void expect_printed(const Json& value, double shown, int d, const std::string& what) {
  // This ASSERT returns only from the helper, so the calling test goes on to check the next value.
  ASSERT_TRUE(value.is_number()) << what << ": " << value;
  // Rounding to d decimals moves a value by at most half a unit of the last digit. For d = 2 that
  // is 0.005, so JSON 17.144 matches a printed 17.14. The small relative and absolute slack
  // absorbs float error at exactly half a unit.
  const double half_unit = 0.5 * std::pow(10.0, -d);
  EXPECT_LE(std::abs(value.get<double>() - shown), half_unit * (1 + 1e-6) + 1e-9)
      << what << ": JSON " << value << ", printed " << shown;
}

std::size_t line_starting(const std::vector<std::string>& lines, const std::string& prefix,
                          std::size_t from = 0) {
  // Returns the index of the first line at or after `from` that starts with prefix. If none does,
  // it records a failure and returns lines.size().
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  ADD_FAILURE() << "no line starts with \"" << prefix << "\"";
  return lines.size();
}

// The rows of a printed table: from the line after `after` up to the next rule of hyphens.
std::vector<std::string> rows_after(const std::vector<std::string>& lines, std::size_t after) {
  // `after` is the line just above the table body: the rule under a header, or header + 1 when one
  // more line follows the header. Collection stops at a line starting with "---" or at the end.
  std::vector<std::string> rows;
  for (std::size_t i = after + 1; i < lines.size() && lines[i].rfind("---", 0) != 0; ++i)
    rows.push_back(lines[i]);
  return rows;
}

// Runs with only a JSON report. Each JSON value is checked against a fixed-column field of the
// printed plan, at the printed precision.
TEST_F(CorvanOutputFiles, JsonHoldsTheValuesOfThePrintedPlanAsNumbers) {
  const Outputs outputs{scratch_.path("json"), ".mtv", "plan.json"};
  const ProgramRun r = run(outputs);
  ASSERT_EQ(r.status, 0) << r.err;
  // Json::parse throws on invalid JSON, which fails the test.
  const Json plan = Json::parse(file_contents(outputs.folder + "/plan.json"));
  const std::vector<std::string> out = split_lines(r.out);

  // Crystal summary and resolution limit.
  const std::string& achievable = out[line_starting(out, "Relative n.of achievable")];
  expect_printed(plan["crystal"]["achievable_unique_reflections_percent"], printed(achievable, 46, 6, 2), 2,
                 "achievable");
  const std::string& scale = out[line_starting(out, "scal=")];
  expect_printed(plan["crystal"]["scale"], printed(scale, 6, 6, 2), 2, "scale");
  expect_printed(plan["crystal"]["b_factor_A2"], printed(scale, 24, 6, 2), 2, "B");
  // The three eigenvalues sit in 6-wide fields every 7 columns: 42..47, 49..54 and 56..61.
  for (int i = 0; i < 3; ++i)
    expect_printed(plan["crystal"]["b_eigenvalues_A2"][i], printed(scale, 42 + 7 * i, 6, 2), 2, "eigenvalue");
  const std::string& limit = out[line_starting(out, "Limit of resolution = ")];
  expect_printed(plan["resolution_limit"]["resolution_A"], printed(limit, 23, 6, 2), 2, "limit");
  expect_printed(plan["resolution_limit"]["error_A"], printed(limit, 30, 4, 2), 2, "limit error");
  const std::string& allowed = out[line_starting(out, "with max.allowed total time = ")];
  expect_printed(plan["resolution_limit"]["max_total_time_s"], printed(allowed, 31, 8, 1), 1, "allowed time");

  // Rotation range.
  EXPECT_EQ(plan["rotation"]["option"], "minimal_time");
  // Phi start and end share one line, at columns 13..17 and 33..37.
  const std::string& phi = out[line_starting(out, "Phi_start = ")];
  expect_printed(plan["rotation"]["phi_start_deg"], printed(phi, 13, 5, 1), 1, "phi start");
  expect_printed(plan["rotation"]["phi_end_deg"], printed(phi, 33, 5, 1), 1, "phi end");
  const std::string& overall = out[line_starting(out, "Overall Completeness = ")];
  expect_printed(plan["rotation"]["completeness_percent"], printed(overall, 24, 5, 1), 1, "completeness");
  expect_printed(plan["rotation"]["redundancy"], printed(overall, 49, 5, 2), 2, "redundancy");

  // Completeness and time per resolution: the times print as hours and minutes.
  const auto candidates = rows_after(out, line_starting(out, "------------|------|"));
  // The JSON array must have one candidate per printed row, in the same order.
  ASSERT_EQ(candidates.size(), plan["candidates"].size());
  ASSERT_FALSE(candidates.empty());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& row = candidates[i];
    const Json& c = plan["candidates"][i];
    expect_printed(c["resolution_low_A"], printed(row, 1, 5, 2), 2, row);
    expect_printed(c["resolution_high_A"], printed(row, 7, 5, 2), 2, row);
    expect_printed(c["completeness_percent"], printed(row, 14, 6, 1), 1, row);
    expect_printed(c["redundancy"], printed(row, 23, 5, 2), 2, row);
    constexpr double kSecondsPerMinute = 60;
    // Hours in columns 32..35 and minutes in 37..41 combine into minutes. For example, 1 h 30.00
    // min gives 90, which matches a JSON value of 5400 s divided by 60.
    const double time_min = printed(row, 32, 4, 0) * 60 + printed(row, 37, 5, 2);
    // Wrapping the quotient in Json lets expect_printed check it like any JSON number, to half a
    // hundredth of a minute.
    expect_printed(Json(c["data_collection_time_s"].get<double>() / kSecondsPerMinute), time_min, 2, row);
    // Exposure time uses the same layout: hours in columns 46..49 and minutes in 51..55.
    const double exposure_min = printed(row, 46, 4, 0) * 60 + printed(row, 51, 5, 2);
    expect_printed(Json(c["exposure_time_s"].get<double>() / kSecondsPerMinute), exposure_min, 2, row);
  }

  // The plan and its wedges.
  const Json& p = plan["plan"];
  expect_printed(p["resolution_A"], printed(out[line_starting(out, "Resol. =")], 9, 5, 2), 2,
                 "plan resolution");
  const std::string& complete = out[line_starting(out, " Overal Complet. = ")];
  expect_printed(p["completeness_percent"], printed(complete, 20, 5, 1), 1, "plan completeness");
  expect_printed(p["redundancy"], printed(complete, 38, 6, 2), 2, "plan redundancy");
  expect_printed(p["attenuation"], printed(out[line_starting(out, "Attenuation = ")], 15, 6, 4), 4,
                 "attenuation");
  expect_printed(p["total_exposure_time_s"],
                 printed(out[line_starting(out, "Total Exposure time")], 30, 8, 1), 1, "exposure");
  expect_printed(p["total_data_collection_time_s"],
                 printed(out[line_starting(out, "Total Data Collection time")], 30, 8, 1), 1, "time");
  // The JSON names which wedge field carries the amount of each wedge.
  EXPECT_EQ(p["wedge_amount"], "exposure_time_s");
  // The + 1 skips the line directly under the wedge table header.
  const auto wedges = rows_after(out, line_starting(out, " N|phi_strt|n.of.img|") + 1);
  ASSERT_EQ(wedges.size(), p["wedges"].size());
  ASSERT_FALSE(wedges.empty());
  for (std::size_t i = 0; i < wedges.size(); ++i) {
    const std::string& row = wedges[i];
    const Json& w = p["wedges"][i];
    // read_I gives -1 when the field cannot be read, and no wedge number in the JSON can equal -1.
    EXPECT_EQ(w["number"], common::read_I(row, 1, 2).value_or(-1)) << row;
    expect_printed(w["phi_start_deg"], printed(row, 5, 6, 2), 2, row);
    EXPECT_EQ(w["images"], common::read_I(row, 14, 4).value_or(-1)) << row;
    expect_printed(w["width_deg"], printed(row, 22, 4, 2), 2, row);
    expect_printed(w["exposure_time_s"], printed(row, 28, 9, 2), 2, row);
    expect_printed(w["distance_mm"], printed(row, 38, 6, 1), 1, row);
    // The three characters at 0-based offset 48 hold "Yes" for an overlapping wedge; any other
    // text means false.
    EXPECT_EQ(w["overlap"].get<bool>(), row.substr(48, 3) == "Yes") << row;
  }

  // Statistical prediction, the all-data row last.
  const auto bins = rows_after(out, line_starting(out, "Lower Upper  Intensity") + 1);
  // The bins must include at least one shell row plus the all-data row.
  ASSERT_EQ(bins.size(), plan["prediction"].size());
  ASSERT_GE(bins.size(), 2u);
  const char* const kBelow[] = {"i_over_sigma_below_1_percent",  "i_over_sigma_below_2_percent",
                                "i_over_sigma_below_3_percent",  "i_over_sigma_below_5_percent",
                                "i_over_sigma_below_10_percent", "i_over_sigma_below_20_percent"};
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const std::string& row = bins[i];
    const Json& b = plan["prediction"][i];
    // The all-data row is recognised by its leading text, and it must be the last row and only the
    // last.
    const bool all_data = row.rfind("  All data", 0) == 0;
    EXPECT_EQ(all_data, i + 1 == bins.size()) << row;
    EXPECT_EQ(b["bin"], all_data ? "all_data" : "shell_pair") << row;
    // The all-data row has no resolution range, so its first columns are not read.
    if (!all_data) {
      expect_printed(b["resolution_low_A"], printed(row, 1, 5, 2), 2, row);
      expect_printed(b["resolution_high_A"], printed(row, 7, 5, 2), 2, row);
    }
    expect_printed(b["intensity"], printed(row, 14, 9, 1), 1, row);
    expect_printed(b["error"], printed(row, 24, 7, 1), 1, row);
    expect_printed(b["i_over_sigma"], printed(row, 33, 5, 1), 1, row);
    expect_printed(b["r_factor_percent"], printed(row, 40, 5, 1), 1, row);
    // Six fields, each 5 wide, every 6 columns starting at 48, 54, 60, 66, 72 and 78. They are
    // followed by the overload field at 84..89.
    for (int x = 0; x < 6; ++x) expect_printed(b[kBelow[x]], printed(row, 48 + 6 * x, 5, 1), 1, row);
    expect_printed(b["overload_percent"], printed(row, 84, 6, 2), 2, row);
  }
}

// ---- The HTML page in a browser ----

// The browser the setup script installs; the page is checked in it wherever the tests run.
std::string chromium() {
  // Tries three command names in turn. command -v exits 0 only when the name resolves. If none
  // resolves, the empty result is turned into a test failure by the callers.
  for (const char* name : {"chromium", "chromium-headless-shell", "chromium-browser"}) {
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return name;
  }
  return {};
}

// The document a headless Chromium builds from a file, and what it logged meanwhile.
struct BrowserView {
  // Browser exit code, the document as built (serialized), and the browser's standard error.
  int status = -1;
  std::string dom;
  std::string log;
};

BrowserView browser_view(const std::string& browser, const std::string& file, const ScratchFolder& scratch) {
  // Both files and the profile live in the given scratch folder and are overwritten on every call.
  const std::string dom_file = scratch.path("dom.txt"), log = scratch.path("browser.log");
  // --dump-dom writes the built document to standard output, and --enable-logging=stderr puts the
  // log in the log file. A separate user data folder keeps the run away from any other browser
  // profile.
  const std::string command =
      browser + " --headless --no-sandbox --disable-gpu --user-data-dir='" + scratch.path("profile") +
      "' --enable-logging=stderr --v=0 --dump-dom 'file://" + file + "' >'" + dom_file + "' 2>'" + log + "'";
  BrowserView view;
  view.status = status_of(std::system(command.c_str()));
  view.dom = file_contents(dom_file);
  view.log = file_contents(log);
  return view;
}

// Loads each standalone SVG plot in the browser and checks that the browser built the same drawing
// the file holds.
TEST_F(CorvanOutputFiles, TheSvgPlotsOpenInABrowser) {
  const Outputs svg{scratch_.path("svg"), ".svg", "none"};
  const ProgramRun r = run(svg);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string browser = chromium();
  ASSERT_FALSE(browser.empty()) << "no chromium: scripts/setup installs it";
  for (const char* plot : kPlots) {
    const BrowserView view = browser_view(browser, svg.folder + "/" + plot + ".svg", scratch_);
    // The ASSERT ends the test at the first plot the browser cannot load.
    ASSERT_EQ(view.status, 0) << plot << "\n" << view.log;
    // A drawing the browser cannot read shows its parser's error page instead.
    EXPECT_EQ(view.dom.find("parsererror"), std::string::npos) << plot << "\n" << view.dom.substr(0, 2000);
    // The dumped document must begin with the <svg> root, so the file was taken as a drawing.
    EXPECT_EQ(view.dom.rfind("<svg", 0), 0u) << plot;
    // After the browser's own parse, every polyline must keep its point count.
    EXPECT_EQ(svg_point_counts(view.dom), svg_point_counts(file_contents(svg.folder + "/" + plot + ".svg")))
        << plot;
  }
}

// Checks that the HTML report fetches nothing from outside and orders its sections. It must also
// carry the four plots with the points of the Plotmtv files and render in the browser to a page
// that is far from blank.
TEST_F(CorvanOutputFiles, TheHtmlPageRendersWithItsPlotsInABrowser) {
  const Outputs outputs{scratch_.path("html"), ".mtv", "plan.html"};
  const ProgramRun r = run(outputs);
  ASSERT_EQ(r.status, 0) << r.err;
  // The page is read as text for the static checks, then loaded by path in the browser.
  const std::string page = outputs.folder + "/plan.html";
  const std::string html = file_contents(page);

  // Self-contained: nothing is fetched, no script runs.
  for (const char* outside : {"src=", "href=", "<script", "<link", "url(http", "@import"})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  // The beamline settings come first, then the tables, then the plots.
  const std::size_t summary = html.find("id=\"plan-summary\""), tables = html.find("id=\"tables\""),
                    plots = html.find("id=\"plots\"");
  // The summary section must be present for the ordering checks that follow to mean anything.
  ASSERT_NE(summary, std::string::npos);
  EXPECT_LT(summary, tables);
  EXPECT_LT(tables, plots);
  // The four plots with the points of the plot files.
  const auto drawn = svg_point_counts(html);
  // Exactly one <svg> per plot, and they must appear in kPlots order.
  ASSERT_EQ(drawn.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(drawn[i], point_counts(plotmtv_points(outputs.folder + "/" + kPlots[i] + ".mtv"))) << kPlots[i];

  const std::string browser = chromium();
  ASSERT_FALSE(browser.empty()) << "no chromium: scripts/setup installs it";
  // The page as the browser built it: its SVG elements are there after loading.
  const BrowserView view = browser_view(browser, page, scratch_);
  ASSERT_EQ(view.status, 0) << view.log;
  std::size_t svg_elements = 0;
  // Counts each "<svg" in the built document, resuming one byte past each hit.
  for (std::size_t at = view.dom.find("<svg"); at != std::string::npos; at = view.dom.find("<svg", at + 1))
    ++svg_elements;
  EXPECT_EQ(svg_elements, 4u);
  // The drawings in the built document must match those in the page text, polyline by polyline.
  EXPECT_EQ(svg_point_counts(view.dom), drawn);
  // No error of the page itself on the console.
  for (const std::string& line : split_lines(view.log))
    EXPECT_TRUE(line.find("CONSOLE") == std::string::npos && line.find("Uncaught") == std::string::npos)
        << line;
  // A screenshot: a blank white page compresses to a few kilobytes, the tables and plots to far more.
  const std::string shot = scratch_.path("page.png");
  // Uses the same flags and profile as browser_view. The 1000 by 2600 pixel window makes the shot
  // cover far more than one screen of the page.
  const std::string screenshot = browser + " --headless --no-sandbox --disable-gpu --user-data-dir='" +
                                 scratch_.path("profile") + "' --screenshot='" + shot +
                                 "' --window-size=1000,2600 'file://" + page + "' >/dev/null 2>&1";
  ASSERT_EQ(status_of(std::system(screenshot.c_str())), 0) << screenshot;
  ASSERT_TRUE(fs::exists(shot));
  constexpr std::uintmax_t kBlankPageBytes = 50000;  // a blank page of this size is some 13 kB
  // A PNG of a mostly white page stays small, so a file above this size shows that content was
  // drawn.
  EXPECT_GT(fs::file_size(shot), kBlankPageBytes);
}

}  // namespace
