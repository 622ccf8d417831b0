// The JSONFILE results of whole runs on generated x-files, read back against the printed text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/meridant/run_helpers.hpp"
#include "tests/meridant/xfile_fixture.hpp"

namespace {

using Json = nlohmann::json;
using meridant_test::quick_crystal;
using meridant_test::RunResult;
using meridant_test::ScratchDir;

constexpr const char* kClassNames[] = {"0", "1", "2", "3", "4", "5-6", "7-8", "9-12", "13-19", ">19"};

Json read_json(const std::string& name) {
  std::ifstream in(name);
  return Json::parse(in);  // throws, failing the test, on a file that is not whole JSON
}

// The numbers of a printed line, its words read as numbers.
std::vector<double> numbers_of(const std::string& line) {
  std::istringstream words(line);
  std::vector<double> values;
  for (double v; words >> v;) values.push_back(v);
  return values;
}

// The value after the colon of a printed "  Name : value" line.
double value_after_colon(const std::string& line) { return std::stod(line.substr(line.find(':') + 1)); }

// Position of the first line at or after from that starts with text, or -1.
int find_starting(const RunResult& r, const std::string& text, int from) {
  for (int i = from; i < static_cast<int>(r.lines.size()); ++i)
    if (r.lines[static_cast<size_t>(i)].rfind(text, 0) == 0) return i;
  return -1;
}

// The printed table whose title line is at title: its shell rows and the All row against the
// JSON table.
void expect_table_as_printed(const RunResult& r, int title, const Json& table) {
  const int header =
      r.find("  limit limit     0     1     2     3     4   5-6   7-8  9-12 13-19   >19 completeness", title);
  ASSERT_GT(header, title);
  const Json& bins = table.at("bins");
  int row = header + 2;
  for (const Json& bin : bins) {
    const std::vector<double> printed = numbers_of(r.lines.at(static_cast<size_t>(row++)));
    ASSERT_EQ(printed.size(), 13u) << r.lines.at(static_cast<size_t>(row - 1));
    EXPECT_EQ(bin.at("resolution_low_A").get<double>(), printed[0]);
    EXPECT_EQ(bin.at("resolution_high_A").get<double>(), printed[1]);
    for (size_t c = 0; c < 10; ++c)
      EXPECT_EQ(bin.at("reflections_by_observations").at(kClassNames[c]).get<double>(), printed[2 + c]);
    EXPECT_EQ(bin.at("completeness_percent").get<double>(), printed[12]);
  }
  const std::string all_line = r.lines.at(static_cast<size_t>(row));
  ASSERT_EQ(all_line.rfind(" All hkl", 0), 0u) << all_line;
  const std::vector<double> all = numbers_of(all_line.substr(8));
  ASSERT_EQ(all.size(), 11u);
  for (size_t c = 0; c < 10; ++c)
    EXPECT_EQ(table.at("all").at("reflections_by_observations").at(kClassNames[c]).get<double>(), all[c]);
  EXPECT_EQ(table.at("all").at("completeness_percent").get<double>(), all[10]);
}

// The local minima listed from the line after from, and the shortest range after them.
void expect_search_as_printed(const RunResult& r, int from, const Json& search, const char* range_name) {
  int line = from + 1;
  if (r.lines.at(static_cast<size_t>(line)).find("(excl. skipped part)") != std::string::npos) ++line;
  for (const Json& minimum : search.at("local_minima")) {
    const std::vector<double> printed = numbers_of(r.lines.at(static_cast<size_t>(line++)));
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(minimum.at("start_deg").get<double>(), printed[0]);
    EXPECT_EQ(minimum.at("range_deg").get<double>(), printed[1]);
  }
  ASSERT_EQ(r.lines.at(static_cast<size_t>(line)), "Shortest oscillation range possible:");
  const Json& shortest = search.at("shortest");
  EXPECT_EQ(shortest.at("start_deg").get<double>(),
            value_after_colon(r.lines.at(static_cast<size_t>(line + 1))));
  EXPECT_EQ(shortest.at(range_name).get<double>(),
            value_after_colon(r.lines.at(static_cast<size_t>(line + 2))));
  const bool leapfrog = shortest.contains("skipped_range_deg");
  if (leapfrog) {
    EXPECT_EQ(shortest.at("skipped_range_deg").get<double>(),
              value_after_colon(r.lines.at(static_cast<size_t>(line + 3))));
  }
  EXPECT_EQ(shortest.at("end_deg").get<double>(),
            value_after_colon(r.lines.at(static_cast<size_t>(line + (leapfrog ? 4 : 3)))));
  const int title = find_starting(r, "Table of redundancy and completeness for a", line);
  ASSERT_GT(title, line);
  expect_table_as_printed(r, title, search.at("table"));
}

// The run with JSONFILE prints what the run without it prints, apart from the echoed command,
// and its file holds the printed tables and search results, value for value.
TEST(MeridantJsonResults, TheFileHoldsThePrintedValues) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  const std::string keywords = "XFILE " + x + "\nSPACE GROUP 19\nCOMPLETENESS 90 60\nLEAPFROG 10 20 50\n";
  const RunResult plain = meridant_test::run_meridant_on(keywords);
  ASSERT_FALSE(std::filesystem::exists("results.json"));
  const RunResult r = meridant_test::run_meridant_on(keywords + "JSONFILE results.json\n");
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> without_echo = r.lines;
  std::erase(without_echo, "JSONFILE results.json");
  EXPECT_EQ(without_echo, plain.lines);

  const Json doc = read_json("results.json");
  EXPECT_EQ(doc.at("program"), "meridant");
  EXPECT_TRUE(doc.at("finished").get<bool>());
  ASSERT_EQ(doc.at("passes").size(), 1u);
  const Json& pass = doc.at("passes").at(0);
  EXPECT_EQ(pass.at("pass"), 1);

  const int full = r.find("Table of redundancy and completeness for a 360 degree sweep.");
  ASSERT_GT(full, 0);
  expect_table_as_printed(r, full, pass.at("full_turn"));
  const Json& turn = pass.at("full_turn");
  EXPECT_EQ(turn.at("unique_reflections").get<int>(),
            turn.at("observable").get<int>() + turn.at("missing").get<int>());

  const Json& searches = pass.at("completeness_searches");
  ASSERT_EQ(searches.size(), 2u);
  int at = 0;
  for (const Json& search : searches) {
    EXPECT_EQ(search.at("outcome"), "searched");
    at = r.find("Starting spindle angle       Total oscillation range", at + 1);
    ASSERT_GT(at, 0);
    expect_search_as_printed(r, at, search, "range_deg");
  }
  EXPECT_EQ(searches.at(0).at("target_percent").get<double>(), 90.0);
  EXPECT_EQ(searches.at(1).at("target_percent").get<double>(), 60.0);
  // A lower target never needs more rotation.
  EXPECT_LE(searches.at(1).at("shortest").at("range_deg").get<double>(),
            searches.at(0).at("shortest").at("range_deg").get<double>());

  const Json& leapfrogs = pass.at("leapfrog_searches");
  ASSERT_EQ(leapfrogs.size(), 1u);
  const Json& leapfrog = leapfrogs.at(0);
  EXPECT_EQ(leapfrog.at("sweep_deg").get<double>(), 10.0);
  EXPECT_EQ(leapfrog.at("skip_deg").get<double>(), 20.0);
  ASSERT_EQ(leapfrog.at("outcome"), "searched");
  at = r.find("Starting spindle angle       Total oscillation range", at + 1);
  ASSERT_GT(at, 0);
  expect_search_as_printed(r, at, leapfrog, "collected_range_deg");
}

// A run that a stop ends leaves whole JSON of the searches before the stop, marked unfinished:
// here the 30 % target is met by the first sweep already measured, which stops the run.
TEST(MeridantJsonResults, AStoppedRunLeavesTheSearchesBeforeTheStop) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  meridant_test::run_meridant_on("XFILE " + x +
                                 "\nSPACE GROUP 19\nCOMPLETENESS 50\nSIMUL COMPL 40 sim.sca\n");
  ASSERT_TRUE(std::filesystem::exists("sim.sca"));
  const RunResult r = meridant_test::run_meridant_on(
      "XFILE " + x +
      "\nSPACE GROUP 19\nCOMPLETENESS 90 30 20\nALREADY MEASURED sim.sca\nJSONFILE stop.json\n");
  ASSERT_GT(r.find("Any starting spindle can be chosen. "), 0);
  EXPECT_EQ(r.last(), meridant_test::kEndBanner);
  const Json doc = read_json("stop.json");
  EXPECT_FALSE(doc.at("finished").get<bool>());
  const Json& searches = doc.at("passes").at(0).at("completeness_searches");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches.at(0).at("outcome"), "searched");
  EXPECT_FALSE(searches.at(0).at("shortest").is_null());
  EXPECT_EQ(searches.at(1).at("outcome"), "already_measured");
  EXPECT_TRUE(searches.at(1).at("shortest").is_null());

  // A stop while the ALREADY MEASURED file is read, after the full-turn table: the table, no search.
  const RunResult unopened = meridant_test::run_meridant_on(
      "XFILE " + x + "\nSPACE GROUP 19\nALREADY MEASURED none.sca\nJSONFILE early.json\n");
  ASSERT_TRUE(unopened.has("ERROR: The scalepack file none.sca can not be opened."));
  const Json early = read_json("early.json");
  EXPECT_FALSE(early.at("finished").get<bool>());
  EXPECT_FALSE(early.at("passes").at(0).at("full_turn").is_null());
  EXPECT_TRUE(early.at("passes").at(0).at("completeness_searches").empty());
}

// The kappa and phi of a printed "        kappa ... phi ... [or kappa ... phi ...]" line.
std::vector<double> kappa_numbers(const std::string& line) {
  std::istringstream words(line);
  std::vector<double> values;
  for (std::string w; words >> w;) {
    try {
      size_t used = 0;
      const double v = std::stod(w, &used);
      if (used == w.size()) values.push_back(v);
    } catch (const std::exception&) {
    }
  }
  return values;
}

// The ALIGN overviews with KAPPA: every direction's line, its range (999.00 printed for a target
// not reached) and its kappa settings, per target and per LEAPFROG command, as printed.
TEST(MeridantJsonResults, TheAlignOverviewsHoldThePrintedLines) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  const RunResult r =
      meridant_test::run_meridant_on("XFILE " + x +
                                     "\nSPACE GROUP P212121\nCOMPLETENESS 95\nLEAPFROG 10 20 90\n"
                                     "ALIGN UVW\nUVW 0 0 1\nUVW 1 0 0\nUVW 0 1 1\nKAPPA 50\n"
                                     "JSONFILE align.json\n");
  ASSERT_EQ(r.status, 0);
  const Json doc = read_json("align.json");
  ASSERT_TRUE(doc.at("finished").get<bool>());
  const Json& align = doc.at("align");
  EXPECT_EQ(align.at("kappa_alpha_deg").get<double>(), 50.0);
  std::vector<const Json*> overviews;
  for (const Json& o : align.at("completeness")) overviews.push_back(&o);
  for (const Json& o : align.at("leapfrog")) overviews.push_back(&o);
  ASSERT_EQ(overviews.size(), 2u);
  int at = 0;
  for (const Json* overview : overviews) {
    at = r.find("ALIGN: Overview of shortest total oscillation range as a function of", at + 1);
    ASSERT_GT(at, 0);
    int line = at + 2;
    const Json& directions = overview->at("directions");
    ASSERT_EQ(directions.size(), 3u);
    for (const Json& d : directions) {
      const std::vector<double> printed = numbers_of(r.lines.at(static_cast<size_t>(line++)));
      ASSERT_EQ(printed.size(), 7u);
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(d.at("uvw").at(k).get<double>(), printed[k]);
        EXPECT_EQ(d.at("unit_vector").at(k).get<double>(), printed[3 + k]);
      }
      if (d.at("reached").get<bool>())
        EXPECT_EQ(d.at("shortest_range_deg").get<double>(), printed[6]);
      else
        EXPECT_EQ(printed[6], 999.0);
      const std::vector<double> kappa = kappa_numbers(r.lines.at(static_cast<size_t>(line++)));
      const Json& settings = d.at("kappa_settings");
      ASSERT_EQ(kappa.size(), 2 * settings.size());
      for (size_t k = 0; k < settings.size(); ++k) {
        EXPECT_EQ(settings.at(k).at("kappa_deg").get<double>(), kappa[2 * k]);
        EXPECT_EQ(settings.at(k).at("phi_deg").get<double>(), kappa[2 * k + 1]);
      }
    }
  }
  // The passes are there as without ALIGN: the ALIGN step's own searches are not.
  ASSERT_EQ(doc.at("passes").size(), 1u);
  EXPECT_EQ(doc.at("passes").at(0).at("completeness_searches").size(), 1u);
  EXPECT_EQ(doc.at("passes").at(0).at("leapfrog_searches").size(), 1u);
}

// JSONFILE without a name warns, is not echoed and writes no file; the run is the run without it.
TEST(MeridantJsonResults, AMissingNameIsRefusedWithAWarning) {
  ScratchDir dir;
  const std::string x = dir.write("a.x", meridant_test::xfile_text(quick_crystal()));
  const std::string keywords = "XFILE " + x + "\nSPACE GROUP 19\nCOMPLETENESS 60\n";
  const RunResult plain = meridant_test::run_meridant_on(keywords);
  const RunResult r = meridant_test::run_meridant_on(keywords + "JSONFILE\n");
  const int warning = r.find("WARNING: name of the output JSON file is not specified.");
  ASSERT_GT(warning, 0);
  EXPECT_EQ(r.count_containing("JSONFILE"), 0);
  std::vector<std::string> without_warning = r.lines;
  without_warning.erase(without_warning.begin() + warning);
  EXPECT_EQ(without_warning, plain.lines);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().extension(), ".json") << entry.path();
}

}  // namespace
