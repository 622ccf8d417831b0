// The test-image analysis on small hand-made images: geometry, spot measurement, removal, background table,
// results.
#include "corvan/input/background_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "common/run_stop.hpp"

namespace {

using namespace corvan;

// A uniform image of `rows` rows of `row_length` values.
struct Image {
  corvan::PixelArray pixels;
  PixelImage view;
  Image(int rows, int row_length, std::int32_t value)
      : pixels(static_cast<size_t>(rows) * static_cast<size_t>(row_length), value) {
    view = {&pixels, row_length, rows};
  }
  Image(const Image&) = delete;
};

// Square mask of side n: cell 2 within city-block distance `spot` of the centre cell, 0 within
// chessboard distance `guard`, 1 elsewhere.
ProfileMask diamond_mask(int n, int spot, int guard) {
  ProfileMask m;
  m.width = m.height = n;
  const int c = n / 2 + 1;
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= n; ++b) {
      const int city = std::abs(a - c) + std::abs(b - c), chess = std::max(std::abs(a - c), std::abs(b - c));
      m.set_cell(a, b, city <= spot ? kSpotCell : chess <= guard ? 0 : kBackgroundCell);
    }
  return m;
}

// Detector of 0.1 mm pixels; beam (10.26, 9.94) mm, so xb = 102.6, yb = 99.4 and the beam
// pixel is (103, 99); D = 100 pixels, lambda = 1 A.
struct SmallDetector {
  DetectorConstants experiment{};
  TestExposure exposure{};
  XFileHeader header;
  SmallDetector(int rows, int row_length) {
    experiment.pixels_x = row_length;
    experiment.pixels_y = rows;
    experiment.pixel_size = 0.1f;
    header.beam.distance = 100.0f;
    header.beam.wavelength = 1.0f;
    exposure.exposure_time = 1.0f;
    exposure.read_count = 1;
    header.beam_x_mm = 10.26f;
    header.beam_y_mm = 9.94f;
  }
};

TEST(ImageRings, BeamPixelRadiiAndShellGridFromTheDetector) {
  SmallDetector s(200, 220);
  const ImageRings g = image_rings(s.header, s.experiment);
  EXPECT_FLOAT_EQ(g.beam_u, 102.6f);
  EXPECT_FLOAT_EQ(g.beam_v, 99.4f);
  EXPECT_EQ(g.beam_pixel_u, 103);
  EXPECT_EQ(g.beam_pixel_v, 99);
  EXPECT_EQ(g.r_max, 87);                 // min(200 - 103, 220 - 99, 99, 103) - 10
  EXPECT_NEAR(g.r_min, 8.35511, 1e-4);    // D tan(2 asin(lambda / 24))
  EXPECT_NEAR(g.s2_max, 0.491114, 2e-6);  // (2 sin(atan(87 / 100) / 2) / lambda)^2
  EXPECT_FLOAT_EQ(g.s2_min, 1.0f / 144.0f);
  EXPECT_NEAR(g.s2_step, 0.00968339, 1e-7);
  // r^2 = 2500: cos 2theta = 100 / sqrt(12500), s2 = 0.211146: shell trunc(21.09) + 1.
  EXPECT_NEAR(g.s2_at(2500.0f), 0.2111456, 1e-6);
  EXPECT_EQ(g.shell_of(2500.0f), 22);
  EXPECT_EQ(g.shell_of(400.0f), 4);
  EXPECT_EQ(g.shell_of(7568.0f), 50);
  EXPECT_EQ(g.shell_of(1.0e6f), 50);  // beyond the grid: the last shell, never 51
  EXPECT_EQ(g.shell_of(1.0f), 1);
}

TEST(ImageRings, SectorIsTheAngleToTheVAxisInThreeDegreeSteps) {
  struct Case {
    float du, dv;
    int sector;
  } cases[] = {
      {0, 10, 1},    // along the v axis
      {1, 10, 2},    // 5.7 degrees
      {10, 10, 16},  // 45 degrees
      {10, 1, 29},   // 84.3 degrees
      {10, 0, 30},   // on the u line: the far edge of the last sector, not a 31st
      {-7, -3, 23},  // 66.8 degrees, either side of the beam alike
  };
  for (const auto& c : cases) {
    const float r2 = c.du * c.du + c.dv * c.dv;
    EXPECT_EQ(ImageRings::sector_of(c.dv * c.dv, r2), c.sector) << c.du << " " << c.dv;
  }
  // Away from the edges the count of edges passed equals trunc(acos(dv / r) / 3 + 1).
  for (int du = 1; du < 40; du += 3)
    for (int dv = 0; dv < 40; dv += 1) {
      const double r = std::sqrt(double(du * du + dv * dv));
      const double angle = std::acos(dv / r) * 180.0 / 3.14159265358979;
      if (std::abs(angle / 3.0 - std::round(angle / 3.0)) < 1e-4) continue;
      const int expected = std::min(30, static_cast<int>(angle / 3.0 + 1.0));
      EXPECT_EQ(ImageRings::sector_of(float(dv * dv), float(du * du + dv * dv)), expected)
          << du << " " << dv;
    }
}

TEST(MaskCells, BackgroundAndSpotCellsAreCountedOverTheDeclaredMask) {
  const ProfileMask m = diamond_mask(7, 1, 2);
  const MaskCounts c = count_mask_cells(m);
  EXPECT_EQ(c.spot, 5);
  EXPECT_EQ(c.background, 24);
}

// A 7 x 7 mask (box of 5 x 5 pixels around the centre pixel) on a background of 100 with a
// cross-shaped spot of 600 in the centre and 300 in the four arms.
struct OneSpot {
  Image image{60, 60, 100};
  XFileHeader header;
  OneSpot(float u = 30.2f, float v = 29.8f) {
    header.mask = diamond_mask(7, 1, 2);
    header.spots.push_back({u, v, 1300.0f, 1300.0f, 40.0f, 1.0f});
    image.view.at(30, 30) = 600;
    for (auto [du, dv] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) image.view.at(30 + du, 30 + dv) = 300;
  }
};

TEST(SpotMeasurement, NetIntensityPeakAndAgreementWithTheXFile) {
  OneSpot s;
  const auto m = measure_spots(s.header, s.image.view, count_mask_cells(s.header.mask));
  EXPECT_EQ(m.used, 1);
  EXPECT_EQ(m.consistent, 1);
  EXPECT_DOUBLE_EQ(m.totals[0], 1800.0);               // 600 + 4 x 300
  EXPECT_DOUBLE_EQ(m.net_squared, 1300.0 * 1300.0);    // 1800 - 5 x 100
  EXPECT_DOUBLE_EQ(m.peak_times_net, 500.0 * 1300.0);  // (600 - 100) x net
}

TEST(SpotMeasurement, ABackgroundPixelBeyondPoissonReachIsLeftOut) {
  OneSpot s;
  // Background cells lie with cell (1, 1) on the box's first pixel (28, 28): the first box
  // row and column. 130 lifts the first mean to 103.3 but fails (b - w)^2 <= 5 w.
  s.image.view.at(28, 31) = 130;
  const auto m = measure_spots(s.header, s.image.view, count_mask_cells(s.header.mask));
  ASSERT_EQ(m.used, 1);
  EXPECT_DOUBLE_EQ(m.net_squared, 1300.0 * 1300.0);
}

TEST(SpotMeasurement, SpotsOutsideTheirNoiseOrTouchingTheBorderAreNotMeasured) {
  struct Case {
    const char* what;
    XFileSpot spot;
  } cases[] = {
      {"sigma 0", {30, 30, 1300, 1300, 0, 1}},
      {"J below sigma", {30, 30, 1300, 30, 40, 1}},
      {"box over the first row", {4.0f, 30, 1300, 1300, 40, 1}},  // 4 - 3 = 1, not > 1
      {"box over the last row", {56.0f, 30, 1300, 1300, 40, 1}},  // 56 + 3 = 59, not < 59
      {"box over the first column", {30, 4.0f, 1300, 1300, 40, 1}},
  };
  for (const auto& c : cases) {
    OneSpot s;
    s.header.spots = {c.spot};
    const auto m = measure_spots(s.header, s.image.view, count_mask_cells(s.header.mask));
    EXPECT_EQ(m.used, 0) << c.what;
    EXPECT_EQ(m.totals[0], 0.0) << c.what;
  }
  OneSpot s;
  s.header.spots = {{4.1f, 30, 1300, 1300, 40, 1}};  // 4.1 - 3 > 1: measured
  EXPECT_EQ(measure_spots(s.header, s.image.view, count_mask_cells(s.header.mask)).used, 1);
}

TEST(SpotMeasurement, ASpotWhoseBoxTouchesTheBorderIsRemovedButNotMeasured) {
  OneSpot s(4.0f, 29.8f);  // 4 - 3 = 1: the box reaches the first row
  s.image.view.at(4, 30) = 600;
  const auto m = measure_spots(s.header, s.image.view, count_mask_cells(s.header.mask));
  EXPECT_EQ(m.used, 0);
  EXPECT_EQ(m.totals[0], 0.0);
  remove_spots(s.header, s.image.view);
  EXPECT_EQ(s.image.view.at(4, 30), 0);     // the spot's centre pixel
  EXPECT_EQ(s.image.view.at(2, 30), 0);     // the guard above it, one row from the edge
  EXPECT_EQ(s.image.view.at(30, 30), 600);  // the other spot of the image stays
}

int zero_count(const Image& image) {
  return static_cast<int>(std::count(image.pixels.begin(), image.pixels.end(), 0));
}

TEST(SpotRemoval, SpotGuardAndOneRingMoreGoNothingElse) {
  // 9 x 9 mask: spot cross and guard square of 3 x 3 cells around the centre cell (5, 5).
  // With cell (2, 2) on the box's first pixel the centre cell lies on the centre pixel.
  Image image(40, 40, 50);
  XFileHeader header;
  header.mask = diamond_mask(9, 1, 1);
  header.spots.push_back({20.3f, 19.6f, 0, 0, 0, 1});  // centre pixel (20, 20)
  remove_spots(header, image.view);
  // 9 cells of spot and guard and the 12 cells that touch them.
  EXPECT_EQ(zero_count(image), 21);
  EXPECT_EQ(image.view.at(20, 20), 0);
  EXPECT_EQ(image.view.at(22, 21), 0);   // cell (7, 6) touches the guard cell (6, 6)
  EXPECT_EQ(image.view.at(22, 22), 50);  // cell (7, 7) touches only background
  EXPECT_EQ(image.view.at(23, 20), 50);  // cell (8, 5): two cells from the guard
}

TEST(SpotRemoval, ASpotOverTheBorderIsRemovedWithoutWrappingIntoTheNextRow) {
  Image image(40, 40, 50);
  XFileHeader header;
  header.mask = diamond_mask(9, 1, 1);
  header.spots.push_back({10.0f, 1.0f, 0, 0, 0, 1});    // centre pixel on the first column
  header.spots.push_back({-500.0f, 3e9f, 0, 0, 0, 1});  // nowhere near the image
  header.spots.push_back({std::nanf(""), 3.0f, 0, 0, 0, 1});
  remove_spots(header, image.view);
  EXPECT_EQ(image.view.at(10, 1), 0);
  EXPECT_EQ(image.view.at(10, 2), 0);
  EXPECT_EQ(image.view.at(10, 40), 50);  // the would-be pixel (10, 0) is not (9, 40)
  EXPECT_EQ(image.view.at(9, 40), 50);
  EXPECT_EQ(zero_count(image), 21 - 8);  // columns -1 and 0 of the pattern (3 + 5 cells) fall off the image
}

TEST(SpotRemoval, NeighboursBeyondAFiftyCellMaskCountAsBackground) {
  // A 50 x 50 mask of background with a spot cell in the centre and one at (1, 26): the cell
  // that a column-major table would find right after cell (50, 25).
  XFileHeader header;
  header.mask.width = header.mask.height = 50;
  header.mask.set_cell(26, 26, kSpotCell);
  header.mask.set_cell(1, 26, kSpotCell);
  header.spots.push_back({60.0f, 60.0f, 0, 0, 0, 1});
  Image image(120, 120, 50);
  remove_spots(header, image.view);
  // Box: pixels 36..84; cell (2, 2) on (36, 36), so cell (50, 25) is pixel (84, 59).
  EXPECT_EQ(image.view.at(84, 59), 50);
  EXPECT_EQ(image.view.at(60, 60), 0);  // the centre spot cell
  EXPECT_EQ(image.view.at(36, 60), 0);  // cell (2, 26) next to the spot cell (1, 26)
  EXPECT_EQ(zero_count(image), 6);      // the centre cell with its four neighbours, and (2, 26)
}

// Expected pass counts by brute force: every pixel of the image in the ring, counted twice
// on the two lines through the beam pixel, where its mirror images coincide.
std::map<std::pair<int, int>, int> brute_force_counts(const ImageRings& g, int rows, int row_length,
                                                      int step) {
  std::map<std::pair<int, int>, int> counts;
  for (int u = 1; u <= rows; ++u)
    for (int v = 1; v <= row_length; ++v) {
      const int du = u - g.beam_pixel_u, dv = v - g.beam_pixel_v;
      if (du % step != 0 || dv % step != 0) continue;
      const float r2 = float(du * du + dv * dv);
      if (!(r2 >= g.r_min * g.r_min && r2 < float(g.r_max) * float(g.r_max))) continue;
      counts[{g.shell_of(r2), ImageRings::sector_of(float(dv * dv), r2)}] += (du == 0 || dv == 0) ? 2 : 1;
    }
  return counts;
}

TEST(BackgroundTable, EveryPixelOfTheRingIsCountedOnceAndTheBeamLinesTwice) {
  SmallDetector s(200, 220);
  Image image(200, 220, 40);
  const ImageRings g = image_rings(s.header, s.experiment);
  const BackgroundTable table = background_by_shell_and_sector(g, image.view);
  const auto expected = brute_force_counts(g, 200, 220, 1);
  int cells = 0;
  for (int j = 1; j <= kShells; ++j)
    for (int k = 1; k <= kBackgroundSectors; ++k) {
      const BackgroundCell& cell = table.cells[j - 1][k - 1];
      const auto it = expected.find({j, k});
      const int want = it == expected.end() ? 0 : it->second;
      EXPECT_EQ(cell.count, want) << "shell " << j << " sector " << k;
      if (want > 0) {
        ++cells;
        EXPECT_DOUBLE_EQ(cell.mean, 40.0);
        EXPECT_DOUBLE_EQ(cell.deviation, 0.0);
      }
    }
  EXPECT_GT(cells, 1000);  // nearly every cell of 50 x 30 holds pixels
}

TEST(BackgroundTable, OutliersAreZeroedAndNeverCountedAgain) {
  SmallDetector s(200, 220);
  Image image(200, 220, 0);
  // Rows alternate in pairs between 90 and 110 (mean 100, deviation 10); one hot pixel of
  // 200 sits in a mirrored quadrant at an odd offset, where only the full pass sees it.
  for (int u = 1; u <= 200; ++u)
    for (int v = 1; v <= 220; ++v) image.view.at(u, v) = u % 4 < 2 ? 90 : 110;
  const int hot_u = 103 - 31, hot_v = 99 - 40;
  image.view.at(hot_u, hot_v) = 200;
  const ImageRings g = image_rings(s.header, s.experiment);
  const float r2 = 31 * 31 + 40 * 40;
  const int shell = g.shell_of(r2), sector = ImageRings::sector_of(1600, r2);
  // The full pass's sum of that cell without the hot pixel, by brute force.
  std::int64_t expected = 0;
  for (int u = 1; u <= 200; ++u)
    for (int v = 1; v <= 220; ++v) {
      const int du = u - 103, dv = v - 99;
      const float q2 = float(du * du + dv * dv);
      if (!(q2 >= g.r_min * g.r_min && q2 < float(g.r_max * g.r_max))) continue;
      if (g.shell_of(q2) != shell || ImageRings::sector_of(float(dv * dv), q2) != sector) continue;
      if (u == hot_u && v == hot_v) continue;
      expected += image.view.at(u, v) * ((du == 0 || dv == 0) ? 2 : 1);
    }
  const BackgroundTable table = background_by_shell_and_sector(g, image.view);
  EXPECT_EQ(image.view.at(hot_u, hot_v), 0);
  EXPECT_EQ(table.cells[shell - 1][sector - 1].sum, expected);
  // A pixel zeroed before (a removed spot) is skipped in every pass.
  Image holes(200, 220, 40);
  for (int v = 1; v <= 220; ++v) holes.view.at(140, v) = 0;
  const BackgroundTable with_holes = background_by_shell_and_sector(g, holes.view);
  std::int64_t total = 0, total_full = 0;
  const BackgroundTable full = background_by_shell_and_sector(g, Image(200, 220, 40).view);
  for (int j = 0; j < kShells; ++j)
    for (int k = 0; k < kBackgroundSectors; ++k) {
      total += with_holes.cells[j][k].count;
      total_full += full.cells[j][k].count;
      if (with_holes.cells[j][k].count) {
        EXPECT_DOUBLE_EQ(with_holes.cells[j][k].mean, 40.0);
      }
    }
  EXPECT_LT(total, total_full);
}

// Module gaps (-1) and bad pixels (-2) of a photon-counting detector measured nothing: the
// table is that of the image with those pixels excluded (0), and every mean stays the
// image's 40, which a single mark counted would pull down.
TEST(BackgroundTable, GapsAndBadPixelsNeverEnterABackground) {
  SmallDetector s(200, 220);
  Image marked(200, 220, 40), excluded(200, 220, 40);
  for (int v = 1; v <= 220; ++v) {
    marked.view.at(140, v) = -1;  // a gap between modules, a whole row wide
    excluded.view.at(140, v) = 0;
  }
  for (int u = 20; u <= 180; u += 7) {
    marked.view.at(u, 60) = -2;
    excluded.view.at(u, 60) = 0;
  }
  const ImageRings g = image_rings(s.header, s.experiment);
  const BackgroundTable with_marks = background_by_shell_and_sector(g, marked.view);
  const BackgroundTable with_zeros = background_by_shell_and_sector(g, excluded.view);
  int measured = 0;
  for (int j = 0; j < kShells; ++j)
    for (int k = 0; k < kBackgroundSectors; ++k) {
      const BackgroundCell& a = with_marks.cells[j][k];
      EXPECT_EQ(a.count, with_zeros.cells[j][k].count);
      EXPECT_EQ(a.sum, with_zeros.cells[j][k].sum);
      if (a.measured) {
        ++measured;
        EXPECT_DOUBLE_EQ(a.mean, 40.0) << "shell " << j + 1 << " sector " << k + 1;
      }
    }
  EXPECT_GT(measured, 1000);
  EXPECT_EQ(std::count_if(marked.pixels.begin(), marked.pixels.end(), [](std::int32_t w) { return w < 0; }), 0);
}

// A spot whose box holds a gap or a bad pixel has lost counts nobody measured: it is not
// measured, wherever in the box the mark lies; a pixel of 0 counts is a measurement.
TEST(SpotMeasurement, ASpotOverAGapOrABadPixelIsNotMeasured) {
  struct Case {
    const char* what;
    int u, v;
    std::int32_t value;
    int used;
  } cases[] = {
      {"gap on a background cell", 28, 31, -1, 0},
      {"bad pixel on the spot's centre", 30, 30, -2, 0},
      {"bad pixel in the guard", 29, 29, -2, 0},
      {"no counts on a background cell", 28, 31, 0, 1},
      {"gap just outside the box", 27, 30, -1, 1},
  };
  for (const Case& c : cases) {
    OneSpot s;
    s.image.view.at(c.u, c.v) = c.value;
    const auto m = measure_spots(s.header, s.image.view, count_mask_cells(s.header.mask));
    EXPECT_EQ(m.used, c.used) << c.what;
  }
}

TEST(ShellCorrections, PolarisationAndAirFollowTheScatteringAngle) {
  SmallDetector s(200, 220);
  const ImageRings g = image_rings(s.header, s.experiment);
  const float p = 0.9f, pixel = 0.1f, air = 860.0f;
  const ShellCorrections c = shell_corrections(g, p, pixel, air);
  for (int j : {1, 25, 50}) {
    const double centre = g.s2_min + (j - 0.5) * g.s2_step;
    const double theta = std::asin(std::sqrt(centre) / 2.0);  // lambda = 1
    const double sin2 = std::sin(2 * theta) * std::sin(2 * theta);
    for (int k : {1, 15, 30}) {
      const double psi = (k - 0.5) * 3.0 * 3.14159265358979 / 180.0;
      const double expected = 1.0 - 0.5 * sin2 * (1.0 + p * std::cos(2 * psi));
      EXPECT_NEAR(c.polarisation[j - 1][k - 1], expected, 2e-6) << j << " " << k;
    }
    EXPECT_NEAR(c.air[j - 1], std::exp(-100.0 * 0.1 / (std::cos(2 * theta) * 860.0)), 1e-6);
  }
}

// A whole analysis of a flat image of 200 with no offset with ten cross-shaped spots (net 1300),
// the first `inconsistent` of which the x-file reports ten sigma too strong.
struct FlatRun {
  SmallDetector setup{200, 220};
  Image image{200, 220, 200};
  BackgroundMeasurement measured;
  FlatRun(int inconsistent) {
    setup.header.mask = diamond_mask(7, 1, 2);
    setup.header.oscillation = {10.0f, 11.0f};
    setup.exposure.exposure_time = 2.0f;
    for (int i = 0; i < 10; ++i) {
      const int u = 40 + 12 * i, v = 150;
      image.view.at(u, v) += 500;
      for (auto [du, dv] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) image.view.at(u + du, v + dv) += 200;
      const float j = i < inconsistent ? 1700.0f : 1300.0f;
      // I / c = 1300: the background under the spot is 5 x 200 counts.
      setup.header.spots.push_back({float(u), float(v), 1300.0f, j, 40.0f, 1.0f});
    }
  }
  std::string run() {
    std::ostringstream warnings;
    measured =
        analyse_test_image_pixels(setup.header, image.view, setup.experiment, setup.exposure, warnings);
    return warnings.str();
  }
};

const std::string kCorrespondenceWarning =
    " ***WARNING*** Please check a correspondence between .x-file and image-file \n"
    " =====================================================\n";

TEST(TestImageAnalysis, SeventyPercentConsistentIsEnoughSixtyIsNot) {
  EXPECT_EQ(FlatRun(3).run(), "");
  EXPECT_EQ(FlatRun(4).run(), kCorrespondenceWarning);
}

TEST(TestImageAnalysis, FlatImageGivesItsBackgroundInEveryShellAndTheSpotFigures) {
  FlatRun r(0);
  r.setup.experiment.rate_mode = 1.0f;
  r.setup.exposure.beam_intensity = 5.0f;
  r.setup.header.beam.polarisation = 0.0f;
  EXPECT_EQ(r.run(), "");
  const BackgroundMeasurement& p = r.measured;
  EXPECT_NEAR(p.peak_ratio, 500.0 / 1300.0, 1e-6);
  EXPECT_FLOAT_EQ(p.gain, 0.5f);
  EXPECT_FLOAT_EQ(p.background_pixels, 5.0f * 29.0f / 24.0f);
  EXPECT_FLOAT_EQ(p.test_speed, 0.5f);  // 1 read x 1 degree / 2 s
  EXPECT_FLOAT_EQ(p.dose_rate, 2.5f);   // rate mode 1: x (end - start) / t
  EXPECT_NEAR(p.air_length, 860.0 * std::pow(1.5418, 3), 1e-3);
  // Pixels of 200 per 2 s exposure, unpolarised beam: 100 per second before the polarisation
  // and air corrections. The background under the spots equals the table's, so the scale is 1.
  const ImageRings g = image_rings(r.setup.header, r.setup.experiment);
  const ShellCorrections c = shell_corrections(g, 0.0f, 0.1f, p.air_length);
  for (int j = 0; j < kShells; ++j) {
    double pol = 0, pol2 = 0;
    for (int k = 0; k < kBackgroundSectors; ++k) {
      pol += c.polarisation[j][k];
      pol2 += c.polarisation[j][k] * c.polarisation[j][k];
    }
    EXPECT_NEAR(p.background[j], 100.0 * (pol / pol2) / c.air[j], 1e-3 * p.background[j])
        << "shell " << j + 1;
  }
}

TEST(TestImageAnalysis, DoseRateIsPerSecondInRateModeZeroAndKeptOtherwise) {
  struct Case {
    float rate_mode;
    float start, end;
    float dose_rate;
  } cases[] = {{0.0f, 10.0f, 11.0f, 3.0f},
               {1.0f, 10.0f, 11.0f, 3.0f},
               {1.0f, 359.5f, 0.5f, 3.0f},
               {2.0f, 10.0f, 11.0f, 6.0f}};
  for (const auto& c : cases) {
    FlatRun r(0);
    r.setup.experiment.rate_mode = c.rate_mode;
    r.setup.header.oscillation = {c.start, c.end};
    r.setup.exposure.beam_intensity = 6.0f;
    r.run();
    EXPECT_FLOAT_EQ(r.measured.dose_rate, c.dose_rate) << c.rate_mode << " " << c.start;
    EXPECT_FLOAT_EQ(r.measured.test_speed, 0.5f) << "a wrapped image keeps its positive speed";
  }
}

TEST(TestImageAnalysis, ReadOffsetAndDarkSignalAreTakenOffPerRead) {
  FlatRun r(0);
  r.setup.exposure.read_count = 2;
  r.setup.experiment.read_offset_per_read = 20.0f;  // per read, as during the input stage
  r.setup.experiment.dark_rate = 40.0f;    // 2 s x 40 / 2 reads = 40 per pixel
  r.setup.header.beam.polarisation = 0.0f;
  r.run();
  // (200 - 20 - 40) per pixel, x 2 reads / 2 s, before corrections: 140 per second.
  const BackgroundMeasurement& p = r.measured;
  const ImageRings g = image_rings(r.setup.header, r.setup.experiment);
  const ShellCorrections c = shell_corrections(g, 0.0f, 0.1f, p.air_length);
  double pol = 0, pol2 = 0;
  for (int k = 0; k < kBackgroundSectors; ++k) {
    pol += c.polarisation[20][k];
    pol2 += c.polarisation[20][k] * c.polarisation[20][k];
  }
  EXPECT_NEAR(p.background[20], 140.0 * (pol / pol2) / c.air[20], 1e-3 * p.background[20]);
}

TEST(TestImageAnalysis, AnImageThatDoesNotReadEndsTheRunWithTheReadersCode) {
  struct Case {
    const char* what;
    int pixels_x;
    const char* image_format;
    int status;
    const char* message;
  } cases[] = {
      {"header length unreadable", 64, "abc", 2, " ERROR: reading header size"},
      {"file missing", 64, "512", 3, " ERROR: failed to open image file"},
      {"no pixels to allocate", 0, "512", 255, " ERROR: malloc failed"},
  };
  for (const auto& c : cases) {
    DetectorConstants experiment{};
    experiment.pixels_x = experiment.pixels_y = c.pixels_x;
    experiment.reading_order = 1;
    experiment.pixel_size = 0.1f;
    experiment.image_format.assign(c.image_format);
    const std::string xfile = std::string(REAL_DATA_DIR) + "/snase-denzo/osc/snc001.x";
    if (!std::filesystem::exists(xfile)) GTEST_SKIP() << "real data folder absent: " << REAL_DATA_DIR;
    std::ostringstream warnings;
    try {
      analyse_test_image("/nonexistent/image.img", xfile, experiment, TestExposure{}, warnings);
      ADD_FAILURE() << c.what << ": no stop";
    } catch (const common::RunStop& stop) {
      EXPECT_EQ(stop.exit_status, c.status) << c.what;
      ASSERT_EQ(stop.lines.size(), 2u) << c.what;
      EXPECT_EQ(stop.lines[0], c.message) << c.what;
      EXPECT_EQ(stop.lines[1], " image file /nonexistent/image.img") << c.what;
    }
  }
}

TEST(TestImageAnalysis, NoMeasurableSpotEndsTheRun) {
  FlatRun r(0);
  for (auto& spot : r.setup.header.spots) spot.sigma = -1.0f;
  try {
    r.run();
    FAIL() << "no stop";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.exit_status, 1);
    EXPECT_EQ(stop.stream, common::Stream::standard_error);
    ASSERT_EQ(stop.lines.size(), 1u);
    EXPECT_EQ(stop.lines[0], " *** absence of strong reflections in X-file ***");
  }
}

TEST(TestImageAnalysis, AnImageThatDoesNotShowTheXFilesSpotsEndsTheRun) {
  struct Case {
    const char* what;
    int centre, arms;  // counts added to the spot's centre pixel and to each of its four arms
    std::string ratio;
  };
  // Background 200 on the 24 background cells; spot cells the centre and its four neighbours.
  const Case cases[] = {
      // Nothing where the x-file has spots: net 0, ratio 0.
      {"flat image", -500, -200, "0.0"},
      // One bright pixel in a dark patch: peak 100 above, net 100 - 4 x 100 = -300: ratio -1/3.
      {"noise", -400, -300, "-0.33333334"},
  };
  for (const Case& c : cases) {
    FlatRun r(0);
    r.setup.header.path = "test.x";
    r.image.view.path = "test.img";
    for (int i = 0; i < 10; ++i) {
      const int u = 40 + 12 * i, v = 150;
      r.image.view.at(u, v) += c.centre;
      for (auto [du, dv] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) r.image.view.at(u + du, v + dv) += c.arms;
    }
    try {
      r.run();
      ADD_FAILURE() << c.what << ": no stop";
    } catch (const common::RunStop& stop) {
      EXPECT_EQ(stop.exit_status, 1) << c.what;
      EXPECT_EQ(stop.stream, common::Stream::standard_error) << c.what;
      EXPECT_EQ(stop.lines, std::vector<std::string>{" *** image test.img does not show the spots of x-file test.x: "
                                                     "their peaks stand no higher than their background "
                                                     "(peak-to-integral ratio " +
                                                     c.ratio + ")"})
          << c.what;
    }
  }
}

TEST(TestImageAnalysis, WithoutASpotToCheckTheScaleTheImageCountsStandAndAWarningSaysSo) {
  FlatRun r(0);
  for (auto& spot : r.setup.header.spots) spot.scale = 0.001f;  // below 0.002
  r.setup.header.beam.polarisation = 0.0f;
  const std::string warnings = r.run();
  EXPECT_NE(warnings.find("no reflection checks the background scale"), std::string::npos);
  EXPECT_TRUE(std::isfinite(r.measured.background[0]));
  EXPECT_GT(r.measured.background[0], 90.0f);
}

TEST(TestImageAnalysis, InputsThatLeaveNothingToMeasureEndTheRunWithAMessage) {
  struct Case {
    const char* what;
    void (*spoil)(FlatRun&);
  } cases[] = {
      {"beam off the image", [](FlatRun& r) { r.setup.header.beam_x_mm = -5.0f; }},
      {"beam at the edge", [](FlatRun& r) { r.setup.header.beam_y_mm = 0.5f; }},
      {"no spot cells", [](FlatRun& r) { r.setup.header.mask = diamond_mask(7, -1, 2); }},
      {"zero distance", [](FlatRun& r) { r.setup.header.beam.distance = 0.0f; }},
      {"zero exposure", [](FlatRun& r) { r.setup.exposure.exposure_time = 0.0f; }},
  };
  for (const auto& c : cases) {
    FlatRun r(0);
    c.spoil(r);
    try {
      r.run();
      ADD_FAILURE() << c.what << ": no stop";
    } catch (const common::RunStop& stop) {
      EXPECT_EQ(stop.exit_status, 1) << c.what;
      ASSERT_EQ(stop.lines.size(), 1u);
      EXPECT_EQ(stop.lines[0].substr(0, 5), " *** ") << c.what;
    }
  }
}

}  // namespace
