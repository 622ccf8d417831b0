// EXPT: a DIALS experiment list in place of the x-file, the same crystal planned alike, and the
// lists the planner cannot take refused naming the file.
#include "meridant/input/experiment_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/meridant/run_helpers.hpp"
#include "tests/meridant/xfile_fixture.hpp"

namespace {

using meridant_test::DMatrix;
using meridant_test::GeneratedXFile;
using meridant_test::ScratchDir;
using meridant_test::shortest_ranges;
using nlohmann::json;

const std::string kRealData = REAL_DATA_DIR;

// DIALS' usual laboratory frame (beam towards the source along +z, spindle along +x) against
// the planners' (y the spindle, z the beam as it travels, x = y cross z): the planners' x is
// DIALS' y, its y DIALS' x, its z DIALS' -z. The map is its own inverse.
std::array<double, 3> dials_vector(const std::array<double, 3>& planner) {
  return {planner[1], planner[0], -planner[2]};
}

DMatrix inverse(const DMatrix& m) {
  DMatrix inv{};
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      inv[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
    }
  return inv;
}

json vector3(const std::array<double, 3>& v) { return json::array({v[0], v[1], v[2]}); }

// One experiment of the x-file's crystal as DIALS writes it: the real axes are the rows of the
// inverse of the x-file's matrix (whose columns are a*, b*, c*); a square panel of `panel_mm`
// faces the beam at the x-file's distance with the beam at its centre.
json experiment_models(const GeneratedXFile& x, double panel_mm, double pixel_mm) {
  const DMatrix real = inverse(meridant_test::orientation_matrix(x));
  const double half = 0.5 * panel_mm;
  const int pixels = static_cast<int>(std::lround(panel_mm / pixel_mm));
  json panel{{"name", "Panel"},
             {"fast_axis", vector3(dials_vector({0.0, 1.0, 0.0}))},
             {"slow_axis", vector3(dials_vector({1.0, 0.0, 0.0}))},
             {"origin", vector3(dials_vector({-half, -half, x.distance}))},
             {"image_size", json::array({pixels, pixels})},
             {"pixel_size", json::array({pixel_mm, pixel_mm})},
             {"trusted_range", json::array({-1.0, 65535.0})}};
  return {{"beam",
           {{"direction", vector3({0.0, 0.0, 1.0})},
            {"wavelength", x.wavelength},
            {"polarization_normal", vector3({0.0, 1.0, 0.0})},
            {"polarization_fraction", 0.999}}},
          {"detector", {{"panels", json::array({panel})}}},
          {"goniometer", {{"rotation_axis", vector3({1.0, 0.0, 0.0})}}},
          {"scan",
           {{"image_range", json::array({1, 1})},
            {"oscillation", json::array({x.osc_start, x.osc_end - x.osc_start})},
            {"exposure_time", json::array({1.0})}}},
          {"crystal",
           {{"__id__", "crystal"},
            {"real_space_a", vector3(dials_vector(real[0]))},
            {"real_space_b", vector3(dials_vector(real[1]))},
            {"real_space_c", vector3(dials_vector(real[2]))},
            {"space_group_hall_symbol", " P 2ac 2ab"}}}};
}

// An experiment list of `count` experiments of the same models.
std::string experiment_list(const GeneratedXFile& x, double panel_mm, double pixel_mm, int count = 1) {
  const json models = experiment_models(x, panel_mm, pixel_mm);
  json list{{"__id__", "ExperimentList"}, {"experiment", json::array()}};
  for (const char* kind : {"beam", "detector", "goniometer", "scan", "crystal"})
    list[kind] = json::array({models[kind]});
  for (int i = 0; i < count; ++i)
    list["experiment"].push_back({{"__id__", "Experiment"},
                                  {"beam", 0},
                                  {"detector", 0},
                                  {"goniometer", 0},
                                  {"scan", 0},
                                  {"crystal", 0}});
  return list.dump(2);
}

constexpr const char* kSearch = "SPACE GROUP P212121\nRESOLUTION 30 3.5\nCOMPLETENESS 95 90 80\n";

// The x-file's crystal with EXPT gives the shortest ranges XFILE gives, within a degree: with
// the same FORMAT, and with the panel standing for a detector of the same size (the ADSC Q4's
// 188 mm square with the beam at its centre).
TEST(MeridantExperimentList, SameCrystalSameShortestRangesAsItsXFile) {
  struct Case {
    const char* name;
    std::string xfile_format;  // the detector of the XFILE run
    std::string expt_format;   // "" : the panel
    double beam_mm, panel_mm;
    const char* detector_echo;
  };
  const Case cases[] = {
      {"both DIP2000", "FORMAT DIP2000\n", "FORMAT DIP2000\n", 100.0, 200.0,
       "detector: the FORMAT command's, not the experiment's panel"},
      {"the panel as an ADSC Q4", "FORMAT ADSCQ4\n", "", 94.0, 188.0,
       "detector: the experiment's panel,   188.0 x   188.0 mm (no FORMAT given)"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    GeneratedXFile crystal = meridant_test::quick_crystal();
    crystal.beam = {c.beam_mm, c.beam_mm};
    const std::string x = dir.write("a.x", meridant_test::xfile_text(crystal));
    const std::string expt = dir.write("a.expt", experiment_list(crystal, c.panel_mm, 0.2));
    const auto from_xfile = meridant_test::run_meridant_on("XFILE " + x + "\n" + c.xfile_format + kSearch);
    const auto from_expt = meridant_test::run_meridant_on("EXPT " + expt + "\n" + c.expt_format + kSearch);
    EXPECT_TRUE(from_expt.has(c.detector_echo)) << c.name << "\n" << from_expt.text;
    EXPECT_TRUE(from_expt.has("End of list of parameters extracted from the DIALS experiment list."));
    const std::vector<double> want = shortest_ranges(from_xfile), got = shortest_ranges(from_expt);
    ASSERT_EQ(want.size(), 3u) << c.name << "\n" << from_xfile.text;
    ASSERT_EQ(got.size(), want.size()) << c.name << "\n" << from_expt.text;
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(got[i], want[i], 1.0) << c.name << " target " << i;
  }
}

// The geometry read back: cell, wavelength, distance and the beam in the x-file's sense.
TEST(MeridantExperimentList, EchoesTheExperimentsGeometry) {
  ScratchDir dir;
  GeneratedXFile crystal = meridant_test::quick_crystal();
  const std::string expt = dir.write("a.expt", experiment_list(crystal, 200.0, 0.2));
  const auto r = meridant_test::run_meridant_on("EXPT " + expt + "\n" + kSearch);
  EXPECT_TRUE(r.has("unit cell   60.000   70.000   80.000   90.000   90.000   90.000")) << r.text;
  EXPECT_TRUE(r.has("wavelength 1.00000"));
  EXPECT_TRUE(r.has("distance  100.00"));
  EXPECT_TRUE(r.has("x beam  100.000 y beam  100.000"));
  EXPECT_TRUE(r.has("oscillation start    0.00 end    1.00"));
}

// Lists the planner cannot take: one line naming the file, and nothing searched.
TEST(MeridantExperimentList, RefusesWhatThePlannerCannotModel) {
  ScratchDir dir;
  const GeneratedXFile crystal = meridant_test::quick_crystal();
  const std::string two = dir.write("two.expt", experiment_list(crystal, 200.0, 0.2, 2));
  json turned = json::parse(experiment_list(crystal, 200.0, 0.2));
  // A 20 degree two-theta arm: the panel turned about the spindle (DIALS' x).
  const double t = 20.0 * 3.14159265358979323846 / 180.0;
  turned["detector"][0]["panels"][0]["slow_axis"] = vector3({0.0, -std::cos(t), -std::sin(t)});
  const std::string arm = dir.write("arm.expt", turned.dump());
  struct Case {
    const char* name;
    std::string keywords;
    std::string says;
  };
  const Case cases[] = {
      {"several experiments", "EXPT " + two + "\n", "ERROR: DIALS experiment list " + two},
      {"a two-theta arm", "EXPT " + arm + "\n", "degrees away from facing the beam"},
      {"no file", "EXPT " + dir.path().string() + "/none.expt\n",
       "ERROR: DIALS experiment list " + dir.path().string() + "/none.expt"},
  };
  for (const Case& c : cases) {
    const auto r = meridant_test::run_meridant_on(c.keywords + kSearch);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.count_containing(c.says), 1) << c.name << "\n" << r.text;
    EXPECT_TRUE(r.has("PROGRAM STOPS.")) << c.name;
    EXPECT_EQ(r.count_containing("Shortest oscillation range possible:"), 0) << c.name;
  }
  // One experiment of several, chosen.
  const auto chosen = meridant_test::run_meridant_on("EXPT " + two + ":1\n" + kSearch);
  EXPECT_TRUE(chosen.has("DIALS experiment 1 of " + two)) << chosen.text;
  EXPECT_EQ(chosen.count_containing("Shortest oscillation range possible:"), 3);
}

// DIALS' own files: the centroid data's indexed experiment runs from its panel; the l-cysteine
// experiment's panel on a 30 degree two-theta arm is refused, naming the file and the angle.
// The centroid panel, 2527 x 2463 pixels of 0.172 mm (434.6 x 423.6 mm), has its fast axis
// turned 1.70 degrees in its plane from the spindle (fast axis x component 0.99956): the
// rectangle round it across and along the spindle is 434.6 cos t + 423.6 sin t = 447.0 by
// 423.6 cos t + 434.6 sin t = 436.3 mm.
TEST(MeridantExperimentListReal, CentroidRunsAndLCysteineIsRefused) {
  const std::string centroid = kRealData + "/dials-centroid/indexed.expt";
  const std::string lcyst = kRealData + "/dials-lcyst/11_integrated.expt";
  if (!std::filesystem::exists(centroid) || !std::filesystem::exists(lcyst))
    GTEST_SKIP() << "real data folder absent: " << kRealData;
  ScratchDir dir;
  const auto r = meridant_test::run_meridant_on("EXPT " + centroid + "\nSPACE GROUP 89\nCOMPLETENESS 90\n");
  EXPECT_TRUE(r.has("detector: the experiment's panel,   447.0 x   436.3 mm (no FORMAT given)")) << r.text;
  EXPECT_EQ(r.count_containing("Shortest oscillation range possible:"), 1) << r.text;
  const auto refused = meridant_test::run_meridant_on("EXPT " + lcyst + "\nSPACE GROUP 16\n");
  const int at = refused.find("PROGRAM STOPS.");
  ASSERT_GT(at, 0) << refused.text;
  const std::string& line = refused.lines[static_cast<std::size_t>(at - 1)];
  EXPECT_NE(line.find(lcyst), std::string::npos) << line;
  EXPECT_NE(line.find("turned 30.18"), std::string::npos) << line;
}

}  // namespace
