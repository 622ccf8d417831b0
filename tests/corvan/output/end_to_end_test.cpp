// The built corvan on a generated exposure: report blocks, a sensible plan, an XML report that agrees.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixed_input.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/corvan/output/report_xml_checker.hpp"
#include "tools/exposure/test_exposure.hpp"
#include "tests/fixtures/file_text.hpp"

namespace {

using fixtures::file_contents;
using fixtures::split_lines;

using run_test::ScratchFolder;
using report_test::XmlItem;

// Kept equal to the "3600" passed as argument 8, so the total-time check tests the limit the
// program was actually given.
constexpr float kAllowedTime = 3600.0f;  // argument 8, s
// Kept equal to the "0.95" argument; the completeness and I/sigma checks compare against these
// rather than the argument strings.
constexpr float kTargetCompleteness = 0.95f;
constexpr float kTargetIsigma = 3.0f;

struct ProgramRun {
  // Stays -1 when the program did not exit normally, for example when a signal killed it.
  int status = -1;
  std::vector<std::string> out;  // lines
  std::string err;
};

// What the user sets for a run; everything else is fixed below.
struct Request {
  std::string dose_rate = "0";
  std::string given_width = "0";
  std::string given_exposure = "0";
  std::string requested_resolution = "0";
};

// One generated exposure is shared by every test in the suite; each test only reruns the program
// with different arguments.
class CorvanEndToEnd : public ::testing::Test {
 protected:
  // The folder is created first because the exposure files are written into it. The recipe's 30 s
  // exposure and 2 reads are repeated as the third and fourth program arguments.
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder;
    exposure::ExposureRecipe recipe;
    recipe.exposure_time = 30.0;
    recipe.read_count = 2;
    files_ = new exposure::ExposureFiles(exposure::write_exposure(recipe, folder_->path(""), "lysozyme"));
  }
  static void TearDownTestSuite() {
    // The files are deleted before the folder that holds them, the reverse of creation.
    delete files_;
    delete folder_;
  }

  // Runs the program with the 32 arguments and the image and x-file; the XML report goes to `xml`.
  static ProgramRun run(const Request& request, const std::string& xml) {
    // The order is fixed by the program's argument positions; only the four Request fields and the
    // XML path change between tests. The image and x-file follow the 32 arguments.
    const std::vector<std::string> arguments = {
        files_->detector_table,
        files_->raw_detector,
        "30",
        "2",
        request.dose_rate,
        "0.1",
        "5",
        "3600",
        "0",
        "0",  // minimal exposure, maximal speed, allowed time
        "t",
        "x",
        "0.1",
        "none",
        "n",  // option, input type, minimal width, sector mode, coverage flag
        "3",
        "0",
        "0",
        request.requested_resolution,
        "0",
        "0",
        "4",  // I/sigma .. target redundancy
        request.given_width,
        request.given_exposure,
        "0.95",  // .. target completeness
        "none",
        "spare",
        folder_->path("phimax.mtv"),
        folder_->path("complit.mtv"),
        folder_->path("error.mtv"),
        folder_->path("wilson.mtv"),
        xml,
        files_->raw_image,
        files_->xfile};
    std::string command = CORVAN_BIN;
    // Each argument is wrapped in single quotes so the shell passes it as one word, even when it
    // is empty or holds spaces.
    for (const auto& a : arguments) command += " '" + a + "'";
    const std::string out = folder_->path("stdout"), err = folder_->path("stderr");
    // Output goes to files in the scratch folder, and each run replaces the previous run's files.
    command += " >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    ProgramRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = split_lines(file_contents(out));
    r.err = file_contents(err);
    return r;
  }

  static ScratchFolder* folder_;
  static exposure::ExposureFiles* files_;
};

// Null until SetUpTestSuite runs, and deleted in TearDownTestSuite.
ScratchFolder* CorvanEndToEnd::folder_ = nullptr;
exposure::ExposureFiles* CorvanEndToEnd::files_ = nullptr;

// ---- Reading the printed plan back ----

// The printed plan, from its first rule of 72 hyphens to the end of standard output.
struct PrintedPlan {
  // All vectors stay empty when standard output has no 72-hyphen rule.
  std::vector<std::string> lines;
  std::vector<std::string> time_rows, wedge_rows, prediction_rows;
};

// Index of the first line at or after `from` that starts with `prefix`, or npos.
std::size_t find_line(const std::vector<std::string>& lines, const std::string& prefix,
                      std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return std::string::npos;
}

// Collects lines from `first` until a line that starts with five hyphens or until the end,
// whichever comes first.
std::vector<std::string> rows_between(const std::vector<std::string>& lines, std::size_t first) {
  std::vector<std::string> rows;
  for (std::size_t i = first; i < lines.size() && lines[i].rfind("-----", 0) != 0; ++i)
    rows.push_back(lines[i]);
  return rows;
}

PrintedPlan printed_plan(const std::vector<std::string>& out) {
  PrintedPlan plan;
  // A rule longer than 72 hyphens also matches, because only the prefix is compared.
  const std::size_t start = find_line(out, std::string(72, '-'));
  if (start == std::string::npos) return plan;
  plan.lines.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
  const auto& l = plan.lines;
  const std::size_t time = find_line(l, "------------|------|----------|-------------|-------------|");
  // Time rows begin on the line after this separator, while wedge and prediction rows skip the
  // heading and one more line (start + 2).
  if (time != std::string::npos) plan.time_rows = rows_between(l, time + 1);
  const std::size_t wedges = find_line(l, " N|phi_strt|n.of.img|width|");
  if (wedges != std::string::npos) plan.wedge_rows = rows_between(l, wedges + 2);
  const std::size_t prediction = find_line(l, "Lower Upper  Intensity");
  if (prediction != std::string::npos) plan.prediction_rows = rows_between(l, prediction + 2);
  return plan;
}

// A field of a printed line by its columns (from 1).
float real_at(const std::string& line, int col, int w, int d) {
  // Columns count from 1, as in the printed layout. A missing number records a non-fatal failure
  // and yields NaN, so every later comparison with it fails as well.
  const auto v = common::read_F(line, col, w, d);
  EXPECT_TRUE(v.has_value()) << "no number in columns " << col << ".." << col + w - 1 << " of \"" << line
                             << "\"";
  return v ? static_cast<float>(*v) : std::nanf("");
}
int integer_at(const std::string& line, int col, int w) {
  const auto v = common::read_I(line, col, w);
  EXPECT_TRUE(v.has_value()) << "no integer in columns " << col << " of \"" << line << "\"";
  return v ? static_cast<int>(*v) : -1;
}
float value_after(const std::vector<std::string>& lines, const std::string& prefix, int w, int d) {
  const std::size_t i = find_line(lines, prefix);
  EXPECT_NE(i, std::string::npos) << prefix;
  if (i == std::string::npos) return std::nanf("");
  // The field begins in the column just after the prefix. For "Resol. =" (8 characters) that is
  // column 9.
  return real_at(lines[i], static_cast<int>(prefix.size()) + 1, w, d);
}

// ---- Reading the XML report back ----

struct XmlList {
  std::string name;
  std::vector<std::pair<std::string, std::string>> items;
  float real(const std::string& item) const {
    // The first item with the given name wins; later duplicates are ignored.
    for (const auto& [n, v] : items)
      if (n == item) {
        const auto x = common::parse_real(v);
        EXPECT_TRUE(x.has_value()) << item << " = " << v;
        return x ? static_cast<float>(*x) : std::nanf("");
      }
    ADD_FAILURE() << "no item " << item << " in list " << name;
    return std::nanf("");
  }
  std::string text(const std::string& item) const {
    for (const auto& [n, v] : items)
      if (n == item) return v;
    ADD_FAILURE() << "no item " << item << " in list " << name;
    return {};
  }
};

// The lists of one table in document order.
std::vector<XmlList> lists_of(const std::vector<XmlItem>& items, const std::string& table,
                              const std::string& list) {
  std::vector<XmlList> lists;
  std::string current_index;
  for (const auto& i : items) {
    if (i.table != table || i.list != list) {
      current_index.clear();
      continue;
    }
    if (lists.empty() || i.list_index != current_index) {
      lists.push_back({list, {}});
      current_index = i.list_index;
    }
    lists.back().items.emplace_back(i.name, i.value);
  }
  return lists;
}

// A value printed in two formats agrees within the coarser one's rounding.
void expect_same(float text, float xml, float half_unit, const std::string& what) {
  // Tolerance is the half unit plus a relative 1e-4 of the XML value. With xml = 1000 and
  // half_unit = 0.05, values up to 0.15 apart pass.
  EXPECT_NEAR(text, xml, half_unit + 1e-4f * std::fabs(xml)) << what;
}

// The shell's `command -v` exits 0 only when xmllint is on the PATH.
bool xmllint_present() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

// ---- The tests ----

TEST_F(CorvanEndToEnd, OptimisedPlanPrintsEveryBlockInOrderAndMakesPhysicalSense) {
  // A default Request passes "0" for dose rate, width, exposure and resolution, and "none" as the
  // XML path.
  const ProgramRun r = run(Request{}, "none");
  ASSERT_EQ(r.status, 0) << r.err;
  const PrintedPlan plan = printed_plan(r.out);
  ASSERT_FALSE(plan.lines.empty()) << "no printed plan";

  // The blocks in their order, and nothing after the last rule.
  const std::vector<std::string> headings = {"Relative n.of achievable unique reflections =",
                                             "scal=",
                                             "Limit of resolution = ",
                                             "with max.allowed total time = ",
                                             "          Table (Option: total time is minimal)",
                                             "Phi_start = ",
                                             "Overall Completeness = ",
                                             "Ratio I/Sigma = ",
                                             " Resolution |Compl.|Redundancy|DataCol_Time |Exposure_Time|",
                                             "               Plan of data collection  ",
                                             "Resol. =",
                                             " Overal Complet. = ",
                                             "Attenuation = ",
                                             "Total Exposure time        = ",
                                             "Total Data Collection time = ",
                                             " N|phi_strt|n.of.img|width| exposure|distans|overlap|",
                                             "                   Statistical prediction  ",
                                             " Resolution      Average",
                                             "Lower Upper  Intensity",
                                             "  All data "};
  // Each heading is searched only after the previous one, so order is enforced. Afterwards `at` is
  // one past "  All data ", and the next two checks require exactly one line after it: the
  // 90-hyphen rule.
  std::size_t at = 0;
  for (const auto& h : headings) {
    const std::size_t next = find_line(plan.lines, h, at);
    ASSERT_NE(next, std::string::npos) << "\"" << h << "\" missing or out of order";
    at = next + 1;
  }
  EXPECT_EQ(plan.lines.back(), std::string(90, '-'));
  EXPECT_EQ(at + 1, plan.lines.size());

  // Rotation range: a start within one turn, an end after it, at most a turn later.
  const std::size_t phi = find_line(plan.lines, "Phi_start = ");
  // "Phi_start = " is 12 characters, so the start is read from columns 13–17 and the end from
  // columns 33–37.
  const float phi_start = real_at(plan.lines[phi], 13, 5, 1);
  const float phi_end = real_at(plan.lines[phi], 33, 5, 1);
  EXPECT_GE(phi_start, 0.0f);
  EXPECT_LT(phi_start, 360.0f);
  EXPECT_GT(phi_end, phi_start);
  EXPECT_LE(phi_end - phi_start, 360.0f);
  // The program chose the range: it reaches the target completeness.
  EXPECT_GE(value_after(plan.lines, "Overall Completeness = ", 5, 1), 100.0f * kTargetCompleteness - 0.05f);

  // Candidate rows: resolution falls row by row, each row starting where the last ended, and
  // time grows with resolution.
  ASSERT_FALSE(plan.time_rows.empty());
  float previous_high = 0.0f, previous_time = 0.0f;
  for (const auto& row : plan.time_rows) {
    // Lower bound in columns 1–5 and upper bound in columns 7–11. Each row's lower bound must
    // equal the previous row's upper bound exactly as printed.
    const float low = real_at(row, 1, 5, 2), high = real_at(row, 7, 5, 2);
    EXPECT_GT(low, high) << row;
    if (previous_high > 0.0f) {
      EXPECT_EQ(low, previous_high) << row;
    }
    previous_high = high;
    // Hours in columns 32–35 and minutes in 37–41, converted to seconds. For example, 1 and 30.50
    // give 3600 + 1830 = 5430 s. A drop of up to 1 s is allowed.
    const float time = static_cast<float>(integer_at(row, 32, 4)) * 3600.0f + real_at(row, 37, 5, 2) * 60.0f;
    EXPECT_GE(time, previous_time - 1.0f) << row;
    previous_time = time;
  }

  // The plan: within the allowed time, wedges that follow each other and cover the range.
  const float total_time = value_after(plan.lines, "Total Data Collection time = ", 8, 1);
  const float total_exposure = value_after(plan.lines, "Total Exposure time        = ", 8, 1);
  EXPECT_GT(total_exposure, 0.0f);
  EXPECT_LE(total_exposure, total_time);
  EXPECT_LE(total_time, kAllowedTime);
  const float attenuation = value_after(plan.lines, "Attenuation = ", 6, 4);
  EXPECT_GT(attenuation, 0.0f);
  EXPECT_LE(attenuation, 1.0f);
  ASSERT_FALSE(plan.wedge_rows.empty());
  float next_start = real_at(plan.wedge_rows.front(), 5, 6, 2);
  // The 0.05 slack covers the one-decimal rounding of the Phi_start line.
  EXPECT_NEAR(next_start, phi_start, 0.05f);
  float exposure_sum = 0.0f;
  for (std::size_t w = 0; w < plan.wedge_rows.size(); ++w) {
    const std::string& row = plan.wedge_rows[w];
    EXPECT_EQ(integer_at(row, 1, 2), static_cast<int>(w + 1)) << row;
    EXPECT_NEAR(real_at(row, 5, 6, 2), next_start, 0.02f) << row;
    const int images = integer_at(row, 14, 4);
    const float width = real_at(row, 22, 4, 2), exposure = real_at(row, 28, 9, 2);
    EXPECT_GE(images, 1) << row;
    EXPECT_GT(width, 0.0f) << row;
    EXPECT_LE(width, 3.0f) << row;
    EXPECT_GT(exposure, 0.0f) << row;
    EXPECT_GT(real_at(row, 38, 6, 1), 0.0f) << row;  // distance
    // Index 48 is column 49; the rest of the row must be exactly "No " or "Yes".
    const std::string overlap = row.substr(48);
    EXPECT_TRUE(overlap == "No " || overlap == "Yes") << row;
    // Each wedge advances the expected start by images × width. For example, 10 images of 0.5
    // degrees move it by 5.
    next_start += static_cast<float>(images) * width;
    exposure_sum += static_cast<float>(images) * exposure;
  }
  EXPECT_GE(next_start, phi_end - 0.05f);
  // The 5-degree slack leaves room for the last wedge to run past the end.
  EXPECT_LE(next_start, phi_end + 5.0f);  // at most one image of the last sector beyond the end
  // The summed exposures may differ from the printed total by 1% plus 1 s.
  EXPECT_NEAR(exposure_sum, total_exposure, 0.01f * total_exposure + 1.0f);

  // Prediction: one row per pair of shells up to the chosen one, then all data; the chosen
  // shell's I/sigma is near the target and the data as a whole above it.
  ASSERT_GE(plan.prediction_rows.size(), 2u);
  EXPECT_EQ(plan.prediction_rows.back().rfind("  All data ", 0), 0u);
  const std::string& last_shells = plan.prediction_rows[plan.prediction_rows.size() - 2];
  // The second-to-last row holds the last shell; its upper bound, in columns 7–11, must match the
  // plan's printed resolution.
  EXPECT_NEAR(real_at(last_shells, 7, 5, 2), value_after(plan.lines, "Resol. =", 5, 2), 0.005f);
  // 0.7 × 3 = 2.1, so the last shell may fall somewhat short of the target while the whole data
  // set must exceed it.
  EXPECT_GT(real_at(last_shells, 33, 5, 1), 0.7f * kTargetIsigma) << last_shells;
  EXPECT_GT(real_at(plan.prediction_rows.back(), 33, 5, 1), kTargetIsigma);
}

TEST_F(CorvanEndToEnd, XmlReportIsWellFormedAndSaysWhatTheTextSays) {
  const std::string xml_path = folder_->path("plan.xml");
  const ProgramRun r = run(Request{}, xml_path);
  ASSERT_EQ(r.status, 0) << r.err;
  const PrintedPlan plan = printed_plan(r.out);
  ASSERT_FALSE(plan.lines.empty());

  // The test's own parser returns well-formedness, the root element name and a flat list of items
  // with their table, list, list index, name and value.
  const auto check = report_test::check_xml(file_contents(xml_path));
  ASSERT_TRUE(check.well_formed) << check.error;
  EXPECT_EQ(check.root, "dna_tables");
  // The external validation runs only where xmllint exists, so the test also passes on machines
  // without it.
  if (xmllint_present()) {
    EXPECT_EQ(std::system(("xmllint --noout '" + xml_path + "'").c_str()), 0);
  } else {
    std::cerr << "xmllint not installed: the document was checked by the test's own parser only\n";
  }

  const auto& items = check.items;
  // at(0) throws when the table has no such list, which fails the test.
  const XmlList conditions = lists_of(items, "dc_optimal_time", "conditions").at(0);
  EXPECT_EQ(conditions.text("option"), "minimal_time");
  const std::size_t phi = find_line(plan.lines, "Phi_start = ");
  // A zero half unit leaves only the relative 1e-4 slack, because text and XML are expected to
  // carry the same rounded value.
  expect_same(real_at(plan.lines[phi], 13, 5, 1), conditions.real("phi_start"), 0.0f, "phi_start");
  expect_same(real_at(plan.lines[phi], 33, 5, 1), conditions.real("phi_end"), 0.0f, "phi_end");
  expect_same(value_after(plan.lines, "Overall Completeness = ", 5, 1), conditions.real("completeness"), 0.0f,
              "completeness");

  // One candidate list per row of the time table, with the same resolutions and times.
  const auto candidates = lists_of(items, "dc_optimal_time", "compl_time_vs_resolution");
  // Lists and rows are matched by position, so both must come in the same order.
  ASSERT_EQ(candidates.size(), plan.time_rows.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& row = plan.time_rows[i];
    expect_same(real_at(row, 1, 5, 2), candidates[i].real("resolution_min"), 0.0f, row);
    expect_same(real_at(row, 7, 5, 2), candidates[i].real("resolution_max"), 0.0f, row);
    expect_same(real_at(row, 14, 6, 1), candidates[i].real("completeness"), 0.0f, row);
    expect_same(real_at(row, 23, 5, 2), candidates[i].real("redundancy"), 0.05f, row);
    const float time = static_cast<float>(integer_at(row, 32, 4)) * 3600.0f + real_at(row, 37, 5, 2) * 60.0f;
    expect_same(time, candidates[i].real("dc_time"), 0.3f, row);
    // The text shows the exposure at the attenuated beam, the XML the full-beam exposure.
    const float exposure =
        static_cast<float>(integer_at(row, 46, 4)) * 3600.0f + real_at(row, 51, 5, 2) * 60.0f;
    EXPECT_GE(exposure, candidates[i].real("ex_time") - 0.3f) << row;
  }

  const XmlList summary = lists_of(items, "data_collection_strategy", "summary").at(0);
  expect_same(value_after(plan.lines, "Resol. =", 5, 2), summary.real("resolution"), 0.0f, "resolution");
  expect_same(value_after(plan.lines, " Overal Complet. = ", 5, 1), summary.real("completeness"), 0.0f,
              "plan completeness");
  expect_same(value_after(plan.lines, "Attenuation = ", 6, 4), summary.real("attenuation"), 0.0f,
              "attenuation");
  expect_same(value_after(plan.lines, "Total Exposure time        = ", 8, 1),
              summary.real("total_exposure_time"), 0.05f, "total exposure");
  expect_same(value_after(plan.lines, "Total Data Collection time = ", 8, 1),
              summary.real("total_data_collection_time"), 0.05f, "total time");

  const auto runs = lists_of(items, "data_collection_strategy", "collection_run");
  ASSERT_EQ(runs.size(), plan.wedge_rows.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string& row = plan.wedge_rows[i];
    expect_same(real_at(row, 5, 6, 2), runs[i].real("phi_start"), 0.0f, row);
    // The XML count is read as a real and cast, so a value such as "12" compares as the integer
    // 12.
    EXPECT_EQ(integer_at(row, 14, 4), static_cast<int>(runs[i].real("number_of_images"))) << row;
    expect_same(real_at(row, 22, 4, 2), runs[i].real("phi_width"), 0.0f, row);
    expect_same(real_at(row, 28, 9, 2), runs[i].real("exposure_time"), 0.005f, row);
    expect_same(real_at(row, 38, 6, 1), runs[i].real("distance"), 0.05f, row);
    // The text pads "No" with a trailing space to fill three columns; the XML value has no
    // padding, while "Yes" is compared as printed.
    EXPECT_EQ(row.substr(48, 3) == "No " ? "No" : row.substr(48, 3), runs[i].text("overlaps")) << row;
  }

  const auto bins = lists_of(items, "statistical_prediction", "resolution_bin");
  ASSERT_EQ(bins.size(), plan.prediction_rows.size());
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const std::string& row = plan.prediction_rows[i];
    // The last bin is the all-data row, whose bounds are printed differently; its bounds are
    // checked after the loop.
    if (i + 1 < bins.size()) {
      expect_same(real_at(row, 1, 5, 2), bins[i].real("min_resolution"), 0.0f, row);
      expect_same(real_at(row, 7, 5, 2), bins[i].real("max_resolution"), 0.0f, row);
    }
    expect_same(real_at(row, 14, 9, 1), bins[i].real("average_intensity"), 0.05f, row);
    expect_same(real_at(row, 24, 7, 1), bins[i].real("average_error"), 0.05f, row);
    expect_same(real_at(row, 33, 5, 1), bins[i].real("average_i_over_sigma"), 0.0f, row);
    expect_same(real_at(row, 40, 5, 1), bins[i].real("R_factor"), 0.0f, row);
    const char* thresholds[] = {"fract_i_sigma_lt_1", "fract_i_sigma_lt_2",  "fract_i_sigma_lt_3",
                                "fract_i_sigma_lt_5", "fract_i_sigma_lt_10", "fract_i_sigma_lt_20"};
    // Six fraction columns, each 6 wide, start at columns 48, 54, 60, 66, 72 and 78.
    for (int x = 0; x < 6; ++x)
      expect_same(real_at(row, 48 + 6 * x, 5, 1), bins[i].real(thresholds[x]), 0.0f, row);
    expect_same(real_at(row, 84, 6, 2), bins[i].real("fract_overload"), 0.05f, row);
  }
  // The all-data bin spans the shells from the first one's inner bound to the chosen resolution.
  expect_same(real_at(plan.prediction_rows.front(), 1, 5, 2), bins.back().real("min_resolution"), 0.0f,
              "all data");
  expect_same(value_after(plan.lines, "Resol. =", 5, 2), bins.back().real("max_resolution"), 0.0f,
              "all data");
}

TEST_F(CorvanEndToEnd, UsersPlanIsPrintedWithTheGivenWidthAndExposure) {
  // A given width and exposure make the printed plan the user's own rather than an optimised one.
  Request users;
  users.given_width = "0.5";
  users.given_exposure = "2";
  users.requested_resolution = "2.5";
  const ProgramRun r = run(users, "none");
  ASSERT_EQ(r.status, 0) << r.err;
  const PrintedPlan plan = printed_plan(r.out);
  ASSERT_FALSE(plan.wedge_rows.empty());
  // The user's own plan is taken as given, at full beam.
  EXPECT_EQ(value_after(plan.lines, "Attenuation = ", 6, 4), 1.0f);
  for (const auto& row : plan.wedge_rows) {
    EXPECT_EQ(real_at(row, 22, 4, 2), 0.5f) << row;
    EXPECT_EQ(real_at(row, 28, 9, 2), 2.0f) << row;
  }
  // Planned to the shell that reaches 2.5 A; the prediction ends there.
  const float resolution = value_after(plan.lines, "Resol. =", 5, 2);
  // The chosen shell reaches 2.5 Å but stops before 2.7 Å.
  EXPECT_GE(resolution, 2.5f);
  EXPECT_LT(resolution, 2.7f);
  ASSERT_GE(plan.prediction_rows.size(), 2u);
  // The upper bound of the last shell row must equal the printed resolution exactly.
  EXPECT_EQ(real_at(plan.prediction_rows[plan.prediction_rows.size() - 2], 7, 5, 2), resolution);
}

TEST_F(CorvanEndToEnd, BeamIntensityTurnsTheExposureColumnIntoDoses) {
  Request dosed;
  // A non-zero dose rate makes the wedge table's fifth column print doses instead of exposure
  // times.
  dosed.dose_rate = "90";  // per test exposure of 30 s: 3 per second
  const ProgramRun r = run(dosed, "none");
  ASSERT_EQ(r.status, 0) << r.err;
  const PrintedPlan plan = printed_plan(r.out);
  // Only the heading word changes from "exposure" to "dose"; the column positions stay the same,
  // so the rows are read as before.
  EXPECT_NE(find_line(plan.lines, " N|phi_strt|n.of.img|width|   dose  |distans|overlap|"),
            std::string::npos);
  ASSERT_FALSE(plan.wedge_rows.empty());
  for (const auto& row : plan.wedge_rows) EXPECT_GT(real_at(row, 28, 9, 2), 0.0f) << row;
}

}  // namespace
