// The DIALS experiment-list reader: DIALS' own files, and damaged or unsupported lists written inline.
#include "common/dials_experiment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/run_stop.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kRealData = REAL_DATA_DIR;

class ExperimentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("dials_experiment_test_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path folder_;
};

// One experiment of DIALS' usual frame, every model present; `extra` is spliced in as more
// top-level members, and the experiment's own entry can be replaced.
std::string experiment_list(
    const std::string& experiments = R"([{"identifier": "abc", "beam": 0, "detector": 0,
      "goniometer": 0, "scan": 0, "crystal": 0, "profile": 0}])",
    const std::string& panels = R"([{"fast_axis": [1, 0, 0], "slow_axis": [0, -1, 0],
      "origin": [-100, 100, -200], "image_size": [2000, 2000], "pixel_size": [0.1, 0.1],
      "trusted_range": [-1, 65535]}])") {
  return R"({"__id__": "ExperimentList", "experiment": )" + experiments + R"(,
    "beam": [{"direction": [0, 0, 1], "wavelength": 1.0, "polarization_fraction": 0.99,
              "polarization_normal": [0, 1, 0]}],
    "detector": [{"panels": )" +
         panels + R"(}],
    "goniometer": [{"rotation_axis": [1, 0, 0]}],
    "scan": [{"image_range": [1, 3], "oscillation": [10.0, 0.5], "exposure_time": [2.0, 2.0, 2.0]}],
    "crystal": [{"real_space_a": [50, 0, 0], "real_space_b": [0, 60, 0], "real_space_c": [0, 0, 70],
                 "space_group_hall_symbol": " P 2 2"}],
    "profile": [{"__id__": "gaussian_rs", "n_sigma": 3.0, "sigma_b": 0.05, "sigma_m": 0.1}]})";
}

TEST_F(ExperimentFiles, ReadsEveryModelOfOneExperiment) {
  const common::DialsExperiment e = common::read_dials_experiment(write("one.expt", experiment_list()));
  EXPECT_EQ(e.identifier, "abc");
  EXPECT_EQ(e.wavelength, 1.0);
  EXPECT_EQ(e.beam_direction, (common::Vec3d{0, 0, 1}));
  ASSERT_EQ(e.panels.size(), 1u);
  EXPECT_EQ(e.panels[0].image_size, (std::array<int, 2>{2000, 2000}));
  EXPECT_EQ(e.panels[0].trusted_range[1], 65535.0);
  EXPECT_EQ(e.scan.first_image, 1);
  EXPECT_EQ(e.scan.last_image, 3);
  EXPECT_EQ(e.scan.start_deg, 10.0);
  EXPECT_EQ(e.scan.width_deg, 0.5);
  EXPECT_EQ(e.scan.exposure_time_s.size(), 3u);
  EXPECT_EQ(e.hall_symbol, " P 2 2");
  ASSERT_TRUE(e.sigma_m_deg.has_value());
  EXPECT_EQ(*e.sigma_m_deg, 0.1);
  const common::PlannerGeometry p = common::planner_geometry(common::dials_geometry(e));
  EXPECT_NEAR(p.distance_mm, 200.0, 1e-9);
  EXPECT_NEAR(p.beam_fast_px, 1000.0, 1e-9);
}

// Every refusal names the file and the field and ends the run with status 1.
TEST_F(ExperimentFiles, RefusesDamagedAndUnsupportedListsNamingTheField) {
  const std::string good = experiment_list();
  std::string no_crystal = good;
  no_crystal.replace(no_crystal.find(R"("crystal": 0, )"), 14, "");
  std::string no_scan = good;
  no_scan.replace(no_scan.find(R"("scan": 0, )"), 11, "");
  std::string text_wavelength = good;
  text_wavelength.replace(text_wavelength.find(R"("wavelength": 1.0)"), 17, R"("wavelength": "1.0")");
  std::string no_wavelength = good;
  no_wavelength.replace(no_wavelength.find(R"("wavelength": 1.0, )"), 19, "");
  std::string backwards = good;
  backwards.replace(backwards.find("[10.0, 0.5]"), 11, "[10.0, -0.5]");
  const std::string two =
      experiment_list(R"([{"beam": 0, "detector": 0, "goniometer": 0, "scan": 0, "crystal": 0},
                                              {"beam": 0, "detector": 0, "goniometer": 0, "scan": 0, "crystal": 0}])");
  const std::string bad_reference =
      experiment_list(R"([{"beam": 3, "detector": 0, "goniometer": 0, "scan": 0, "crystal": 0}])");
  // A second panel 5 degrees out of the first one's plane.
  const std::string bent =
      experiment_list("[]", R"([{"fast_axis": [1, 0, 0], "slow_axis": [0, -1, 0], "origin": [-100, 100, -200],
          "image_size": [100, 100], "pixel_size": [0.1, 0.1], "trusted_range": [0, 1]},
         {"fast_axis": [1, 0, 0], "slow_axis": [0, -0.9962, -0.0872], "origin": [-100, 0, -200],
          "image_size": [100, 100], "pixel_size": [0.1, 0.1], "trusted_range": [0, 1]}])");
  std::string bent_one = bent;
  bent_one.replace(bent_one.find(R"("experiment": [])"), 16,
                   R"("experiment": [{"beam": 0, "detector": 0, "goniometer": 0, "scan": 0, "crystal": 0}])");
  // Crystals no crystal is: an axis of 3e38 A or of 1e-5 A, and axes almost in one plane
  // (c 0.1 degree out of the plane of a and b, whose angle is 90: volume over the edges' product
  // sin 0.1 = 0.0017).
  const auto with_axes = [&good](const std::string& a, const std::string& c) {
    std::string text = good;
    text.replace(text.find(R"("real_space_a": [50, 0, 0])"), 26, R"("real_space_a": )" + a);
    text.replace(text.find(R"("real_space_c": [0, 0, 70])"), 26, R"("real_space_c": )" + c);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* field;
  };
  const Case cases[] = {
      {"axis of 3e38 A", with_axes("[50, -3e38, 0]", "[0, 0, 70]"),
       "crystal[0].real_space_a: is 3.0E+38 A long; no crystal has an axis shorter than 1.0 A or longer "
       "than 10000.0 A"},
      {"axis of 1e-5 A", with_axes("[50, 0, 0]", "[0, 0, 1e-5]"),
       "crystal[0].real_space_c: is 1.0E-05 A long"},
      {"flat cell", with_axes("[50, 0, 0]", "[70, 0, 0.122]"),
       "crystal[0]: real_space_a, b and c lie in one plane"},
      {"cut short", good.substr(0, good.size() / 2), "is no complete JSON text"},
      {"not JSON", "CBF file\n", "is no complete JSON text"},
      {"number beyond a double",
       R"({"experiment": [], "beam": [{"wavelength": 1)" + std::string(400, '9') + "}]}",
       "holds a number no double holds"},
      {"empty", "", "is no complete JSON text"},
      {"no experiments", R"({"experiment": []})", "experiment: holds no experiment"},
      {"two experiments", two, "holds 2 experiments; choose one"},
      {"no crystal", no_crystal, "names no crystal"},
      {"no scan", no_scan, "names no scan"},
      {"text wavelength", text_wavelength, "beam[0].wavelength: is not a number"},
      {"no wavelength", no_wavelength, "beam[0].wavelength: is missing"},
      {"backwards scan", backwards, "scan[0].oscillation: width is not positive"},
      {"reference beyond the list", bad_reference, "beam: has 1 entries, entry 3 is named"},
      {"panels in two planes", bent_one, "panel 1 does not lie in the plane of panel 0"},
  };
  for (const Case& c : cases) {
    const std::string path = write("damaged.expt", c.text);
    try {
      common::read_dials_experiment(path);
      ADD_FAILURE() << c.name << ": read without complaint";
    } catch (const common::RunStop& stop) {
      EXPECT_EQ(stop.exit_status, 1) << c.name;
      ASSERT_EQ(stop.lines.size(), 1u) << c.name;
      EXPECT_NE(stop.lines[0].find(path), std::string::npos) << c.name << ": " << stop.lines[0];
      EXPECT_NE(stop.lines[0].find(c.field), std::string::npos) << c.name << ": " << stop.lines[0];
    }
  }
}

TEST_F(ExperimentFiles, ChoosesOneOfSeveralExperimentsByItsNumber) {
  const std::string path =
      write("two.expt",
            experiment_list(R"([{"identifier": "first", "beam": 0, "detector": 0, "goniometer": 0, "scan": 0,
        "crystal": 0}, {"identifier": "second", "beam": 0, "detector": 0, "goniometer": 0, "scan": 0, "crystal": 0}])"));
  const common::ExperimentChoice choice = common::experiment_choice(path + ":1");
  EXPECT_EQ(choice.path, path);
  ASSERT_TRUE(choice.chosen.has_value());
  EXPECT_EQ(common::read_dials_experiment(choice.path, choice.chosen).identifier, "second");
  // A name without a number after its colon, or one that exists as written, is taken whole.
  EXPECT_FALSE(common::experiment_choice(path).chosen.has_value());
  EXPECT_FALSE(common::experiment_choice(path + ":x").chosen.has_value());
  EXPECT_THROW(common::read_dials_experiment(path, 2), common::RunStop);
}

// DIALS' own centroid test data: a Pilatus 6M facing the beam, spindle along DIALS x.
TEST(DialsExperimentReal, CentroidExperimentFacesTheBeam) {
  const std::string path = kRealData + "/dials-centroid/indexed.expt";
  if (!fs::exists(path)) GTEST_SKIP() << "real data folder absent: " << path;
  const common::DialsExperiment e = common::read_dials_experiment(path);
  EXPECT_NEAR(e.wavelength, 0.9795, 1e-12);
  EXPECT_EQ(e.panels[0].image_size, (std::array<int, 2>{2463, 2527}));
  EXPECT_EQ(e.scan.first_image, 1);
  EXPECT_EQ(e.scan.last_image, 9);
  EXPECT_EQ(e.scan.width_deg, 0.2);
  EXPECT_EQ(e.hall_symbol, " P 4 2");
  EXPECT_FALSE(e.sigma_m_deg.has_value());  // indexed, not integrated: no profile model
  const common::PlannerGeometry p = common::planner_geometry(common::dials_geometry(e));
  EXPECT_LT(p.detector_tilt_deg, 0.5);
  // The panel's origin lies 190.7 mm down the beam; the normal is within 0.3 degrees of it.
  EXPECT_NEAR(p.distance_mm, 190.7, 0.5);
  // The cell of the reciprocal axes: a = b = 42.2, c = 39.7 A.
  for (int j = 0; j < 3; ++j) {
    const double d = 1.0 / common::length(common::column(p.orientation, j));
    EXPECT_NEAR(d, j < 2 ? 42.21 : 39.69, 0.02) << j;
  }
}

// The l-cysteine sweep: a multi-axis goniometer and a panel on a 30 degree two-theta arm.
TEST(DialsExperimentReal, LCysteinePanelStandsThirtyDegreesOffTheBeam) {
  const std::string path = kRealData + "/dials-lcyst/11_integrated.expt";
  if (!fs::exists(path)) GTEST_SKIP() << "real data folder absent: " << path;
  const common::DialsExperiment e = common::read_dials_experiment(path);
  EXPECT_EQ(e.scan.start_deg, -145.0);
  ASSERT_TRUE(e.sigma_m_deg.has_value());
  EXPECT_NEAR(*e.sigma_m_deg, 0.0779, 1e-4);
  const common::PlannerGeometry p = common::planner_geometry(common::dials_geometry(e));
  EXPECT_NEAR(p.detector_tilt_deg, 30.0, 1.0);
  // Where the direct beam meets the panel's plane, as the data's notes give it: near (192, 866).
  EXPECT_NEAR(p.beam_fast_px, 192.0, 3.0);
  EXPECT_NEAR(p.beam_slow_px, 866.0, 3.0);
}

}  // namespace
