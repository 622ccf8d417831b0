// Makes a realistic test exposure: DENZO x-file, raw, CCP4 packed, CBF and Eiger HDF5 image, and the detector-table rows.
#include "tools/exposure/test_exposure.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "common/detector_frames.hpp"
#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/geometry.hpp"
#include "corvan/input/image_reader.hpp"
#include "corvan/statistics/standard_intensity_curve.hpp"
#include "corvan/symmetry/space_group.hpp"
#include "hdrtools/header_tools.hpp"
#include "tools/exposure/dials_exposure.hpp"

namespace exposure {
namespace {

using common::A;
using common::F;
using common::I;
using common::X;

constexpr double kPi = common::kPi<double>;
constexpr double kRad = kPi / 180.0;
constexpr double kAirLengthMm = 860.0;  // attenuation length of air at 1.5418 A
constexpr double kAirWavelength = 1.5418;
constexpr double kBackgroundFalloffS2 = 0.1;  // A^-2: the background halves by 1/d^2 = 0.1
constexpr double kGuardCells = 2.0;           // zero cells between the spot and its background
constexpr double kBackgroundRing = 2.0;       // background cells at least this wide around the guard
constexpr double kSmallestFraction = 0.01;    // less of a reflection on the image is not predicted
constexpr double kMaxCount = 65535.0;
constexpr double kLowResolutionLimit = 100.0;  // A, written to the x-file
constexpr int kMaxMaskSize = 50;
// The plate's u axis runs against the laboratory's x, as DENZO says of it with this film rotation.
constexpr double kFilmRotationDeg = 90.0;
constexpr int kEdgeMarginPx = 10;                 // corvan keeps this clear of the image edge
constexpr double kMosflmFirstBackgroundD = 30.0;  // A: MOSFLM's background list starts here
constexpr int kMosflmBackgroundSteps = 100;       // lines after the first, to the usable radius

using Mat3 = std::array<double, 9>;  // row by row
using Vec3 = std::array<double, 3>;

Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
  return c;
}

Vec3 times(const Mat3& m, double h, double k, double l) {
  return {m[0] * h + m[1] * k + m[2] * l, m[3] * h + m[4] * k + m[5] * l, m[6] * h + m[7] * k + m[8] * l};
}

// DENZO's elementary rotations, in the internal frame (component 2 along the spindle).
Mat3 rot_spindle(double deg) {
  const double c = std::cos(deg * kRad), s = std::sin(deg * kRad);
  return {c, 0, s, 0, 1, 0, -s, 0, c};
}
Mat3 rot_axis1(double deg) {
  const double c = std::cos(deg * kRad), s = std::sin(deg * kRad);
  return {1, 0, 0, 0, c, s, 0, -s, c};
}
Mat3 rot_axis3(double deg) {
  const double c = std::cos(deg * kRad), s = std::sin(deg * kRad);
  return {c, s, 0, -s, c, 0, 0, 0, 1};
}

// The zero-setting matrix of the cell for spindle axis 1 0 0 and vertical axis 0 1 0: its
// columns are a*, b*, c*, with a* along the spindle.
Mat3 zero_setting(const std::array<double, 6>& cell) {
  const double ca = std::cos(cell[3] * kRad), cb = std::cos(cell[4] * kRad), cg = std::cos(cell[5] * kRad);
  const double sa = std::sin(cell[3] * kRad), sb = std::sin(cell[4] * kRad), sg = std::sin(cell[5] * kRad);
  const double volume =
      cell[0] * cell[1] * cell[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  const double r1 = cell[1] * cell[2] * sa / volume, r2 = cell[0] * cell[2] * sb / volume,
               r3 = cell[0] * cell[1] * sg / volume;
  const double cs1 = (cb * cg - ca) / (sb * sg), cs2 = (cg * ca - cb) / (sg * sa),
               cs3 = (ca * cb - cg) / (sa * sb);
  const double sn3 = std::sqrt(1 - cs3 * cs3);
  const double t = (cs1 - cs3 * cs2) / sn3;
  const double u = std::sqrt(1 - cs1 * cs1 - cs2 * cs2 - cs3 * cs3 + 2 * cs1 * cs2 * cs3) / sn3;
  return {0,  sn3 * r2, t * r3,  //
          r1, cs3 * r2, cs2 * r3, 0, 0, -r3 * u};
}

// Counter-based random numbers: the same key gives the same draws whatever the order of use.
struct Random {
  std::uint64_t state;
  explicit Random(std::uint64_t key) : state(key) {}
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }  // (0, 1)
  double normal() { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * kPi * uniform()); }
  // Poisson counts: multiplication of uniforms for small means, the normal limit beyond.
  double poisson(double mean) {
    if (mean <= 0) return 0;
    if (mean < 30) {
      const double limit = std::exp(-mean);
      double product = uniform();
      int n = 0;
      while (product > limit) {
        product *= uniform();
        ++n;
      }
      return n;
    }
    return std::max(0.0, std::floor(mean + std::sqrt(mean) * normal() + 0.5));
  }
};

std::uint64_t reflection_key(std::uint64_t seed, int h, int k, int l) {
  Random r(seed);
  std::uint64_t key = r.next();
  for (int index : {h, k, l})
    key = Random(key ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(index) + 4096)).next();
  return key;
}

const char* corner_codes(int reading_order) {
  static const char* const codes[] = {"",      "DC DA", "DA DC", "CD CB", "CB CD",
                                      "BC BA", "BA BC", "AB AD", "AD AB"};
  return codes[reading_order];
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument("test exposure: " + what);
}

void check_recipe(const ExposureRecipe& s) {
  for (int i = 0; i < 3; ++i) check(s.cell[static_cast<size_t>(i)] > 0, "cell edges must be positive");
  for (int i = 3; i < 6; ++i)
    check(s.cell[static_cast<size_t>(i)] > 0 && s.cell[static_cast<size_t>(i)] < 180,
          "cell angles lie between 0 and 180");
  check(s.mosaicity_deg > 0, "mosaicity must be positive");
  check(s.scale > 0, "scale must be positive");
  check(s.wavelength > 0 && s.distance_mm > 0 && s.pixel_size_mm > 0,
        "wavelength, distance and pixel size must be positive");
  check(s.pixels_x >= 16 && s.pixels_y >= 16 && s.pixels_x <= 9999 && s.pixels_y <= 9999,
        "the detector has 16 to 9999 pixels each way");
  check(s.reading_order >= 1 && s.reading_order <= 8, "reading order is 1 to 8");
  check(s.header_bytes > 0, "the raw image needs a header");
  check(s.exposure_time > 0 && s.read_count >= 1 && s.read_count <= 9,
        "exposure time positive, 1 to 9 reads");
  check(s.oscillation_end != s.oscillation_start, "the oscillation needs a width");
  check(s.spot_radius_px >= 0.5, "spot radius at least half a pixel");
  check(s.background_level >= 0 && s.read_offset >= 0 && s.dark_rate >= 0,
        "background, offset and dark signal are not negative");
  check(s.counts_scale > 0, "counts scale must be positive");
  check(s.detector_name.size() >= 1 && s.detector_name.size() <= 11, "detector name of 1 to 11 characters");
  check(s.image_number >= 1, "images are numbered from 1");
}

// The profile mask: spot cells within the spot radius of the centre cell, a guard of zero
// cells, background cells around.
struct Mask {
  int size = 0;
  int centre = 0;  // the centre cell, on the spot's centre pixel
  std::vector<int> cells;
  int cell(int a, int b) const { return cells[static_cast<size_t>((a - 1) * size + (b - 1))]; }
};

Mask make_mask(double radius) {
  Mask m;
  m.size = 2 * static_cast<int>(std::ceil(radius + kGuardCells + kBackgroundRing)) + 1;
  check(m.size <= kMaxMaskSize, "spot radius too large for a 50 x 50 profile mask");
  m.centre = m.size / 2 + 1;
  m.cells.resize(static_cast<size_t>(m.size * m.size));
  for (int a = 1; a <= m.size; ++a)
    for (int b = 1; b <= m.size; ++b) {
      const double d = std::hypot(a - m.centre, b - m.centre);
      m.cells[static_cast<size_t>((a - 1) * m.size + (b - 1))] = d <= radius                 ? 2
                                                                 : d <= radius + kGuardCells ? 0
                                                                                             : 1;
    }
  return m;
}

// Geometry of the camera.
struct Camera {
  double distance_px = 0;
  double beam_u = 0, beam_v = 0;  // pixels
  double wavelength = 0;
  double polarisation = 0;
  double air_length = 0;
  double pixel_size = 0;

  // sin^2(2 theta) and cos(2 theta) at squared distance r2 (pixels^2) from the beam.
  double cos_2theta(double r2) const { return distance_px / std::sqrt(r2 + distance_px * distance_px); }
  double s2_at(double r2) const {
    const double sin_theta = std::sqrt((1 - cos_2theta(r2)) / 2);
    return 4 * sin_theta * sin_theta / (wavelength * wavelength);
  }
  // Polarisation factor of a point (du, dv) from the beam: the beam's polarisation plane
  // contains the v axis (psi, the angle to v).
  double polarisation_factor(double du, double dv) const {
    const double r2 = du * du + dv * dv;
    if (r2 == 0) return 1;
    const double c = cos_2theta(r2);
    const double sin2 = 1 - c * c;
    const double cos_2psi = (dv * dv - du * du) / r2;
    return 1 - 0.5 * sin2 * (1 + polarisation * cos_2psi);
  }
  double air_transmission(double r2) const {
    return std::exp(-distance_px * pixel_size / (cos_2theta(r2) * air_length));
  }
};

// Cumulative triangular profile of half-width w at x from its centre.
double triangle_cdf(double x, double w) {
  if (x <= -w) return 0;
  if (x >= w) return 1;
  if (x <= 0) return (x + w) * (x + w) / (2 * w * w);
  return 1 - (w - x) * (w - x) / (2 * w * w);
}

double wrap180(double deg) {
  double a = std::fmod(deg, 360.0);
  if (a >= 180) a -= 360;
  if (a < -180) a += 360;
  return a;
}

// The value of a reflection column: with one decimal where it fits, else whole, as DENZO
// writes overloads.
std::string count_field(double value, int width) {
  const double limit_one_decimal = std::pow(10.0, width - 2) - 0.05;
  if (value < limit_one_decimal && value > -std::pow(10.0, width - 3) + 0.05)
    return common::format_F(value, width, 1);
  const double whole_limit = std::pow(10.0, width - 1) - 1;
  return common::format_I(
      static_cast<long long>(std::llround(std::clamp(value, -whole_limit / 10, whole_limit))), width);
}

struct Predictor {
  const ExposureRecipe& recipe;
  const Camera& camera;
  Mat3 m;
  double width_deg;
  double s2_limit;
  int rows, row_length;

  // The observations of one reflection on this image (at most one per crossing).
  void observe(int h, int k, int l, std::vector<Reflection>& out) const {
    const Vec3 s = times(m, h, k, l);
    const double s2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    if (s2 == 0 || s2 > s2_limit) return;
    const double lambda = recipe.wavelength;
    const double rho = std::hypot(s[0], s[2]);
    if (rho == 0) return;  // on the spindle axis: never on the sphere
    // On the sphere the turned vector's beam component is -lambda s2 / 2: rho cos(phi + alpha).
    const double kappa = -lambda * s2 / (2 * rho);
    if (std::abs(kappa) > 1) return;
    const double alpha = std::atan2(s[0], s[2]);
    const double sin_theta = lambda * std::sqrt(s2) / 2;
    const double sin_2theta = 2 * sin_theta * std::sqrt(1 - sin_theta * sin_theta);
    const double radicand = sin_2theta * sin_2theta - lambda * s[1] * lambda * s[1];
    if (radicand <= 0) return;
    // The Lorentz factor of the rotation: a reflection crosses the sphere at a speed of
    // sqrt(sin^2 2theta - zeta^2) times the spindle's, zeta = lambda s_y its diffracted ray's
    // part along the spindle, and records counts in inverse proportion; its mosaic spread
    // sweeps the angle sin 2theta / that speed times the mosaicity.
    const double lorentz_correction = std::sqrt(radicand);
    const double half_width = 0.5 * recipe.mosaicity_deg * sin_2theta / lorentz_correction;
    for (double sign : {1.0, -1.0}) {
      const double phi_rad = sign * std::acos(kappa) - alpha;
      const double phi = std::fmod(phi_rad / kRad + 720.0, 360.0);
      const double from_start = wrap180(phi - recipe.oscillation_start);
      const double fraction =
          triangle_cdf(width_deg - from_start, half_width) - triangle_cdf(-from_start, half_width);
      if (fraction < kSmallestFraction) continue;
      // Diffracted ray k1 = k0 + turned s, with k0 = (0, 0, 1/lambda) along the beam.
      const double c = std::cos(phi_rad), sn = std::sin(phi_rad);
      const Vec3 p{s[0] * c + s[2] * sn, s[1], -s[0] * sn + s[2] * c};
      const double k1z = 1 / lambda + p[2];
      if (k1z <= 0) continue;
      Reflection r;
      r.h = h, r.k = k, r.l = l;
      // The image's rows run against the laboratory's x (the film rotation of 90 degrees that
      // DENZO writes for such a plate, and the slow axis of a detector whose fast axis is the
      // spindle): a ray towards +x lands at a u below the beam's.
      r.u = camera.beam_u - camera.distance_px * p[0] / k1z;
      r.v = camera.beam_v + camera.distance_px * p[1] / k1z;
      const long cu = std::lround(std::floor(r.u + 0.5)), cv = std::lround(std::floor(r.v + 0.5));
      if (cu < 1 || cu > rows || cv < 1 || cv > row_length) continue;
      r.phi_deg = phi;
      r.recorded = fraction;
      r.lorentz_correction = lorentz_correction;
      r.partial = !(from_start >= half_width && width_deg - from_start >= half_width);
      out.push_back(r);
    }
  }
};

// Draws the exposure's pixels: background, spots, counting noise.
void draw_image(const ExposureRecipe& recipe, const Camera& camera, const Mask& mask,
                std::vector<Reflection>& reflections, std::vector<std::uint16_t>& pixels) {
  const int rows = recipe.pixels_y, row_length = recipe.pixels_x;
  const double per_read = seconds_per_read(recipe);
  std::vector<double> expected(static_cast<size_t>(rows) * static_cast<size_t>(row_length));
  for (int u = 1; u <= rows; ++u)
    for (int v = 1; v <= row_length; ++v) {
      const double du = u - camera.beam_u, dv = v - camera.beam_v, r2 = du * du + dv * dv;
      const double photons = background_rate(recipe, camera.s2_at(r2)) * camera.polarisation_factor(du, dv) *
                             camera.air_transmission(r2);
      expected[static_cast<size_t>((u - 1) * row_length + (v - 1))] = per_read * (recipe.dark_rate + photons);
    }
  const double sigma = kSpotSigmaPerRadius * recipe.spot_radius_px;
  for (Reflection& r : reflections) {
    const double du = r.u - camera.beam_u, dv = r.v - camera.beam_v, r2 = du * du + dv * dv;
    // The image sees the intensity as the rotation records it: weakened by polarisation and
    // air, and strengthened by the Lorentz factor, the time the reflection takes to cross the
    // sphere. The x-file reports it corrected for all three, so its scale carries them.
    r.polarisation = camera.polarisation_factor(du, dv);
    r.air_transmission = camera.air_transmission(r2);
    r.intensity_scale = recipe.counts_scale * r.lorentz_correction / (r.polarisation * r.air_transmission);
    const double counts = r.full_intensity * r.recorded / r.intensity_scale;
    const int cu = static_cast<int>(std::floor(r.u + 0.5)), cv = static_cast<int>(std::floor(r.v + 0.5));
    double total_weight = 0;
    std::vector<std::array<double, 3>> share;  // u, v, weight
    for (int a = 1; a <= mask.size; ++a)
      for (int b = 1; b <= mask.size; ++b) {
        if (mask.cell(a, b) != 2) continue;
        const int u = cu + a - mask.centre, v = cv + b - mask.centre;
        const double w = std::exp(-((u - r.u) * (u - r.u) + (v - r.v) * (v - r.v)) / (2 * sigma * sigma));
        total_weight += w;
        share.push_back({double(u), double(v), w});
      }
    for (const auto& [u, v, w] : share)
      if (u >= 1 && u <= rows && v >= 1 && v <= row_length)
        expected[static_cast<size_t>((int(u) - 1) * row_length + (int(v) - 1))] += counts * w / total_weight;
  }
  // Each image of a sweep draws its own noise; the first draws what a lone exposure does.
  Random noise(recipe.seed * 0x2545F4914F6CDD1Dull + 0x5851F42D4C957F2Dull +
               static_cast<std::uint64_t>(recipe.image_number - 1) * 0xD1342543DE82EF95ull);
  pixels.resize(expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    pixels[i] =
        static_cast<std::uint16_t>(std::min(kMaxCount, recipe.read_offset + noise.poisson(expected[i])));
}

// Integrates each reflection on the finished image as an integration program would: local
// background from the background cells, summation (J) and profile fit (I) over the spot cells.
void measure(const ExposureRecipe& recipe, const Mask& mask, const std::vector<std::uint16_t>& pixels,
             std::vector<Reflection>& reflections) {
  const int rows = recipe.pixels_y, row_length = recipe.pixels_x;
  const double sigma = kSpotSigmaPerRadius * recipe.spot_radius_px;
  for (Reflection& r : reflections) {
    const int cu = static_cast<int>(std::floor(r.u + 0.5)), cv = static_cast<int>(std::floor(r.v + 0.5));
    double bg_sum = 0;
    int bg_n = 0;
    std::vector<std::array<double, 2>> spot;  // value, profile weight
    double weight_total = 0;
    for (int a = 1; a <= mask.size; ++a)
      for (int b = 1; b <= mask.size; ++b) {
        const int u = cu + a - mask.centre, v = cv + b - mask.centre;
        const int cell = mask.cell(a, b);
        double w = 0;
        if (cell == 2) {
          w = std::exp(-((u - r.u) * (u - r.u) + (v - r.v) * (v - r.v)) / (2 * sigma * sigma));
          weight_total += w;
        }
        if (u < 1 || u > rows || v < 1 || v > row_length) continue;
        const double x = pixels[static_cast<size_t>((u - 1) * row_length + (v - 1))];
        if (cell == 1) {
          bg_sum += x;
          ++bg_n;
        } else if (cell == 2) {
          spot.push_back({x, w});
        }
      }
    const double background = bg_n > 0 ? bg_sum / bg_n : recipe.read_offset;
    double sum = 0, fit_num = 0, fit_den = 0, variance = 0;
    for (const auto& [x, w] : spot) {
      const double p = w / weight_total;
      sum += x - background;
      fit_num += p * (x - background);
      fit_den += p * p;
      variance += std::max(x - recipe.read_offset, 1.0);
    }
    const double n = static_cast<double>(spot.size());
    if (bg_n > 0) variance += n * n * std::max(background - recipe.read_offset, 1.0) / bg_n;
    r.local_background = background;
    r.second_intensity = r.intensity_scale * sum;
    r.intensity = fit_den > 0 ? r.intensity_scale * fit_num / fit_den : 0;
    r.sigma = std::max(0.1, r.intensity_scale * std::sqrt(variance));
  }
}

std::string xfile_text(const ExposureRecipe& recipe, const Mat3& m, const Mat3& rotation, const Mask& mask,
                       const std::vector<Reflection>& reflections, const Camera& camera, double d_min,
                       const std::string& image_name) {
  std::string t;
  const auto add = [&t](const std::string& line) { t += line + "\n"; };
  add("generated test exposure, " + recipe.space_group);
  for (int i = 0; i < 3; ++i)
    add(common::line(X{4}, F{m[i * 3], 11, 8}, X{4}, F{m[i * 3 + 1], 11, 8}, X{4}, F{m[i * 3 + 2], 11, 8},
                     F{rotation[i * 3], 10, 6}, F{rotation[i * 3 + 1], 10, 6},
                     F{rotation[i * 3 + 2], 10, 6}));
  const auto& rot = recipe.missetting_deg;
  add(common::line(F{recipe.oscillation_start, 12, 5}, F{recipe.oscillation_end, 12, 5},
                   F{camera.distance_px, 12, 5}, F{recipe.wavelength, 12, 5}, F{rot[2], 10, 4},
                   F{rot[1], 10, 4}, F{rot[0], 10, 4}, F{recipe.mosaicity_deg, 10, 4}, " 0 1 0-1-1-1"));
  for (const Reflection& r : reflections) {
    const double du = r.u - camera.beam_u, dv = r.v - camera.beam_v;
    add(common::line(I{r.h, 4}, I{r.k, 4}, I{r.l, 4}, I{r.partial ? 1 : 0, 2}, A{count_field(r.intensity, 8)},
                     A{count_field(r.second_intensity, 8)}, F{1.0, 7, 2}, A{count_field(r.sigma, 6)},
                     F{camera.polarisation_factor(du, dv), 6, 3}, F{r.u, 7, 1}, F{r.v, 7, 1},
                     F{r.intensity_scale, 6, 3}, F{r.local_background, 8, 1}));
  }
  add(common::line(I{999, 4}, I{mask.size, 4}, I{mask.size, 4}));
  for (int a = 1; a <= mask.size; ++a) {
    std::string line = " ";
    for (int b = 1; b <= mask.size; ++b) line += static_cast<char>('0' + mask.cell(a, b));
    add(line);
  }
  const double spot_mm = recipe.spot_radius_px * recipe.pixel_size_mm;
  add("sector    1");
  add("raw data file '" + image_name + "'");
  add(common::line("spot elliptical", X{1}, F{spot_mm, 5, 3}, X{1}, F{spot_mm, 5, 3}, X{1}, F{0.0, 6, 1}));
  add(common::line("monochromator", X{2}, F{recipe.polarisation, 6, 3}));
  add(common::line("oscillation start", X{1}, F{recipe.oscillation_start, 7, 2}, " end", X{1},
                   F{recipe.oscillation_end, 7, 2}));
  add(common::line("wavelength", X{1}, F{recipe.wavelength, 7, 5}));
  add(common::line("mosaicity", X{1}, F{recipe.mosaicity_deg, 7, 3}));
  add(common::line("resolution limits", X{1}, F{kLowResolutionLimit, 6, 1}, X{1}, F{d_min, 6, 2}));
  add("spindle axis   1   0   0 vertical axis   0   1   0");
  add("space group " + recipe.space_group);
  add(common::line("unit cell", F{recipe.cell[0], 9, 3}, F{recipe.cell[1], 9, 3}, F{recipe.cell[2], 9, 3},
                   F{recipe.cell[3], 9, 3}, F{recipe.cell[4], 9, 3}, F{recipe.cell[5], 9, 3}));
  add(common::line("crystal rotx", F{rot[0], 9, 3}, " roty", F{rot[1], 9, 3}, " rotz", F{rot[2], 9, 3}));
  add(common::line("cassette rotx", F{0.0, 8, 2}, " roty", F{0.0, 8, 2}, " rotz", F{0.0, 8, 2}));
  add(common::line("distance", F{recipe.distance_mm, 8, 2}));
  add(common::line("x beam", X{1}, F{recipe.beam_x_mm, 8, 3}, " y beam", X{1}, F{recipe.beam_y_mm, 8, 3}));
  add(common::line("y scale", F{1.0, 9, 5}));
  add(common::line("film rotation", F{kFilmRotationDeg, 9, 3}));
  return t;
}

void write_file(const std::string& path, const void* data, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  if (!out) throw std::runtime_error("test exposure: cannot write " + path);
}

// The pixel values in the order the file keeps them for the recipe's reading order.
std::vector<std::uint16_t> file_order(const ExposureRecipe& recipe, const std::vector<std::uint16_t>& pixels) {
  std::vector<std::uint16_t> file(pixels.size());
  for (size_t t = 0; t < file.size(); ++t)
    file[t] = pixels[static_cast<size_t>(corvan::image_element_of(
        recipe.reading_order, static_cast<std::int64_t>(t), recipe.pixels_x, recipe.pixels_y))];
  return file;
}

// Values per file row for the reading order: the codes that transpose run along the rows' length.
int file_row_length(const ExposureRecipe& recipe) {
  const int o = recipe.reading_order;
  return (o == 2 || o == 4 || o == 5 || o == 8) ? recipe.pixels_y : recipe.pixels_x;
}

std::vector<unsigned char> raw_bytes(const ExposureRecipe& recipe, const std::vector<std::uint16_t>& file) {
  std::vector<unsigned char> bytes(static_cast<size_t>(recipe.header_bytes), 0);
  const auto put_word = [&bytes](int word_number, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (int k = 0; k < 4; ++k)
      bytes[static_cast<size_t>(4 * (word_number - 1) + k)] = static_cast<unsigned char>(u >> (8 * k));
  };
  // A header long enough carries the exposure time and the read count where hdrtime and
  // hdrreads find them.
  if (recipe.header_bytes >= hdrtools::kHeaderBytes) {
    put_word(hdrtools::kExposureTimeWord, static_cast<std::int32_t>(std::lround(recipe.exposure_time * 1000)));
    put_word(hdrtools::kReadCountWord, recipe.read_count);
  }
  bytes.reserve(bytes.size() + 2 * file.size());
  for (std::uint16_t value : file) {  // in the machine's own order: the table asks for no swap
    unsigned char two[2];
    std::memcpy(two, &value, 2);
    bytes.push_back(two[0]);
    bytes.push_back(two[1]);
  }
  return bytes;
}

std::string table_row(const ExposureRecipe& recipe, const std::string& name, const std::string& format) {
  const double diameter = std::max(recipe.pixels_x, recipe.pixels_y) * recipe.pixel_size_mm;
  return common::free_line(name, "ccd", diameter, recipe.pixel_size_mm, recipe.pixels_x, recipe.pixels_y,
                           recipe.read_time, recipe.time_parameter, recipe.noise_factor, recipe.dark_rate,
                           recipe.read_offset, recipe.relative_error, format, corner_codes(recipe.reading_order), 0,
                           recipe.rate_mode);
}

// The full intensity of a reflection as an integration program reports it from this image:
// the recorded part scaled up, in x-file units (polarisation and air taken off).
struct FullMeasurement {
  double intensity = 0;
  double sigma = 0;
};

FullMeasurement full_measurement(const Reflection& r) {
  return {r.intensity / r.recorded, r.sigma / r.recorded};
}

// One merged measurement: the mean of the observations, with the error of a mean.
struct Merged {
  double sum = 0;
  double variance_sum = 0;
  int n = 0;
  void add(const FullMeasurement& m) {
    sum += m.intensity;
    variance_sum += m.sigma * m.sigma;
    ++n;
  }
  double intensity() const { return sum / n; }
  double sigma() const { return std::sqrt(variance_sum) / n; }
};

// A SCALEPACK file: a line of the count, one of -987, the cell and the space group, then the
// reflections of the asymmetric unit, with I- beside I+ in the anomalous file. A mate not
// measured is left out at the end of the line, or written "0 -1" before a measured I-.
std::string sca_text(const ExposureRecipe& recipe, const corvan::SpaceGroupSymmetry& symmetry,
                     const std::vector<Reflection>& reflections, bool anomalous) {
  struct Mates {
    Merged plus, minus;
  };
  std::map<std::tuple<int, int, int>, Mates> unique;
  for (const Reflection& r : reflections) {
    if (r.recorded < kSmallestUsedFraction) continue;
    const corvan::AsuReflection a = symmetry.asu_representative(r.h, r.k, r.l);
    Mates& mates = unique[{a.h, a.k, a.l}];
    // Without anomalous pairs both mates are one reflection; centric ones have no pair.
    const bool minus = anomalous && a.isym % 2 == 0 && !symmetry.is_centric(a.h, a.k, a.l);
    (minus ? mates.minus : mates.plus).add(full_measurement(r));
  }
  std::string group = recipe.space_group;
  std::transform(group.begin(), group.end(), group.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string t = "    1\n -987\n";
  const auto& c = recipe.cell;
  t += common::line(F{c[0], 10, 3}, F{c[1], 10, 3}, F{c[2], 10, 3}, F{c[3], 10, 3}, F{c[4], 10, 3},
                    F{c[5], 10, 3}, X{1}, A{common::padded(group, 16)}) +
       "\n";
  for (const auto& [hkl, mates] : unique) {
    const auto& [h, k, l] = hkl;
    std::string line = common::line(I{h, 4}, I{k, 4}, I{l, 4});
    if (mates.plus.n > 0)
      line += count_field(mates.plus.intensity(), 8) + count_field(mates.plus.sigma(), 8);
    else
      line += common::line(I{0, 8}, I{-1, 8});
    if (mates.minus.n > 0)
      line += count_field(mates.minus.intensity(), 8) + count_field(mates.minus.sigma(), 8);
    t += line + "\n";
  }
  return t;
}

// The measurement box of MOSFLM around a spot of the mask: the spot's square inside a rim of
// background cells, its corners cut.
struct Raster {
  int nxs = 0, nys = 0, nc = 0, nrx = 0, nry = 0;
};

Raster raster_of(const Mask& mask, double spot_radius_px) {
  const int half_spot = static_cast<int>(std::ceil(spot_radius_px));
  const int rim = mask.size / 2 - half_spot;
  return {mask.size, mask.size, rim + 2, rim, rim};
}

// The usable radius (pixels) that corvan finds for the beam of the recipe: the beam pixel's
// distance to the nearest edge, less a margin of 10 pixels.
int usable_radius(const ExposureRecipe& recipe, const Camera& camera) {
  const int iu0 = static_cast<int>(std::trunc(camera.beam_u + 0.5)),
            iv0 = static_cast<int>(std::trunc(camera.beam_v + 0.5));
  return std::min({recipe.pixels_x - iu0, recipe.pixels_y - iv0, iv0, iu0}) - kEdgeMarginPx;
}

std::string mosflm_parameter_text(const ExposureRecipe& recipe, const Mat3& m, const Mask& mask) {
  const double diameter = std::max(recipe.pixels_x, recipe.pixels_y) * recipe.pixel_size_mm;
  double width = recipe.oscillation_end - recipe.oscillation_start;
  if (width < 0) width += 360;
  const double spot_mm = recipe.spot_radius_px * recipe.pixel_size_mm;
  const Raster box = raster_of(mask, recipe.spot_radius_px);
  std::string t;
  const auto add = [&t](const std::string& line) { t += line + "\n"; };
  add("# parameter file for CORVAN");
  add("TITLE generated test exposure, " + recipe.space_group);
  add("DETECTOR ccd");
  add("SITE generated");
  // The detector's size and pixel as the detector table writes them, so that both read the same.
  add("DIAMETER" + common::free_line(diameter));
  add("PIXEL" + common::free_line(recipe.pixel_size_mm));
  add("ROTAXIS 0 0 1");
  add("POLAXIS 0 1 0");
  add("GAIN 0.5");
  add("CMOSAIC" + common::free_line(recipe.mosaicity_deg));
  add("PHIWIDTH" + common::free_line(width));
  add("DISTANCE" + common::free_line(recipe.distance_mm));
  add("WAVELENGTH" + common::free_line(recipe.wavelength));
  add("POLARISATION" + common::free_line(recipe.polarisation));
  add("SYMMETRY " + recipe.space_group);
  // U in MOSFLM's axes, in units of the wavelength: corvan's first row of the orientation is
  // U's second column, its second row the third, its third row the first.
  for (int j = 0; j < 3; ++j) {
    const double lambda = recipe.wavelength;
    const std::string row =
        common::free_line(lambda * m[static_cast<size_t>(6 + j)], lambda * m[static_cast<size_t>(j)],
                          lambda * m[static_cast<size_t>(3 + j)]);
    add(j == 0 ? "UB" + row : row);
  }
  const auto& c = recipe.cell;
  add("CELL" + common::free_line(c[0], c[1], c[2], c[3], c[4], c[5]));
  add("RASTER" + common::free_line(box.nxs, box.nys, box.nc, box.nrx, box.nry));
  add("SEPARATION" + common::free_line(2 * spot_mm, 2 * spot_mm, "fast"));
  add("BEAM" + common::free_line(recipe.beam_x_mm, recipe.beam_y_mm));
  add("# end of parameter file for CORVAN");
  return t;
}

// MOSFLM's background per pixel on the image, from 30 A out to the usable radius, in the order of
// increasing resolution: offset, dark signal and the crystal's scatter, weakened by the mean
// polarisation and the air of the ring.
std::string mosflm_background_text(const ExposureRecipe& recipe, const Camera& camera) {
  const double r_max = usable_radius(recipe, camera);
  const double s2_max = camera.s2_at(r_max * r_max);
  const double s2_first = 1.0 / (kMosflmFirstBackgroundD * kMosflmFirstBackgroundD);
  std::string t;
  for (int k = 0; k <= kMosflmBackgroundSteps; ++k) {
    const double s2 = s2_first + (s2_max - s2_first) * k / kMosflmBackgroundSteps;
    const double sin_theta = camera.wavelength * std::sqrt(s2) / 2;
    const double sin2_2theta = 4 * sin_theta * sin_theta * (1 - sin_theta * sin_theta);
    const double cos_2theta = std::sqrt(1 - sin2_2theta);
    const double r2 = camera.distance_px * camera.distance_px * (1 / (cos_2theta * cos_2theta) - 1);
    const double level =
        recipe.read_offset +
        seconds_per_read(recipe) * (recipe.dark_rate + background_rate(recipe, s2) * (1 - 0.5 * sin2_2theta) *
                                                           camera.air_transmission(r2));
    // The last line must reach the usable radius itself, as corvan's last shell does.
    const double d = k == kMosflmBackgroundSteps ? 1 / std::sqrt(s2_max) : 1 / std::sqrt(s2);
    t += common::line(F{d, 10, 5}, F{level, 12, 3}, F{std::sqrt(level), 10, 3}) + "\n";
  }
  return t;
}

// MOSFLM's intensities of the reflections of this image: full intensities with polarisation
// taken off, the air left in, in x-file units.
std::string mosflm_intensity_text(const std::vector<Reflection>& reflections, const Camera& camera) {
  std::string t;
  for (const Reflection& r : reflections) {
    if (r.recorded < kSmallestUsedFraction) continue;
    const double du = r.u - camera.beam_u, dv = r.v - camera.beam_v;
    const double air = camera.air_transmission(du * du + dv * dv);
    const FullMeasurement m = full_measurement(r);
    t += common::line(I{r.h, 5}, I{r.k, 5}, I{r.l, 5}, F{m.intensity * air, 14, 3}, F{m.sigma * air, 12, 3}) +
         "\n";
  }
  return t;
}

}  // namespace

double seconds_per_read(const ExposureRecipe& recipe) { return recipe.exposure_time / recipe.read_count; }

double background_rate(const ExposureRecipe& recipe, double s2) {
  return recipe.background_level / (1 + s2 / kBackgroundFalloffS2);
}

Exposure make_exposure(const ExposureRecipe& recipe, const std::string& image_name) {
  check_recipe(recipe);
  const corvan::SpaceGroupSymmetry symmetry(recipe.space_group);
  const double lattice_factor =
      static_cast<double>(symmetry.operator_count()) / symmetry.primitive_operator_count();

  Camera camera;
  camera.distance_px = recipe.distance_mm / recipe.pixel_size_mm;
  camera.beam_u = recipe.beam_x_mm / recipe.pixel_size_mm;
  camera.beam_v = recipe.beam_y_mm / recipe.pixel_size_mm;
  camera.wavelength = recipe.wavelength;
  camera.polarisation = recipe.polarisation;
  camera.air_length = kAirLengthMm * std::pow(kAirWavelength / recipe.wavelength, 3);
  camera.pixel_size = recipe.pixel_size_mm;

  const auto& rot = recipe.missetting_deg;
  const Mat3 rotation = multiply(rot_spindle(rot[0]), multiply(rot_axis1(rot[1]), rot_axis3(rot[2])));
  const Mat3 m = multiply(rotation, zero_setting(recipe.cell));

  // Resolution: the given limit, or the farthest corner of the detector.
  double r2_corner = 0;
  for (double cu : {0.5, recipe.pixels_y + 0.5})
    for (double cv : {0.5, recipe.pixels_x + 0.5})
      r2_corner = std::max(r2_corner, (cu - camera.beam_u) * (cu - camera.beam_u) +
                                          (cv - camera.beam_v) * (cv - camera.beam_v));
  const double d_min =
      recipe.resolution_limit > 0 ? recipe.resolution_limit : 1 / std::sqrt(camera.s2_at(r2_corner));
  check(d_min > recipe.wavelength / 2, "resolution beyond the limit of the wavelength");

  Exposure e;
  const Mask mask = make_mask(recipe.spot_radius_px);
  e.mask_size = mask.size;
  for (int c : mask.cells) {
    e.spot_cells += c == 2;
    e.background_cells += c == 1;
  }
  double width = recipe.oscillation_end - recipe.oscillation_start;
  if (width < 0) width += 360;
  const Predictor predictor{recipe, camera, m, width, 1 / (d_min * d_min), recipe.pixels_y, recipe.pixels_x};
  const int h_max = static_cast<int>(recipe.cell[0] / d_min) + 1,
            k_max = static_cast<int>(recipe.cell[1] / d_min) + 1,
            l_max = static_cast<int>(recipe.cell[2] / d_min) + 1;
  for (int h = -h_max; h <= h_max; ++h)
    for (int k = -k_max; k <= k_max; ++k)
      for (int l = -l_max; l <= l_max; ++l) {
        if ((h == 0 && k == 0 && l == 0) || symmetry.is_absent(h, k, l)) continue;
        const size_t first = e.reflections.size();
        predictor.observe(h, k, l, e.reflections);
        if (e.reflections.size() == first) continue;
        // Wilson statistics around the standard curve; symmetry mates share one draw, made
        // for their representative in the asymmetric unit. The crystal diffracts at a fixed
        // rate: one read records the rate times its seconds, and the draw does not depend on
        // them, so a longer exposure images the same intensities scaled up.
        const corvan::AsuReflection unique = symmetry.asu_representative(h, k, l);
        const Vec3 s = times(m, unique.h, unique.k, unique.l);
        const double s2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
        const double mean = recipe.scale * seconds_per_read(recipe) *
                            corvan::standard_intensity_at(static_cast<float>(s2)) *
                            std::exp(-recipe.b_factor * s2 / 2) *
                            symmetry.epsilon(unique.h, unique.k, unique.l) / lattice_factor;
        Random draw(reflection_key(recipe.seed, unique.h, unique.k, unique.l));
        const double z = draw.normal();
        const double full = symmetry.is_centric(unique.h, unique.k, unique.l)
                                ? mean * z * z
                                : -mean * std::log(draw.uniform());
        for (size_t i = first; i < e.reflections.size(); ++i) e.reflections[i].full_intensity = full;
      }
  std::sort(e.reflections.begin(), e.reflections.end(),
            [](const Reflection& a, const Reflection& b) { return std::tie(a.u, a.v) < std::tie(b.u, b.v); });

  draw_image(recipe, camera, mask, e.reflections, e.pixels);
  measure(recipe, mask, e.pixels, e.reflections);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      e.orientation[static_cast<size_t>(i * 3 + j)] = m[static_cast<size_t>(i * 3 + j)];
  e.xfile = xfile_text(recipe, m, rotation, mask, e.reflections, camera, d_min, image_name);
  e.sca = sca_text(recipe, symmetry, e.reflections, false);
  e.sca_anomalous = sca_text(recipe, symmetry, e.reflections, true);
  e.mosflm_parameters = mosflm_parameter_text(recipe, m, mask);
  e.mosflm_background = mosflm_background_text(recipe, camera);
  e.mosflm_intensities = mosflm_intensity_text(e.reflections, camera);
  return e;
}

common::DetectorFrame detector_frame(const ExposureRecipe& recipe, const std::vector<std::uint16_t>& pixels) {
  const auto file = file_order(recipe, pixels);
  const int row = file_row_length(recipe);
  common::DetectorFrame frame;
  frame.fast = row;
  frame.slow = static_cast<std::int64_t>(file.size()) / row;
  frame.values.assign(file.begin(), file.end());
  frame.exposure_time = seconds_per_read(recipe);
  frame.count_cutoff = recipe.count_cutoff;
  return frame;
}

std::string detector_table(const ExposureRecipe& recipe) {
  return "detector table of the generated test exposures\n"
         "name kind diameter pixel nx ny read-time time-constant noise dark offset error format corners swap "
         "rate\n"
         "\n"
         "--------\n" +
         table_row(recipe, recipe.detector_name, std::to_string(recipe.header_bytes)) + "\n" +
         table_row(recipe, recipe.detector_name + "-pck", "pck") + "\n" +
         table_row(recipe, recipe.detector_name + "-cbf", "cbf") + "\n" +
         table_row(recipe, recipe.detector_name + "-h5", "h5") + "\nend\n";
}

ExposureFiles write_exposure(const ExposureRecipe& recipe, const std::string& folder, const std::string& stem) {
  namespace fs = std::filesystem;
  ExposureFiles files;
  files.xfile = (fs::path(folder) / (stem + ".x")).string();
  files.raw_image = (fs::path(folder) / (stem + ".img")).string();
  files.packed_image = (fs::path(folder) / (stem + ".pck")).string();
  files.detector_table = (fs::path(folder) / "detector-inf.dat").string();
  files.sca = (fs::path(folder) / (stem + ".sca")).string();
  files.sca_anomalous = (fs::path(folder) / (stem + "-anomalous.sca")).string();
  files.mosflm_parameters = (fs::path(folder) / (stem + ".mosflm-par")).string();
  files.mosflm_background = (fs::path(folder) / (stem + ".mosflm-bkg")).string();
  files.mosflm_intensities = (fs::path(folder) / (stem + ".mosflm-int")).string();
  files.raw_detector = recipe.detector_name;
  files.packed_detector = recipe.detector_name + "-pck";
  files.cbf_image = (fs::path(folder) / (stem + ".cbf")).string();
  files.hdf5_master = (fs::path(folder) / (stem + "_master.h5")).string();
  files.hdf5_data = (fs::path(folder) / (stem + "_data_000001.h5")).string();
  files.cbf_detector = recipe.detector_name + "-cbf";
  files.hdf5_detector = recipe.detector_name + "-h5";

  const Exposure e = make_exposure(recipe, stem + ".img");
  files.reflections = static_cast<int>(e.reflections.size());
  write_file(files.xfile, e.xfile.data(), e.xfile.size());
  const auto file = file_order(recipe, e.pixels);
  const auto raw = raw_bytes(recipe, file);
  write_file(files.raw_image, raw.data(), raw.size());
  const int row = file_row_length(recipe);
  const corvan::PackedImageSize size{row, static_cast<int>(file.size()) / row};
  if (!corvan::write_packed_words(files.packed_image, size, file.data(), recipe.packed_version))
    throw std::runtime_error("test exposure: cannot write " + files.packed_image);
  // The photon-counting formats: the same counts in the same file order.
  const common::DetectorFrame frame = detector_frame(recipe, e.pixels);
  if (const auto s = common::write_cbf_frame(files.cbf_image, frame, recipe.wavelength, recipe.distance_mm,
                                             recipe.pixel_size_mm);
      !s)
    throw std::runtime_error("test exposure: " + s.problem);
  if (const auto s = common::write_eiger_frame(files.hdf5_master, files.hdf5_data, frame, {}, recipe.wavelength,
                                               recipe.distance_mm, recipe.pixel_size_mm,
                                               common::bitshuffle_available());
      !s)
    throw std::runtime_error("test exposure: " + s.problem);
  const std::string table = detector_table(recipe);
  write_file(files.detector_table, table.data(), table.size());
  for (const auto& [path, text] :
       {std::pair{&files.sca, &e.sca}, std::pair{&files.sca_anomalous, &e.sca_anomalous},
        std::pair{&files.mosflm_parameters, &e.mosflm_parameters},
        std::pair{&files.mosflm_background, &e.mosflm_background},
        std::pair{&files.mosflm_intensities, &e.mosflm_intensities}})
    write_file(*path, text->data(), text->size());
  // DIALS' files of the same exposure, for an image whose rows lie along a panel's slow axis.
  if (recipe.reading_order == 1) {
    files.dials_experiment = (fs::path(folder) / (stem + ".expt")).string();
    files.dials_reflections = (fs::path(folder) / (stem + ".refl")).string();
    const DialsExperimentModels models = dials_models(recipe, e);
    const std::string list = dials_experiment_list(models);
    const std::string table = dials_reflections_of(recipe, e, models.identifier);
    write_file(files.dials_experiment, list.data(), list.size());
    write_file(files.dials_reflections, table.data(), table.size());
  }
  return files;
}

}  // namespace exposure
