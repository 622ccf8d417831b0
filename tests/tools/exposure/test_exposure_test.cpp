// The test-exposure generator: its files read back through the program's own readers, and its physics.
#include "tools/exposure/test_exposure.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "common/detector_frames.hpp"
#include "common/dials_experiment.hpp"
#include "common/dials_frame.hpp"
#include "common/fixed_input.hpp"
#include "corvan/input/dials_input.hpp"
#include "corvan/input/dials_reflections.hpp"
#include "corvan/input/image_reader.hpp"
#include "corvan/input/xfile_reader.hpp"
#include "corvan/statistics/standard_intensity_curve.hpp"
#include "corvan/symmetry/space_group.hpp"
#include "hdrtools/header_tools.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tests/fixtures/file_text.hpp"
#include "tools/exposure/dials_exposure.hpp"

namespace {

using fixtures::file_contents;

namespace fs = std::filesystem;
using namespace corvan;

class ExposureFolder {
 public:
  std::string path() const { return folder_.path(""); }

 private:
  run_test::ScratchFolder folder_;
};

// A small, quick exposure: 400 x 300 pixels of 0.25 mm, beam off centre.
exposure::ExposureRecipe small_recipe() {
  exposure::ExposureRecipe s;
  s.pixels_x = 400;
  s.pixels_y = 300;
  s.pixel_size_mm = 0.25;
  s.beam_x_mm = 36.0;  // along u, the 300 rows
  s.beam_y_mm = 52.5;  // along v, the 400 values of a row
  s.distance_mm = 120.0;
  return s;
}

TEST(ExposureGenerator, XFileReadsBackThroughTheHeaderReader) {
  ExposureFolder folder;
  const exposure::ExposureRecipe recipe = small_recipe();
  const exposure::Exposure e = exposure::make_exposure(recipe);
  const std::string path = folder.path() + "/a.x";
  std::ofstream(path) << e.xfile;
  DetectorConstants experiment{};
  experiment.pixel_size = static_cast<float>(recipe.pixel_size_mm);
  std::ostringstream warnings;
  const XFileHeader header = read_xfile_header(path, experiment, warnings);
  const BeamGeometry& p = header.beam;
  const TestData& t = header.crystal;
  EXPECT_EQ(warnings.str(), "");
  EXPECT_FLOAT_EQ(p.distance, 480.0f);  // 120 mm of 0.25 mm pixels
  EXPECT_FLOAT_EQ(p.wavelength, 1.0f);
  EXPECT_FLOAT_EQ(p.polarisation, 0.9f);
  EXPECT_FLOAT_EQ(p.spot_axis_1, 0.625f);  // 2.5 pixels of 0.25 mm
  EXPECT_FLOAT_EQ(t.mosaicity, 0.3f);
  EXPECT_EQ(t.space_group, "P43212");
  EXPECT_FLOAT_EQ(t.cell[0], 78.5f);
  EXPECT_FLOAT_EQ(header.beam_x_mm, 36.0f);
  EXPECT_FLOAT_EQ(header.beam_y_mm, 52.5f);
  EXPECT_FLOAT_EQ(header.oscillation.start, 0.0f);
  EXPECT_FLOAT_EQ(header.oscillation.end, 1.0f);
  ASSERT_EQ(header.spots.size(), e.reflections.size());
  for (size_t i = 0; i < e.reflections.size(); ++i) {
    EXPECT_NEAR(header.spots[i].u, e.reflections[i].u, 0.051);
    EXPECT_NEAR(header.spots[i].v, e.reflections[i].v, 0.051);
    EXPECT_NEAR(header.spots[i].second_intensity, e.reflections[i].second_intensity, 0.051);
  }
  EXPECT_EQ(header.mask.width, e.mask_size);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(t.orientation(i, j), e.orientation[i * 3 + j], 1e-8);
}

TEST(ExposureGenerator, OrientationIsARotationOfTheCellsReciprocalBasis) {
  // |M h| is 1/d of the cell for every h, and the columns are a*, b*, c* of the cell.
  exposure::ExposureRecipe recipe;
  recipe.cell = {50.0, 60.0, 70.0, 80.0, 95.0, 105.0};
  recipe.space_group = "P1";
  recipe.pixels_x = recipe.pixels_y = 64;
  recipe.pixel_size_mm = 1.0;
  recipe.beam_x_mm = recipe.beam_y_mm = 32.0;
  const exposure::Exposure e = exposure::make_exposure(recipe);
  const Matrix3 b = reciprocal_basis_from_cell(50.0f, 60.0f, 70.0f, 80.0f * 0.0174532925f,
                                               95.0f * 0.0174532925f, 105.0f * 0.0174532925f);
  for (const auto& h : {std::array<int, 3>{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, -3, 5}, {-4, 1, 1}}) {
    double m2 = 0, b2 = 0;
    for (int i = 0; i < 3; ++i) {
      double mi = 0, bi = 0;
      for (int j = 0; j < 3; ++j) {
        mi += e.orientation[i * 3 + j] * h[j];
        bi += b(i, j) * h[j];
      }
      m2 += mi * mi;
      b2 += bi * bi;
    }
    EXPECT_NEAR(m2, b2, 1e-6 * b2);
  }
}

TEST(ExposureGenerator, ImagesReadBackInEveryReadingOrderRawAndPacked) {
  ExposureFolder folder;
  exposure::ExposureRecipe recipe = small_recipe();
  const exposure::Exposure reference = exposure::make_exposure(recipe);
  for (int order = 1; order <= 8; ++order) {
    recipe.reading_order = order;
    recipe.header_bytes = order % 2 ? 4096 : 512;
    recipe.packed_version = order % 2 ? PackedVersion::v1 : PackedVersion::v2;
    const auto files = exposure::write_exposure(recipe, folder.path(), "o" + std::to_string(order));
    // The CBF and HDF5 files keep the same file order; the CBF library is loaded beside the
    // CCP4 library that wrote the packed file, in the same program.
    for (const auto& [format, image] : {std::pair{std::to_string(recipe.header_bytes), files.raw_image},
                                        {std::string("pck"), files.packed_image},
                                        {std::string("cbf"), files.cbf_image},
                                        {std::string("h5"), files.hdf5_master}}) {
      DetectorConstants e{};
      e.pixels_x = recipe.pixels_x;
      e.pixels_y = recipe.pixels_y;
      e.reading_order = order;
      e.image_format.assign(format);
      corvan::PixelArray pixels;
      const auto status = read_image(e, image, pixels);
      ASSERT_EQ(status.code, 0) << status.message << status.detail;
      EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), reference.pixels.begin()))
          << "order " << order << " " << format;
    }
  }
}

TEST(ExposureGenerator, DetectorTableRowsDescribeBothImages) {
  exposure::ExposureRecipe recipe = small_recipe();
  recipe.reading_order = 5;
  recipe.detector_name = "gen";
  const std::string table = exposure::detector_table(recipe);
  EXPECT_NE(table.find(" gen ccd 100.0 0.25 400 300 2.0 0.5 1.0 0.0 20.0 0.03 4096 BC BA 0 0.0\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find(" gen-pck ccd 100.0 0.25 400 300 2.0 0.5 1.0 0.0 20.0 0.03 pck BC BA 0 0.0\n"),
            std::string::npos);
  EXPECT_EQ(table.substr(table.size() - 4), "end\n");
}

TEST(ExposureGenerator, RawHeaderCarriesExposureTimeAndReadCountForTheHeaderTools) {
  ExposureFolder folder;
  exposure::ExposureRecipe recipe = small_recipe();
  recipe.exposure_time = 30.0;
  recipe.read_count = 2;
  const auto files = exposure::write_exposure(recipe, folder.path(), "h");
  const std::string bytes = file_contents(files.raw_image);
  ASSERT_EQ(bytes.size(), 4096u + 2u * 400u * 300u);
  const auto header = hdrtools::decode_header(reinterpret_cast<const unsigned char*>(bytes.data()));
  EXPECT_EQ(header.word(hdrtools::kExposureTimeWord), 30000);
  EXPECT_EQ(header.word(hdrtools::kReadCountWord), 2);
}

TEST(ExposureGenerator, TheSameSeedGivesTheSameFilesAnotherSeedOtherCounts) {
  ExposureFolder folder;
  exposure::ExposureRecipe recipe = small_recipe();
  const auto a = exposure::write_exposure(recipe, folder.path(), "a");
  const auto b = exposure::write_exposure(recipe, folder.path(), "b");
  EXPECT_EQ(file_contents(a.raw_image), file_contents(b.raw_image));
  EXPECT_EQ(file_contents(a.packed_image), file_contents(b.packed_image));
  std::string xa = file_contents(a.xfile), xb = file_contents(b.xfile);
  xa.replace(xa.find("'a.img'"), 7, "'b.img'");  // the x-file names its image
  EXPECT_EQ(xa, xb);
  recipe.seed = 7;
  const auto c = exposure::write_exposure(recipe, folder.path(), "c");
  EXPECT_NE(file_contents(a.raw_image), file_contents(c.raw_image));
}

TEST(ExposureGenerator, SymmetryMatesShareTheirIntensityAndAbsencesStayAway) {
  exposure::ExposureRecipe recipe;
  recipe.oscillation_end = 20.0;  // many reflections, mates among them
  recipe.pixels_x = recipe.pixels_y = 512;
  recipe.pixel_size_mm = 0.2;
  const exposure::Exposure e = exposure::make_exposure(recipe);
  const SpaceGroupSymmetry symmetry(recipe.space_group);
  std::map<std::array<int, 3>, double> full;
  int mates = 0;
  for (const auto& r : e.reflections) {
    EXPECT_FALSE(symmetry.is_absent(r.h, r.k, r.l)) << r.h << " " << r.k << " " << r.l;
    const AsuReflection u = symmetry.asu_representative(r.h, r.k, r.l);
    const auto [it, fresh] = full.emplace(std::array<int, 3>{u.h, u.k, u.l}, r.full_intensity);
    if (!fresh) {
      ++mates;
      EXPECT_DOUBLE_EQ(it->second, r.full_intensity);
    }
  }
  EXPECT_GT(mates, 10);
}

// The statistics the x-file carries: mean intensity per shell against the standard curve
// follows scale x exp(-B s2 / 2), checked by a straight-line fit of the log ratio.
TEST(ExposureGenerator, IntensitiesFollowTheStandardCurveWithTheChosenScaleAndB) {
  ExposureFolder folder;
  exposure::ExposureRecipe recipe;
  recipe.oscillation_end = 3.0;
  recipe.scale = 0.2;
  recipe.b_factor = 16.0;
  recipe.resolution_limit = 2.0;
  const auto files = exposure::write_exposure(recipe, folder.path(), "w");
  DetectorConstants experiment{};
  experiment.pixel_size = 0.1f;
  std::ostringstream warnings;
  const TestData t = read_xfile_header(files.xfile, experiment, warnings).crystal;
  auto reflections = std::make_unique<TestReflectionList>();
  const SpaceGroupSymmetry symmetry(t.space_group.view());
  read_one_xfile(files.xfile, symmetry, t, *reflections, warnings);
  ASSERT_GT(reflections->count(), 1500);
  constexpr int kBins = 8;
  const double s2_low = 1.0 / 144.0, s2_high = 0.25;
  std::array<double, kBins> sum_i{}, sum_std{}, sum_s2{};
  std::array<int, kBins> n{};
  for (int i = 0; i < reflections->count(); ++i) {
    const auto& r = reflections->items[static_cast<size_t>(i)];
    if (r.s2 < s2_low || r.s2 >= s2_high) continue;
    const int bin = static_cast<int>((r.s2 - s2_low) / (s2_high - s2_low) * kBins);
    sum_i[bin] += r.intensity;
    sum_std[bin] += standard_intensity_at(r.s2);
    sum_s2[bin] += r.s2;
    ++n[bin];
  }
  // Least squares of ln(<I> / <standard>) = ln(scale) - (B/2) s2.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int points = 0;
  for (int b = 0; b < kBins; ++b) {
    if (n[b] < 50) continue;
    const double x = sum_s2[b] / n[b], y = std::log(sum_i[b] / sum_std[b]);
    sx += x, sy += y, sxx += x * x, sxy += x * y;
    ++points;
  }
  ASSERT_GE(points, 6);
  const double slope = (points * sxy - sx * sy) / (points * sxx - sx * sx);
  const double intercept = (sy - slope * sx) / points;
  EXPECT_NEAR(-2.0 * slope, recipe.b_factor, 3.0);
  EXPECT_NEAR(std::exp(intercept), recipe.scale, 0.2 * recipe.scale);
}

// The detector splits an exposure evenly over its reads and the image holds one read: two
// reads of a 2 s exposure collect what one read of 1 s does, pixel for pixel.
TEST(ExposureGenerator, TwoReadsOfTwiceTheTimeGiveTheImageOfOneRead) {
  exposure::ExposureRecipe one = small_recipe();
  exposure::ExposureRecipe two = one;
  two.exposure_time = 2.0;
  two.read_count = 2;
  EXPECT_DOUBLE_EQ(exposure::seconds_per_read(two), 1.0);
  const exposure::Exposure a = exposure::make_exposure(one), b = exposure::make_exposure(two);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(a.xfile, b.xfile);
}

// The crystal diffracts per second: four times the exposure records four times every
// reflection's intensity, the same crystal imaged longer. What the image measures follows
// within counting noise: the summed intensities four times as large, and since every count
// is Poisson, the summed variances four times as large too (sigmas twice as large).
TEST(ExposureGenerator, ALongerExposureImagesTheSameCrystalScaledUp) {
  exposure::ExposureRecipe short_one = small_recipe();
  short_one.oscillation_end = 2.0;  // more reflections for the sums
  exposure::ExposureRecipe long_one = short_one;
  long_one.exposure_time = 4.0;
  const exposure::Exposure a = exposure::make_exposure(short_one), b = exposure::make_exposure(long_one);
  ASSERT_EQ(a.reflections.size(), b.reflections.size());
  ASSERT_GT(a.reflections.size(), 200u);
  double intensity_a = 0, intensity_b = 0, variance_a = 0, variance_b = 0;
  for (size_t i = 0; i < a.reflections.size(); ++i) {
    const auto &ra = a.reflections[i], &rb = b.reflections[i];
    ASSERT_EQ(std::tie(ra.h, ra.k, ra.l), std::tie(rb.h, rb.k, rb.l));
    EXPECT_NEAR(rb.full_intensity, 4.0 * ra.full_intensity, 1e-9 * rb.full_intensity);
    intensity_a += ra.second_intensity, intensity_b += rb.second_intensity;
    variance_a += ra.sigma * ra.sigma, variance_b += rb.sigma * rb.sigma;
  }
  EXPECT_NEAR(intensity_b / intensity_a, 4.0, 0.2);
  EXPECT_NEAR(variance_b / variance_a, 4.0, 0.2);
}

// A rotation image records a reflection in proportion to the time it takes to cross the
// sphere, 1 / sqrt(sin^2 2theta - zeta^2) for zeta = lambda s_y, its diffracted ray's part
// along the spindle: the summed counts of each fully recorded spot, worked out from its indices
// alone, give back the crystal's intensity for reflections the rotation sweeps slowly through
// the sphere (near the spindle and at low angle, a Lorentz factor up to ten) as for those it
// sweeps fast.
TEST(ExposureGenerator, ImagesCarryTheLorentzFactorOfTheRotation) {
  exposure::ExposureRecipe recipe;
  recipe.oscillation_end = 4.0;
  recipe.scale = 0.02;  // no spot near the 16-bit ceiling
  recipe.resolution_limit = 2.0;
  const exposure::Exposure e = exposure::make_exposure(recipe);
  struct Group {
    double counts = 0, expected = 0;
    int n = 0;
  } slow, fast;
  for (const auto& r : e.reflections) {
    if (r.recorded < 0.999) continue;
    double s[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
      s[i] = e.orientation[i * 3] * r.h + e.orientation[i * 3 + 1] * r.k + e.orientation[i * 3 + 2] * r.l;
    const double s2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    const double sin_theta = recipe.wavelength * std::sqrt(s2) / 2;
    const double sin_2theta = 2 * sin_theta * std::sqrt(1 - sin_theta * sin_theta);
    const double zeta = recipe.wavelength * s[1];
    const double correction = std::sqrt(sin_2theta * sin_2theta - zeta * zeta);
    // The spot's pixels less its background: the summation estimate in counts.
    const double counts = r.second_intensity / r.intensity_scale;
    const double expected = r.full_intensity * r.polarisation * r.air_transmission / correction;
    Group& g = correction < 0.15 ? slow : fast;
    g.counts += counts;
    g.expected += expected;
    ++g.n;
  }
  ASSERT_GT(slow.n, 30);
  ASSERT_GT(fast.n, 300);
  EXPECT_NEAR(slow.counts / slow.expected, 1.0, 0.05);
  EXPECT_NEAR(fast.counts / fast.expected, 1.0, 0.05);
}

// DIALS' files of an exposure, read back by the planner's own readers: the geometry that the
// frame conversion makes of the experiment list is the generator's (orientation, distance,
// beam on the panel, the spindle along the fast axis and the image's u against the
// laboratory's x), every spot of the table lies where that experiment predicts it, and the
// intensities corrected with the table's lp are the x-file's, less the air absorption that
// DIALS does not correct.
TEST(ExposureGenerator, DialsFilesDescribeTheSameExposure) {
  ExposureFolder folder;
  const exposure::ExposureRecipe recipe = small_recipe();
  const auto files = exposure::write_exposure(recipe, folder.path(), "d");
  const exposure::Exposure e = exposure::make_exposure(recipe, "d.img");
  const common::DialsExperiment x = common::read_dials_experiment(files.dials_experiment);
  const common::DialsGeometry dials = common::dials_geometry(x);
  const common::PlannerGeometry g = common::planner_geometry(dials);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(g.orientation(i, j), e.orientation[i * 3 + j], 1e-12) << i << j;
  EXPECT_NEAR(g.distance_mm, 120.0, 1e-12);
  // Pixel i of DIALS spans i to i + 1; the generator's pixel u has its centre at u.
  EXPECT_NEAR(g.beam_slow_px, 36.0 / 0.25 - 0.5, 1e-9);
  EXPECT_NEAR(g.beam_fast_px, 52.5 / 0.25 - 0.5, 1e-9);
  EXPECT_NEAR(g.fast_in_frame[1], 1.0, 1e-12);   // the spindle
  EXPECT_NEAR(g.slow_in_frame[0], -1.0, 1e-12);  // against x
  EXPECT_EQ(x.panels.front().image_size, (std::array<int, 2>{400, 300}));
  EXPECT_DOUBLE_EQ(x.scan.width_deg, 1.0);
  EXPECT_EQ(x.hall_symbol, " P 4nw 2abw");

  const corvan::DialsReflectionTable table = corvan::read_dials_reflections(files.dials_reflections);
  ASSERT_EQ(table.rows, e.reflections.size());
  // Each spot predicted in DIALS' laboratory: s1 = s0 + R(phi) A* h meets the panel's plane
  // origin + x fast + y slow (millimetres) where s1 t = origin + x fast + y slow.
  const common::Vec3d s0{0.0, 0.0, -1.0 / x.wavelength};
  const auto& panel = x.panels.front();
  const double pixel = panel.pixel_size_mm[0];
  const auto& a = x.real_axes;
  const double volume = common::dot(a[0], common::cross(a[1], a[2]));
  const std::array<common::Vec3d, 3> star{common::cross(a[1], a[2]), common::cross(a[2], a[0]),
                                          common::cross(a[0], a[1])};
  int corrected = 0;
  for (std::size_t row = 0; row < table.rows; ++row) {
    const exposure::Reflection& r = e.reflections[row];
    const auto& hkl = table.miller_index[row];
    ASSERT_EQ(std::tie(hkl[0], hkl[1], hkl[2]), std::tie(r.h, r.k, r.l));
    common::Vec3d q{};
    for (int i = 0; i < 3; ++i) q[i] = (star[0][i] * r.h + star[1][i] * r.k + star[2][i] * r.l) / volume;
    const common::Vec3d p = common::multiply(common::rotation_about(x.rotation_axis, r.phi_deg), q);
    const common::Vec3d s1{s0[0] + p[0], s0[1] + p[1], s0[2] + p[2]};
    // Solve x fast + y slow - t s1 = -origin by Cramer's rule.
    const common::Vec3d f = panel.fast_axis, s = panel.slow_axis, o = panel.origin_mm;
    const common::Vec3d minus_s1{-s1[0], -s1[1], -s1[2]}, minus_o{-o[0], -o[1], -o[2]};
    const double det = common::dot(f, common::cross(s, minus_s1));
    const double fast_mm = common::dot(minus_o, common::cross(s, minus_s1)) / det;
    const double slow_mm = common::dot(f, common::cross(minus_o, minus_s1)) / det;
    const auto& xyz = (*table.xyzcal_px)[row];
    EXPECT_NEAR(xyz[0], fast_mm / pixel, 1e-6) << row;
    EXPECT_NEAR(xyz[1], slow_mm / pixel, 1e-6) << row;
    const auto c = corvan::corrected_intensity(table, row);
    if (!c || r.recorded < exposure::kSmallestUsedFraction) continue;
    ++corrected;
    EXPECT_NEAR(c->intensity, r.intensity / r.recorded * r.air_transmission,
                1e-9 * std::abs(r.intensity / r.recorded) + 1e-9);
  }
  EXPECT_GT(corrected, 100);
}

// A sweep is the same crystal turned on image after image: each image's oscillation starts
// where the one before ended, a reflection that several images share is split between them
// in fractions that make one whole reflection, the first image is the lone exposure's and
// every later one has counting noise of its own; its CBF headers and experiment list say so.
TEST(ExposureGenerator, ASweepIsConsecutiveOscillationsOfTheSameCrystal) {
  ExposureFolder folder;
  exposure::ExposureRecipe recipe = small_recipe();
  recipe.oscillation_end = 0.5;
  constexpr int kImages = 4;
  const exposure::SweepFiles sweep = exposure::write_sweep(recipe, folder.path(), "s", kImages);
  ASSERT_EQ(sweep.cbf_images.size(), static_cast<size_t>(kImages));
  std::map<std::tuple<int, int, int>, double> recorded;
  std::map<std::tuple<int, int, int>, double> phi, lorentz;
  std::vector<std::vector<std::int32_t>> counts;
  for (int image = 1; image <= kImages; ++image) {
    DetectorConstants experiment{};
    experiment.pixel_size = static_cast<float>(recipe.pixel_size_mm);
    std::ostringstream warnings;
    const XFileHeader header = read_xfile_header(sweep.xfiles[image - 1], experiment, warnings);
    EXPECT_FLOAT_EQ(header.oscillation.start, 0.5f * (image - 1));
    EXPECT_FLOAT_EQ(header.oscillation.end, 0.5f * image);
    exposure::ExposureRecipe one = recipe;
    one.oscillation_start = 0.5 * (image - 1);
    one.oscillation_end = 0.5 * image;
    one.image_number = image;
    for (const auto& r : exposure::make_exposure(one).reflections) {
      recorded[{r.h, r.k, r.l}] += r.recorded;
      phi[{r.h, r.k, r.l}] = r.phi_deg;
      lorentz[{r.h, r.k, r.l}] = r.lorentz_correction;
    }
    common::DetectorFrame frame;
    ASSERT_TRUE(common::read_cbf_frame(sweep.cbf_images[image - 1], common::FrameSize{400, 300}, frame));
    EXPECT_DOUBLE_EQ(frame.exposure_time.value_or(0.0), 1.0);
    counts.push_back(frame.values);
    const std::string header_text = file_contents(sweep.cbf_images[image - 1]).substr(0, 2000);
    EXPECT_NE(header_text.find("GENERIC_MINI"), std::string::npos);
    const char* const starts[] = {"0", "0.5", "1", "1.5"};
    EXPECT_NE(header_text.find(std::string("# Start_angle ") + starts[image - 1] + " deg."),
              std::string::npos)
        << header_text;
    EXPECT_NE(header_text.find("# Beam_xy (209.5, 143.5) pixels"), std::string::npos);
  }
  // Reflections whose centre passes the sphere in the middle of the sweep, 0.75 degree from
  // either end, and that the rotation sweeps through the sphere at a fifth of its speed or
  // faster (a rocking width of at most 0.3 degree / 0.2 sin 2theta) are whole in it: their
  // parts add up to one reflection, less the slivers of under 1 % that an image leaves out.
  int whole = 0;
  for (const auto& [hkl, fraction] : recorded) {
    const double centre = phi.at(hkl) > 180 ? phi.at(hkl) - 360 : phi.at(hkl);
    if (centre < 0.75 || centre > 1.25 || lorentz.at(hkl) < 0.2) continue;
    EXPECT_LE(fraction, 1.0 + 1e-9);
    EXPECT_GT(fraction, 0.98);
    ++whole;
  }
  EXPECT_GT(whole, 20);
  const auto lone = exposure::write_exposure(recipe, folder.path(), "lone");
  common::DetectorFrame lone_frame;
  ASSERT_TRUE(common::read_cbf_frame(lone.cbf_image, common::FrameSize{400, 300}, lone_frame));
  EXPECT_EQ(counts[0], lone_frame.values);
  EXPECT_NE(counts[1], counts[0]);
  const common::DialsExperiment x = common::read_dials_experiment(sweep.experiment_list);
  EXPECT_EQ(x.scan.first_image, 1);
  EXPECT_EQ(x.scan.last_image, kImages);
  EXPECT_DOUBLE_EQ(x.scan.width_deg, 0.5);
}

// meridant predicts, from the generated x-file, where each reflection of its image lies; the
// generator drew them there. With the beam off the plate's centre a mirror of the pattern in
// either image direction (u -> 2 x beam - u) would put them tens of millimetres away.
TEST(ExposureGenerator, MeridantPredictsTheDrawnSpotsWithTheBeamOffCentre) {
  ExposureFolder folder;
  exposure::ExposureRecipe recipe;
  recipe.pixels_x = recipe.pixels_y = 1500;
  recipe.pixel_size_mm = 0.08;  // the plate meridant assumes without FORMAT: 80 micrometre pixels
  recipe.beam_x_mm = 45.0;
  recipe.beam_y_mm = 70.0;
  recipe.distance_mm = 120.0;
  const exposure::Exposure e = exposure::make_exposure(recipe);
  std::ofstream(folder.path() + "/off.x") << e.xfile;
  const std::string run = "cd '" + folder.path() + "' && printf 'XFILE off.x\\nSPACE GROUP P43212\\n' | '" +
                          MERIDANT_BIN + "' > meridant.txt 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0);
  const std::string log = file_contents(folder.path() + "/meridant.txt");
  EXPECT_EQ(log.find("check the film rotation"), std::string::npos);

  std::multimap<std::tuple<int, int, int>, const exposure::Reflection*> drawn;
  for (const auto& r : e.reflections) drawn.emplace(std::tuple{r.h, r.k, r.l}, &r);
  std::ifstream mer(folder.path() + "/off.x.mer");
  std::string line;
  for (int i = 0; i < 5; ++i) std::getline(mer, line);  // title, matrix, oscillation line
  int pairs = 0;
  double sum_du2 = 0, sum_dv2 = 0;
  while (std::getline(mer, line) && common::read_I(line, 1, 4) != 999) {
    // h, k, l as 3I4; the predicted position as 2F7.1 in columns 50 to 63.
    const auto h = common::read_I(line, 1, 4), k = common::read_I(line, 5, 4), l = common::read_I(line, 9, 4);
    const auto u = common::read_F(line, 50, 7, 1), v = common::read_F(line, 57, 7, 1);
    ASSERT_TRUE(h && k && l && u && v) << line;
    const auto [first, last] = drawn.equal_range({int(*h), int(*k), int(*l)});
    for (auto it = first; it != last; ++it) {
      ++pairs;
      sum_du2 += (*u - it->second->u) * (*u - it->second->u);
      sum_dv2 += (*v - it->second->v) * (*v - it->second->v);
    }
  }
  ASSERT_GT(pairs, 300);
  // Within the 0.05 pixel of the printed tenth, and meridant's single precision.
  EXPECT_LT(std::sqrt(sum_du2 / pairs), 0.1);
  EXPECT_LT(std::sqrt(sum_dv2 / pairs), 0.1);
}

TEST(ExposureGenerator, SpecsThatDescribeNoExposureAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(exposure::ExposureRecipe&);
  } cases[] = {
      {"no oscillation", [](exposure::ExposureRecipe& s) { s.oscillation_end = s.oscillation_start; }},
      {"reading order 9", [](exposure::ExposureRecipe& s) { s.reading_order = 9; }},
      {"flat cell", [](exposure::ExposureRecipe& s) { s.cell[3] = 180.0; }},
      {"spot too large for the mask", [](exposure::ExposureRecipe& s) { s.spot_radius_px = 30.0; }},
      {"resolution beyond the wavelength", [](exposure::ExposureRecipe& s) { s.resolution_limit = 0.4; }},
      {"ten reads", [](exposure::ExposureRecipe& s) { s.read_count = 10; }},
  };
  for (const auto& c : cases) {
    exposure::ExposureRecipe recipe = small_recipe();
    c.spoil(recipe);
    EXPECT_THROW(exposure::make_exposure(recipe), std::invalid_argument) << c.what;
  }
}

TEST(ExposureGenerator, TheToolWritesTheFilesAndRefusesUnknownKeys) {
  ExposureFolder folder;
  const std::string tool = std::string(TOOLS_DIR) + "/make_test_exposure";
  if (!fs::exists(tool)) GTEST_SKIP() << "tool not built: " << tool;
  const std::string out = folder.path() + "/out";
  std::string command =
      tool + " " + folder.path() + " t pixels=200,200 pixel_size=0.5 beam=50,50 seed=4 >" + out + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << file_contents(out);
  for (const char* name : {"/t.x", "/t.img", "/t.pck", "/detector-inf.dat"})
    EXPECT_TRUE(fs::exists(folder.path() + name)) << name;
  command = tool + " " + folder.path() + " t colour=blue >" + out + " 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(file_contents(out).find("unknown key \"colour\""), std::string::npos);
}

}  // namespace
