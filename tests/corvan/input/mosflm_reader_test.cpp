// MOSFLM test data: the parameter file's keywords, the measurement box, the background per shell, the
// intensities.
#include "corvan/input/mosflm_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvan/run/run_driver.hpp"
#include "corvan/symmetry/space_group.hpp"
#include "tests/corvan/run_test_support.hpp"

namespace {

using run_test::ScratchFolder;
using run_test::stop_of;

// A 1024 x 1024 detector of 0.1 mm pixels, 102.4 mm across; offset 20 per read, no dark signal.
corvan::DetectorConstants detector() {
  corvan::DetectorConstants e{};
  e.pixels_x = e.pixels_y = 1024;
  e.pixel_size = 0.1f;
  e.detector_diameter = 102.4f;
  e.read_offset_per_read = 20.0f;
  return e;
}

// The keyword lines of a parameter file, in the order written; a keyword set to "" is left out.
struct ParameterFile {
  std::vector<std::pair<std::string, std::string>> lines = {
      {"TITLE", "TITLE test crystal"},
      {"DETECTOR", "DETECTOR ccd"},
      {"SITE", "SITE here"},
      {"DIAMETER", "DIAMETER 102.4"},
      {"PIXEL", "PIXEL 0.1"},
      {"ROTAXIS", "ROTAXIS 0 0 1"},
      {"POLAXIS", "POLAXIS 0 1 0"},
      {"GAIN", "GAIN 0.5"},
      {"CMOSAIC", "CMOSAIC 0.3"},
      {"PHIWIDTH", "PHIWIDTH 1.0"},
      {"DISTANCE", "DISTANCE 100.0"},
      {"WAVELENGTH", "WAVELENGTH 1.0"},
      {"POLARISATION", "POLARISATION 0.9"},
      {"SYMMETRY", "SYMMETRY P212121"},
      // The reciprocal axes 1/50, 1/60 and 1/70 along corvan's x, y and z, in MOSFLM's axes.
      {"UB", "UB 0 0.02 0\n 0 0 0.016666667\n 0.014285714 0 0"},
      {"CELL", "CELL 50 60 70 90 90 90"},
      {"RASTER", "RASTER 5 5 0 1 1"},
      {"SEPARATION", "SEPARATION 0.6 0.8 fast"},
      {"BEAM", "BEAM 51.2 51.2"},
  };

  void set(const std::string& keyword, const std::string& line) {
    for (auto& [k, l] : lines)
      if (k == keyword) l = line;
  }
  std::string text() const {
    std::string t = std::string(corvan::kMosflmStartLine) + "\n";
    for (const auto& [k, l] : lines)
      if (!l.empty()) t += l + "\n";
    return t + corvan::kMosflmEndLine + "\n";
  }
};

// Background levels from 30 A to 2 A: offset 20 and 100 counts of scatter.
const std::string kBackground =
    "30.0 120.0 10.0\n"
    " 8.0 120.0 10.0\n"
    " 4.0 120.0 10.0\n"
    " 2.0 120.0 10.0\n";

// The reader's values, and the run's records made of them.
struct Read {
  corvan::TestExposureAnalysis analysis;
  corvan::RunParameters parameters{};
  corvan::TestData test_data{};
  std::string warnings;
};

Read read_files(const std::string& first, const std::string& second,
                const corvan::DetectorConstants& experiment = detector(), float beam_intensity = 0.0f) {
  Read r;
  corvan::TestExposure exposure;
  exposure.exposure_time = 10.0f;
  exposure.read_count = 2;
  exposure.beam_intensity = beam_intensity;
  std::ostringstream warnings;
  r.analysis = corvan::read_mosflm_parameters(first, second, experiment, exposure, warnings);
  r.parameters = corvan::run_parameters(exposure, r.analysis.beam, r.analysis.measurement);
  r.test_data = r.analysis.crystal;
  r.warnings = warnings.str();
  return r;
}

Read read_text(const ScratchFolder& folder, const std::string& parameters,
               const std::string& background = kBackground) {
  return read_files(folder.write("a.par", parameters), folder.write("a.bkg", background));
}

TEST(MosflmBox, SpotAndBackgroundCellsOfTheMeasurementBox) {
  const struct {
    corvan::MeasurementBox box;
    int spot, background;
  } cases[] = {
      {{5, 5, 0, 1, 1}, 9, 16},       // a 3 x 3 spot in a rim of one cell
      {{7, 7, 3, 1, 1}, 21, 28},      // corners of three cut one inner cell each
      {{7, 5, 0, 2, 1}, 9, 26},       // a wider rim along x
      {{19, 19, 4, 2, 2}, 225, 136},  // corners of four reach no inner cell behind a rim of two
      {{3, 3, 0, 1, 1}, 1, 8},
  };
  for (const auto& c : cases) {
    const corvan::MeasurementBoxCells cells = corvan::count_box_cells(c.box);
    EXPECT_EQ(cells.spot, c.spot) << c.box.nxs << " x " << c.box.nys << " nc " << c.box.nc;
    EXPECT_EQ(cells.background, c.background) << c.box.nxs << " x " << c.box.nys << " nc " << c.box.nc;
  }
}

// The two files in either order give the same run; the values land where they belong.
TEST(MosflmParameters, EitherOrderAndTheValuesOfTheKeywords) {
  ScratchFolder folder;
  const std::string par = folder.write("a.par", ParameterFile().text());
  const std::string bkg = folder.write("a.bkg", kBackground);
  const Read a = read_files(par, bkg), b = read_files(bkg, par);
  EXPECT_EQ(a.warnings, "");
  for (const Read* r : {&a, &b}) {
    const corvan::RunParameters& p = r->parameters;
    EXPECT_FLOAT_EQ(p.wavelength, 1.0f);
    EXPECT_FLOAT_EQ(p.distance, 1000.0f);  // 100 mm of 0.1 mm pixels
    EXPECT_FLOAT_EQ(p.polarisation, 0.9f);
    EXPECT_FLOAT_EQ(p.gain, 0.5f);
    EXPECT_FLOAT_EQ(r->test_data.mosaicity, 0.3f);
    EXPECT_FLOAT_EQ(p.test_speed, 2 * 1.0f / 10.0f);  // two reads of a 1 degree image in 10 s
    EXPECT_FLOAT_EQ(p.air_length, 860.0f * std::pow(1.5418f, 3.0f));
    // The last background line, 2 A, is the limit; shells from 12 A.
    EXPECT_FLOAT_EQ(p.s2_max, 0.25f);
    EXPECT_FLOAT_EQ(p.s2_min, 1.0f / 144);
    EXPECT_FLOAT_EQ(p.s2_step, (0.25f - 1.0f / 144) / 50);
    EXPECT_EQ(r->test_data.space_group.view(), "P212121");
    EXPECT_FLOAT_EQ(r->test_data.lattice_factor, 1.0f);
    EXPECT_FLOAT_EQ(r->test_data.cell[0], 50.0f);
    EXPECT_FLOAT_EQ(r->test_data.cell[3], 3.14159265f / 2);
    // Row i of the orientation is column pi(i) of U over the wavelength: U's second, third, first.
    const corvan::Matrix3& o = r->test_data.orientation;
    const float expected[3][3] = {{0.02f, 0, 0}, {0, 0.016666667f, 0}, {0, 0, 0.014285714f}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(o(i, j), expected[i][j]) << i << ", " << j;
  }
  // The box of 9 spot and 16 background cells on a beam 502 pixels from the nearest edge margin.
  const float r_max = 502.0f, distance = 1000.0f;
  const float w = 0.2f * r_max / (0.1f * distance) + 3.0f / std::cos(std::atan(r_max / distance));
  const float z = 3.0f * w, y = 16.0f - (w - 3.0f) * 3.0f;
  EXPECT_NEAR(a.parameters.background_pixels, (y + z) * z / y, 1e-4f * (y + z) * z / y);
  EXPECT_NEAR(a.parameters.peak_ratio, 3.0f / z, 1e-6f);
}

TEST(MosflmParameters, SeparationDirectionAndMarDetectors) {
  ScratchFolder folder;
  const struct {
    const char* separation;
    float axis_1, axis_2;
  } separations[] = {
      {"SEPARATION 0.6 0.8 fast", 0.4f, 0.3f},
      {"SEPARATION 0.6 0.8 slow", 0.3f, 0.4f},
      {"SEPARATION 0.6 0.8", 0.4f, 0.3f},
  };
  for (const auto& c : separations) {
    ParameterFile f;
    f.set("SEPARATION", c.separation);
    const Read r = read_text(folder, f.text());
    EXPECT_FLOAT_EQ(r.parameters.spot_axis_1, c.axis_1) << c.separation;
    EXPECT_FLOAT_EQ(r.parameters.spot_axis_2, c.axis_2) << c.separation;
    EXPECT_FLOAT_EQ(r.parameters.spot_angle, 0.0f);
  }
  const struct {
    const char* detector;
    float gain;
  } detectors[] = {
      {"DETECTOR mar", 1.0f}, {"DETECTOR MAR", 1.0f}, {"DETECTOR Mar", 0.5f}, {"DETECTOR ccd", 0.5f}};
  for (const auto& c : detectors) {
    ParameterFile f;
    f.set("DETECTOR", c.detector);
    EXPECT_FLOAT_EQ(read_text(folder, f.text()).parameters.gain, c.gain) << c.detector;
  }
}

// Background per shell: mean of the lines in the shell, normalised per pixel and second.
TEST(MosflmParameters, BackgroundPerShell) {
  ScratchFolder folder;
  // Lines beyond a line of B = 0 are not read: the limit stays at 2 A.
  const Read r = read_text(folder, ParameterFile().text(), kBackground + " 1.5 0.0 0.0\n 1.0 500.0 1.0\n");
  const corvan::RunParameters& p = r.parameters;
  EXPECT_FLOAT_EQ(p.s2_max, 0.25f);
  // 2 A lies in the last shell: 120 counts less the offset of 20 over t Pol Air / N.
  const float lambda2 = 1.0f, c = p.s2_min + 49.5f * p.s2_step;
  const float sin_2theta = std::sqrt(4.0f - c * lambda2) * std::sqrt(c) / 2.0f;
  const float pol = 1.0f - 0.5f * sin_2theta * sin_2theta;
  const float air = std::exp(-100.0f / (std::sqrt(1.0f - sin_2theta * sin_2theta) * p.air_length));
  EXPECT_NEAR(p.background(50), 100.0f / (10.0f * pol * air / 2.0f), 1e-3f);
  // Every shell between takes the level of the shell inside it, so all hold 100 counts.
  for (int j = 1; j <= corvan::kShells; ++j) EXPECT_GT(p.background(j), 19.9f) << "shell " << j;
  // Shell 1 has no line (30 A lies inside 12 A, 8 A further out): it takes the first line's level.
  EXPECT_NEAR(p.background(1), p.background(2), 0.05f * p.background(2));

  // A level below the offset gives a negative background: 0.001 instead. The last line, at the
  // limit itself, belongs to the last shell.
  const Read low = read_text(folder, ParameterFile().text(), "30.0 10.0 1.0\n2.0 10.0 1.0\n");
  for (int j = 1; j <= corvan::kShells; ++j) EXPECT_FLOAT_EQ(low.parameters.background(j), 0.001f);
}

TEST(MosflmParameters, DiameterOrPixelUnlikeTheDetectorTableWarns) {
  ScratchFolder folder;
  ParameterFile f;
  f.set("DIAMETER", "DIAMETER 102.5");
  const Read r = read_text(folder, f.text());
  EXPECT_EQ(r.warnings,
            " ****** ERROR IN PARAMETERS *******\n"
            "  Please check a correspondence between parameters\n"
            "      in detector-inf.dat and MOSFLM-PARAMETER.dat\n");
}

TEST(MosflmParameters, FaultsEndTheRunNamingTheFile) {
  ScratchFolder folder;
  const std::string par_path = folder.path("a.par"), bkg_path = folder.path("a.bkg");
  const auto without = [](const char* keyword) {
    ParameterFile f;
    f.set(keyword, "");
    return f.text();
  };
  const auto with = [](const char* keyword, const std::string& line) {
    ParameterFile f;
    f.set(keyword, line);
    return f.text();
  };
  const std::string whole = ParameterFile().text();
  const std::string unended = whole.substr(0, whole.find(corvan::kMosflmEndLine));
  const struct {
    std::string parameters, background;
    std::vector<std::string> lines;
  } cases[] = {
      {without("POLAXIS"),
       kBackground,
       {"  ERROR IN MOSFLM-PARAMETER.dat", "  value of POLAXIS              is missing",
        " MOSFLM-PARAMETER.dat " + par_path}},
      {unended,
       kBackground,
       {" *** MOSFLM-PARAMETER.dat " + par_path + ": ends at line 22 before its end line \"" +
        corvan::kMosflmEndLine + "\""}},
      {with("CELL", "CELL 78.5 78.5"),
       kBackground,
       {"  ERROR IN reading MOSFLM-PARAMETER.dat",
        " MOSFLM-PARAMETER.dat " + par_path + ", line 19: CELL word 4 must be a number"}},
      {with("TITLE", "TITLE t\n\n"),
       kBackground,
       {"  ERROR IN reading MOSFLM-PARAMETER.dat",
        " MOSFLM-PARAMETER.dat " + par_path + ", line 3: a line without a word"}},
      {with("DETECTOR", "DETECTOR"),
       kBackground,
       {"  ERROR IN reading MOSFLM-PARAMETER.dat",
        " MOSFLM-PARAMETER.dat " + par_path + ", line 3: DETECTOR word 2 must be the detector"}},
      {with("SYMMETRY", "SYMMETRY P212121wxyz"),
       kBackground,
       {"  ERROR IN reading MOSFLM-PARAMETER.dat",
        " MOSFLM-PARAMETER.dat " + par_path +
            ", line 15: SYMMETRY word 2 must be a space-group name of at most 10 characters"}},
      {"TITLE no start line\n",
       kBackground,
       {"  problems with MOSFLM-PARAMETER.dat",
        " neither " + par_path + " nor " + bkg_path + " starts with \"" + corvan::kMosflmStartLine + "\""}},
      {whole,
       "",
       {"  ERROR IN OPENING - MOSFLM-PARAMETER.dat", " MOSFLM file " + bkg_path + ": the file is empty"}},
      {whole,
       "30.0 0.0 1.0\n2.0 100.0 1.0\n",
       {" *** MOSFLM-BACKGROUND.dat " + bkg_path +
        ": no background line before the end of the list: the resolution limit is not known"}},
      {whole,
       "30.0 120.0 1.0\n2.0 x 1.0\n",
       {"  ERROR IN reading MOSFLM-BACKGROUND.dat",
        " MOSFLM-BACKGROUND.dat " + bkg_path + ", line 2: a resolution and a background level are expected"}},
      {whole,
       "30.0 120.0\n20.0 120.0\n",
       {" *** MOSFLM-BACKGROUND.dat " + bkg_path +
        ": the last background line at 20.0 A lies below 12 A resolution"}},
      {with("WAVELENGTH", "WAVELENGTH 0"),
       kBackground,
       {" *** MOSFLM-PARAMETER.dat " + par_path + ": WAVELENGTH must be positive"}},
      {with("WAVELENGTH", "WAVELENGTH 0.0001"),
       kBackground,
       {" *** MOSFLM-PARAMETER.dat " + par_path +
        ": UB over WAVELENGTH gives the cell parameter a 0.005, CELL gives 50.0: they differ by more than 1 "
        "% "
        "and describe no one crystal"}},
      {with("BEAM", "BEAM 1e30 51.2"),
       kBackground,
       {" *** MOSFLM-PARAMETER.dat " + par_path + ": BEAM lies off the detector"}},
      {whole,
       "30.0 120.0\n0.4 120.0\n",
       {" *** MOSFLM-BACKGROUND.dat " + bkg_path +
        ": the last background line at 0.4 A lies beyond the resolution the wavelength of 1.0 A reaches"}},
      {with("BEAM", "BEAM 0.5 51.2"),
       kBackground,
       {" *** MOSFLM-PARAMETER.dat " + par_path + ": BEAM leaves no usable part of the detector"}},
  };
  for (const auto& c : cases) {
    const std::string par = folder.write("a.par", c.parameters), bkg = folder.write("a.bkg", c.background);
    const common::RunStop stop = stop_of([&] { read_files(par, bkg); });
    EXPECT_EQ(stop.lines, c.lines) << c.parameters;
    EXPECT_EQ(stop.exit_status, 1);
  }
  const common::RunStop stop = stop_of([&] { read_files(folder.path("absent"), bkg_path); });
  EXPECT_EQ(stop.lines, (std::vector<std::string>{"  ERROR IN OPENING - MOSFLM-BACKGROUND.dat",
                                                  " MOSFLM file " + folder.path("absent")}));
}

// A spot box that the spot outgrows towards the detector's edge leaves no background: with a
// 19 x 19 box behind a rim of two and 2 theta up to 56 degrees Y is negative, and the run ends
// naming the parameter file rather than planning with a negative pixel count.
TEST(MosflmParameters, ABoxWithoutBackgroundAtTheEdgeEndsTheRun) {
  ScratchFolder folder;
  ParameterFile f;
  f.set("RASTER", "RASTER 19 19 4 2 2");
  // 502 pixels of 0.1 mm at 2 theta = 56 degrees: a distance of 502 / tan 56 pixels.
  const float distance_mm = 50.2f / std::tan(56.0f * 3.14159265f / 180.0f);
  f.set("DISTANCE", "DISTANCE " + std::to_string(distance_mm));
  const common::RunStop stop = stop_of([&] { read_text(folder, f.text()); });
  ASSERT_EQ(stop.lines.size(), 1u);
  const std::string& line = stop.lines[0];
  EXPECT_EQ(
      line.find(" *** MOSFLM-PARAMETER.dat " + folder.path("a.par") +
                ": the measurement box of RASTER leaves no background pixels for a spot at the detector's "
                "edge (Y = -8"),
      0u)
      << line;
}

// Each intensity is corrected for the air on its path and divided by epsilon; the list
// continues and stops, naming the file, beyond its capacity.
TEST(MosflmIntensities, AirCorrectionEpsilonAndCapacity) {
  ScratchFolder folder;
  const Read r = read_text(folder, ParameterFile().text());
  const std::string int_path = folder.write("a.int", "  1  2  3  400.0  20.0\n\n  0  0  4  400.0  20.0\n");
  auto list = std::make_unique<corvan::TestReflectionList>(
      corvan::read_mosflm_intensities({int_path, int_path}, detector(), r.analysis));
  ASSERT_EQ(list->count(), 4);
  const float s2 = 1.0f / (50.0f * 50.0f) + 4.0f / (60.0f * 60.0f) + 9.0f / (70.0f * 70.0f);
  EXPECT_FLOAT_EQ(list->items[0].s2, s2);
  const float sin_2theta = std::sqrt(4.0f - s2) * std::sqrt(s2) / 2.0f;
  const float air = std::exp(100.0f / (std::sqrt(1.0f - sin_2theta * sin_2theta) * r.parameters.air_length));
  EXPECT_NEAR(list->items[0].intensity, 400.0f * air, 1e-3f);
  EXPECT_NEAR(list->items[0].sigma, 20.0f * air, 1e-4f);
  // 0 0 4 lies on a twofold screw axis of P212121: epsilon 2.
  const float s2_axial = 16.0f / (70.0f * 70.0f);
  const float sin_axial = std::sqrt(4.0f - s2_axial) * std::sqrt(s2_axial) / 2.0f;
  const float air_axial =
      std::exp(100.0f / (std::sqrt(1.0f - sin_axial * sin_axial) * r.parameters.air_length));
  EXPECT_NEAR(list->items[1].intensity, 200.0f * air_axial, 1e-3f);

  list->items.resize(corvan::kTestReflections - 1);
  const common::RunStop full =
      stop_of([&] { corvan::append_mosflm_intensities(int_path, detector(), r.analysis, *list); });
  EXPECT_EQ(full.lines,
            (std::vector<std::string>{" *** mosflm_intensity-file " + int_path +
                                      ": more than 500000 test reflections from all intensity files; "
                                      "the limit is reached at line 3"}));

  const std::string bad = folder.write("b.int", "  1  2  3  400.0\n");
  const common::RunStop short_line =
      stop_of([&] { corvan::read_mosflm_intensities({bad}, detector(), r.analysis); });
  EXPECT_EQ(short_line.lines, (std::vector<std::string>{"  ERROR IN READING mosflm_intensity-file",
                                                        " mosflm_intensity-file " + bad +
                                                            ", line 1: h, k, l, I and sigma are expected"}));
  const common::RunStop absent =
      stop_of([&] { corvan::read_mosflm_intensities({folder.path("none.int")}, detector(), r.analysis); });
  EXPECT_EQ(absent.lines, (std::vector<std::string>{"  ERROR IN OPENING mosflm_intensity-file",
                                                    " mosflm_intensity-file " + folder.path("none.int")}));
}

// Values no reflection file holds end the run naming the file and line, before they reach
// the scale and B-factor fit (one intensity of 1e30 made the fit fail with status 248).
TEST(MosflmIntensities, ValuesNoReflectionFileHoldsAreRefused) {
  ScratchFolder folder;
  const Read r = read_text(folder, ParameterFile().text());
  for (const char* values : {"1e30  20.0", "-1e30  20.0", "400.0  1e30", "1.5e8  20.0", "400.0  -2e9"}) {
    const std::string path =
        folder.write("huge.int", "  1  2  3  400.0  20.0\n  1  2  4  " + std::string(values) + "\n");
    const common::RunStop stop =
        stop_of([&] { corvan::read_mosflm_intensities({path}, detector(), r.analysis); });
    EXPECT_EQ(stop.exit_status, 1) << values;
    EXPECT_EQ(stop.lines,
              (std::vector<std::string>{"  ERROR IN READING mosflm_intensity-file",
                                        " mosflm_intensity-file " + path +
                                            ", line 2: I and sigma beyond 1e8 in size are no measurement"}))
        << values;
  }
  const std::string wide = folder.write("wide.int", "  1  2  3  99999999  20.0\n");
  EXPECT_EQ(corvan::read_mosflm_intensities({wide}, detector(), r.analysis).count(), 1);
}

}  // namespace
