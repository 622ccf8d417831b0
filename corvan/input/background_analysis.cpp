// Measures the test image: background per resolution shell, spot peak ratio, detector coverage, x-file check.
#include "corvan/input/background_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "common/fixed_format.hpp"
#include "common/geometry.hpp"
#include "corvan/input/background_sums.hpp"
#include "corvan/input/image_reader.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

constexpr double kPi = common::kPi<double>;
constexpr float kDegToRad = static_cast<float>(kPi / 180.0);
// Spot centres beyond this many pixels cannot belong to any detector; they are left alone.
constexpr float kFarOffImage = 1.0e7f;

// Cell (a, b) of the mask, a along u (mask lines), b along v; cells beyond the 50 x 50 table
// read as background, as the cells beyond the declared mask do.
int mask_cell(const ProfileMask& mask, int a, int b) {
  if (a < 1 || a > kProfileMaskSize || b < 1 || b > kProfileMaskSize) return kBackgroundCell;
  return mask.cell(a, b);
}

// cos^2 of the sector edges 3, 6, ..., 87 degrees (index m for the edge at 3m degrees).
const std::array<float, kBackgroundSectors>& sector_edge_cos2() {
  static const std::array<float, kBackgroundSectors> table = [] {
    std::array<float, kBackgroundSectors> t{};
    for (int m = 1; m < kBackgroundSectors; ++m) {
      const double c = std::cos(m * static_cast<double>(kAzimuthSectorWidthDeg) * kPi / 180.0);
      t[static_cast<size_t>(m)] = static_cast<float>(c * c);
    }
    return t;
  }();
  return table;
}

// The box of a spot: (2 * (m / 2) - 1) pixels along each axis around its centre pixel.
struct SpotBox {
  int first_u = 0, last_u = -1;
  int first_v = 0, last_v = -1;
};

SpotBox box_of(const XFileSpot& spot, const ProfileMask& mask) {
  const int centre_u = static_cast<int>(std::trunc(spot.u + 0.5f));
  const int centre_v = static_cast<int>(std::trunc(spot.v + 0.5f));
  const int half_u = mask.height / 2, half_v = mask.width / 2;
  return {centre_u - half_u + 1, centre_u + half_u - 1, centre_v - half_v + 1, centre_v + half_v - 1};
}

// The box must keep one pixel clear of the image border on every side.
bool box_inside(const XFileSpot& spot, const ProfileMask& mask, const PixelImage& image) {
  const int half_u = mask.height / 2, half_v = mask.width / 2;
  return spot.u + half_u < image.rows - 1 && spot.v + half_v < image.row_length - 1 && spot.u - half_u > 1 &&
         spot.v - half_v > 1;
}

// Local background of a spot: the mean of the background cells, then twice more the mean of
// those that lie within Poisson reach (5 x value) of the previous mean. The background cells
// are laid with mask cell (1, 1) on the box's first pixel.
double spot_background(const SpotBox& box, const ProfileMask& mask, const PixelImage& image) {
  constexpr int kPasses = 3;
  double previous = 0;
  double yield = 0;
  for (int pass = 1; pass <= kPasses; ++pass) {
    double sum = 0;
    int taken = 0;
    for (int u = box.first_u; u <= box.last_u; ++u)
      for (int v = box.first_v; v <= box.last_v; ++v) {
        if (mask_cell(mask, u - box.first_u + 1, v - box.first_v + 1) != kBackgroundCell ||
            !image.contains(u, v))
          continue;
        const double w = image.at(u, v);
        if (pass > 1 && (previous - w) * (previous - w) > kRejectionFactor * w) continue;
        sum += w;
        ++taken;
      }
    yield = taken > 0 ? sum / taken : 0.0;
    if (taken > 0) previous = yield;
  }
  return yield;
}

struct SpotSum {
  double total = 0;
  double peak = 0;
};

bool box_has_unmeasured_pixel(const SpotBox& box, const PixelImage& image) {
  for (int u = box.first_u; u <= box.last_u; ++u)
    for (int v = box.first_v; v <= box.last_v; ++v)
      if (image.contains(u, v) && image.at(u, v) < 0) return true;
  return false;
}

// Sum and peak of the spot cells, laid with mask cell (2, 2) on the box's first pixel.
SpotSum spot_sum(const SpotBox& box, const ProfileMask& mask, const PixelImage& image) {
  SpotSum s;
  for (int u = box.first_u; u <= box.last_u; ++u)
    for (int v = box.first_v; v <= box.last_v; ++v) {
      if (mask_cell(mask, u - box.first_u + 2, v - box.first_v + 2) != kSpotCell || !image.contains(u, v))
        continue;
      const double w = image.at(u, v);
      s.total += w;
      s.peak = std::max(s.peak, w);
    }
  return s;
}

// A pixel is removed with a spot when its cell, or one of the cell's four neighbours, is not
// background: the spot and a guard ring one pixel wide.
bool removed_with_spot(const ProfileMask& mask, int a, int b) {
  return mask_cell(mask, a, b) != kBackgroundCell || mask_cell(mask, a - 1, b) != kBackgroundCell ||
         mask_cell(mask, a + 1, b) != kBackgroundCell || mask_cell(mask, a, b - 1) != kBackgroundCell ||
         mask_cell(mask, a, b + 1) != kBackgroundCell;
}

// The three passes of the background table.
class BackgroundPasses {
 public:
  BackgroundPasses(const ImageRings& g, const PixelImage& image) : g_(g), image_(image) {
    shell_edges();
    r2_min_ = g.r_min * g.r_min;
    r2_max_ = static_cast<float>(g.r_max) * static_cast<float>(g.r_max);
  }

  // One pass over every `step`-th row and position from the beam pixel outwards; the other
  // three quadrants are reached by mirroring through the beam pixel.
  void run(BackgroundTable& table, int step, bool reject) const {
    for (auto& shell : table.cells)
      for (auto& cell : shell) cell.count = cell.sum = cell.sum_squares = 0;
    const auto& cos2 = sector_edge_cos2();
    const int u0 = g_.beam_pixel_u, v0 = g_.beam_pixel_v;
    for (int u = u0; u <= image_.rows; u += step) {
      const std::int64_t du = u - u0;
      if (du >= g_.r_max) break;             // every later row lies beyond the usable radius
      std::int32_t* row = &image_.at(u, 1);  // row[v - 1] is pixel (u, v)
      std::int32_t* mirror_row = &image_.at(2 * u0 - u, 1);
      int shell = g_.shell_of(static_cast<float>(du * du));
      int sector = kBackgroundSectors;  // the u line
      // The row falls into stretches of positions that share a cell; each stretch is taken
      // whole, from the four quadrants at once.
      BackgroundCell* cell = nullptr;
      int first_v = 0;
      const auto take_stretch = [&](int end_v) {
        if (cell != nullptr && end_v > first_v)
          take_cell_stretch(*cell, row, mirror_row, first_v, end_v, step, v0, reject);
      };
      int v = v0;
      for (; v <= image_.row_length; v += step) {
        const std::int64_t dv = v - v0;
        const std::int64_t r2_exact = du * du + dv * dv;
        const float r2 = static_cast<float>(r2_exact);
        if (!(r2 < r2_max_)) break;
        // Along a row the radius grows and the angle to the v axis shrinks: shell and sector
        // move one way only, by the same tests that shell_of and sector_of make.
        while (shell < kShells && r2_exact >= shell_edge_[static_cast<size_t>(shell)]) ++shell;
        const float dv2 = static_cast<float>(dv * dv);
        while (sector > 1 && !(dv2 <= cos2[static_cast<size_t>(sector - 1)] * r2)) --sector;
        BackgroundCell* here =
            r2 < r2_min_ ? nullptr
                         : &table.cells[static_cast<size_t>(shell - 1)][static_cast<size_t>(sector - 1)];
        if (here != cell) {
          take_stretch(v);
          cell = here;
          first_v = v;
        }
      }
      take_stretch(v);
    }
    for (auto& shell : table.cells)
      for (auto& cell : shell) {
        if (cell.count == 0) continue;  // keeps the values of an earlier pass
        const double n = static_cast<double>(cell.count);
        cell.mean = static_cast<double>(cell.sum) / n;
        cell.deviation =
            std::sqrt(std::max(0.0, static_cast<double>(cell.sum_squares) / n - cell.mean * cell.mean));
        cell.measured = true;
      }
  }

 private:
  // The values a cell keeps: those within five deviations of its previous mean, in the later
  // passes, as the whole numbers lo..hi. The distance from the mean grows with the value
  // on either side of it, in floating point as well, so the kept values form one range;
  // its ends are found near their exact place by the very test the rejection makes.
  static KeptRange kept_range(const BackgroundCell& cell, bool reject) {
    KeptRange range;
    if (!reject || !cell.measured) return range;
    const double mean = cell.mean, limit = kRejectionFactor * cell.deviation;
    const auto kept = [&](std::int64_t w) { return !(std::abs(mean - static_cast<double>(w)) > limit); };
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    const double centre = std::clamp(std::nearbyint(mean), kLowest, kHighest);
    if (!kept(static_cast<std::int64_t>(centre))) {
      // So narrow a range that it may hold no whole number at all: look next to the mean.
      const std::int64_t c = static_cast<std::int64_t>(centre);
      for (std::int64_t w = c - 1; w <= c + 1; ++w)
        if (w >= kLowest && w <= kHighest && kept(w))
          return {static_cast<std::int32_t>(w), static_cast<std::int32_t>(w)};
      return {1, 0};  // nothing is kept
    }
    std::int64_t lo = static_cast<std::int64_t>(std::clamp(std::ceil(mean - limit), kLowest, centre));
    std::int64_t hi = static_cast<std::int64_t>(std::clamp(std::floor(mean + limit), centre, kHighest));
    while (lo > static_cast<std::int64_t>(kLowest) && kept(lo - 1)) --lo;
    while (!kept(lo)) ++lo;
    while (hi < static_cast<std::int64_t>(kHighest) && kept(hi + 1)) ++hi;
    while (!kept(hi)) --hi;
    return {static_cast<std::int32_t>(lo), static_cast<std::int32_t>(hi)};
  }

  // Adds the values of `n` pixels `stride` apart; a 0 is an excluded pixel. Values outside
  // the kept range are only counted here: zeroing them is left to the rare stretch that has any.
  static void add_pixels(const std::int32_t* p, std::ptrdiff_t stride, int n, KeptRange range, PixelSums& s) {
    if (stride == 1 || stride == -1) {
      // The sums do not depend on the order: a stretch read backwards is added forwards.
      const std::int32_t* first = stride == 1 ? p : p - (n - 1);
      add_adjacent_pixels(std::span<const std::int32_t>(first, static_cast<std::size_t>(n)), range, s);
      return;
    }
    for (int i = 0; i < n; ++i) add_pixel(p[i * stride], range, s);
  }

  static void zero_rejected(std::int32_t* p, std::ptrdiff_t stride, int n, KeptRange range) {
    for (int i = 0; i < n; ++i) {
      std::int32_t& w = p[i * stride];
      if (w < range.lo || w > range.hi) w = 0;
    }
  }

  // Positions first_v, first_v + step, ... before end_v of a row and their mirrors through
  // the beam pixel, all in one cell; a value lying more than five deviations from the
  // cell's previous mean (a spot DENZO did not predict, a hot pixel) is zeroed.
  static void take_cell_stretch(BackgroundCell& cell, std::int32_t* row, std::int32_t* mirror_row,
                                int first_v, int end_v, int step, int v0, bool reject) {
    const KeptRange range = kept_range(cell, reject);
    const int n = (end_v - first_v + step - 1) / step;
    const int at = first_v - 1, mirror_at = 2 * v0 - first_v - 1;
    PixelSums s;
    std::int32_t* const streams[4] = {row + at, mirror_row + at, row + mirror_at, mirror_row + mirror_at};
    const std::ptrdiff_t strides[4] = {step, step, -step, -step};
    for (int k = 0; k < 4; ++k) add_pixels(streams[k], strides[k], n, range, s);
    if (s.rejected > 0)
      for (int k = 0; k < 4; ++k) zero_rejected(streams[k], strides[k], n, range);
    cell.count += s.count;
    cell.sum += s.sum;
    cell.sum_squares += s.sum_squares;
  }

  // shell_edge_[j]: the smallest whole squared radius whose shell is beyond j (j = 1..49).
  void shell_edges() {
    const std::int64_t top = std::int64_t{g_.r_max} * g_.r_max + 1;
    for (int j = 1; j < kShells; ++j) {
      std::int64_t lo = 0, hi = top;
      while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (g_.shell_of(static_cast<float>(mid)) > j)
          hi = mid;
        else
          lo = mid + 1;
      }
      shell_edge_[static_cast<size_t>(j)] = lo;
    }
  }

  const ImageRings& g_;
  const PixelImage& image_;
  std::array<std::int64_t, kShells> shell_edge_{};
  float r2_min_ = 0;
  float r2_max_ = 0;
};

struct ScaleFit {
  double model_squared = 0;      // S_MM
  double measured_by_model = 0;  // S_BM
};

// The background that DENZO found under the spots (total minus net, in counts) against the
// background model at the same place: their ratio carries the model to DENZO's counts.
ScaleFit background_under_spots(const XFileHeader& header, const SpotMeasurement& spots, const ImageRings& g,
                                const ShellCorrections& corrections,
                                const std::array<double, kShells>& shell_background, double offset,
                                int n_spot) {
  ScaleFit fit;
  const float r2_min = g.r_min * g.r_min;
  const float r2_max = static_cast<float>(g.r_max) * static_cast<float>(g.r_max);
  for (size_t i = 0; i < header.spots.size(); ++i) {
    const XFileSpot& spot = header.spots[i];
    const double total = spots.totals[i];
    if (total == 0 || !(spot.scale >= kMinIntensityScale)) continue;
    const float du = spot.u - g.beam_u, dv = spot.v - g.beam_v;
    const float r2 = du * du + dv * dv;
    if (!(r2 >= r2_min && r2 < r2_max)) continue;
    const int j = g.shell_of(r2), k = ImageRings::sector_of(dv * dv, r2);
    const double under_spot = total - spot.intensity / spot.scale;
    const double model =
        shell_background[static_cast<size_t>(j - 1)] *
            corrections.polarisation[static_cast<size_t>(j - 1)][static_cast<size_t>(k - 1)] +
        offset;
    const double expected = n_spot * model;
    if (!(expected > 0) || std::abs(under_spot - expected) > kRejectionFactor * std::sqrt(expected)) continue;
    fit.model_squared += model * model;
    fit.measured_by_model += under_spot * model;
  }
  return fit;
}

void check_inputs(const XFileHeader& header, const PixelImage& image, const DetectorConstants& detector,
                  const TestExposure& exposure) {
  const BeamGeometry& beam = header.beam;
  if (image.pixels == nullptr || image.rows <= 0 || image.row_length <= 0 ||
      image.pixels->size() != static_cast<size_t>(image.rows) * static_cast<size_t>(image.row_length))
    fail({common::free_line("*** test image does not match the detector size ***")});
  if (!(exposure.exposure_time > 0) || exposure.read_count <= 0)
    fail({common::free_line("*** exposure time and read count of the test image must be positive ***")});
  if (!(detector.pixel_size > 0) || !std::isfinite(detector.pixel_size))
    fail({common::free_line("*** pixel size of the detector must be positive ***")});
  if (!(beam.distance > 0) || !std::isfinite(beam.distance) || !(beam.wavelength > 0) ||
      !std::isfinite(beam.wavelength))
    fail({common::free_line("*** distance and wavelength in X-file must be positive ***")});
  if (!std::isfinite(header.beam_x_mm) || !std::isfinite(header.beam_y_mm))
    fail({common::free_line("*** beam position in X-file is not a number ***")});
}

}  // namespace

std::array<double, kShells> fit_shell_background(const BackgroundTable& table,
                                                 const ShellCorrections& corrections, double offset) {
  std::array<double, kShells> b{};
  for (int j = 0; j < kShells; ++j) {
    double weighted = 0, norm = 0;
    for (int k = 0; k < kBackgroundSectors; ++k) {
      const BackgroundCell& cell = table.cells[static_cast<size_t>(j)][static_cast<size_t>(k)];
      if (!cell.measured) continue;
      const double pol = corrections.polarisation[static_cast<size_t>(j)][static_cast<size_t>(k)];
      weighted += pol * (cell.mean - offset);
      norm += pol * pol;
    }
    b[static_cast<size_t>(j)] = norm > 0 ? weighted / norm : 0.0;
  }
  return b;
}

float air_transmission(float s2, const BeamGeometry& beam, float pixel_size, float air_length) {
  const float cos_2theta = 1.0f - 0.5f * beam.wavelength * beam.wavelength * s2;
  return std::exp(-beam.distance * pixel_size / (cos_2theta * air_length));
}

float ImageRings::s2_at(float r2) const {
  const float cos_2theta = distance / std::sqrt(r2 + distance * distance);
  const float sin_theta = std::sqrt((1.0f - cos_2theta) / 2.0f);
  const float s = 2.0f * sin_theta / wavelength;
  return s * s;
}

int ImageRings::shell_of(float r2) const {
  const float j = std::trunc((s2_at(r2) - s2_min) / s2_step) + 1.0f;
  return static_cast<int>(std::clamp(j, 1.0f, static_cast<float>(kShells)));
}

int ImageRings::sector_of(float dv2, float r2) {
  // acos(dv / r) >= 3m degrees exactly when dv^2 <= cos^2(3m) r^2; the sector is one more
  // than the number of edges the angle has passed.
  const auto& cos2 = sector_edge_cos2();
  int k = 1;
  while (k < kBackgroundSectors && dv2 <= cos2[static_cast<size_t>(k)] * r2) ++k;
  return k;
}

ImageRings image_rings(const XFileHeader& header, const DetectorConstants& detector) {
  return image_rings(header.beam_x_mm / detector.pixel_size, header.beam_y_mm / detector.pixel_size,
                     header.beam.distance, header.beam.wavelength, detector);
}

ImageRings image_rings(float beam_u, float beam_v, float distance_px, float wavelength,
                       const DetectorConstants& detector) {
  ImageRings g;
  g.distance = distance_px;
  g.wavelength = wavelength;
  g.beam_u = beam_u;
  g.beam_v = beam_v;
  // Beams far off the image are clamped before conversion; the radius below then comes out negative.
  const float far = static_cast<float>(std::numeric_limits<int>::max() / 4);
  g.beam_pixel_u = static_cast<int>(std::trunc(std::clamp(g.beam_u + 0.5f, -far, far)));
  g.beam_pixel_v = static_cast<int>(std::trunc(std::clamp(g.beam_v + 0.5f, -far, far)));
  const int rows = detector.pixels_y, row_length = detector.pixels_x;
  g.r_max = std::min({rows - g.beam_pixel_u, row_length - g.beam_pixel_v, g.beam_pixel_v, g.beam_pixel_u}) -
            kEdgeMargin;
  // The 12 A ring: 2 theta = 2 asin(lambda / (2 * 12)).
  g.r_min = g.distance * std::tan(2.0f * std::asin(g.wavelength / (2.0f * kLowestResolution)));
  const float edge_half_angle = 0.5f * std::atan(static_cast<float>(g.r_max) / g.distance);
  const float s_max = 2.0f * std::sin(edge_half_angle) / g.wavelength;
  g.s2_max = s_max * s_max;
  g.s2_min = 1.0f / (kLowestResolution * kLowestResolution);
  g.s2_step = (g.s2_max - g.s2_min) / kShells;
  return g;
}

MaskCounts count_mask_cells(const ProfileMask& mask) {
  MaskCounts c;
  for (int a = 1; a <= mask.height; ++a)
    for (int b = 1; b <= mask.width; ++b) {
      const int cell = mask_cell(mask, a, b);
      c.background += cell == kBackgroundCell;
      c.spot += cell == kSpotCell;
    }
  return c;
}

SpotMeasurement measure_spots(const XFileHeader& header, const PixelImage& image, const MaskCounts& counts) {
  SpotMeasurement m;
  m.totals.assign(header.spots.size(), 0.0);
  for (size_t i = 0; i < header.spots.size(); ++i) {
    const XFileSpot& spot = header.spots[i];
    // Only spots DENZO saw above its own noise, with the whole box on the image.
    if (!(spot.sigma > 0 && spot.sigma <= spot.second_intensity)) continue;
    if (!box_inside(spot, header.mask, image)) continue;
    const SpotBox box = box_of(spot, header.mask);
    // A spot that touches a gap or a bad pixel has lost counts nobody measured, and its
    // local background would average the marks: it is not measured.
    if (box_has_unmeasured_pixel(box, image)) continue;
    const double background = spot_background(box, header.mask, image);
    if (background == 0) continue;
    ++m.used;
    const SpotSum s = spot_sum(box, header.mask, image);
    m.totals[i] = s.total;
    const double net = s.total - background * counts.spot;
    m.peak_times_net += (s.peak - background) * net;
    m.net_squared += net * net;
    if (std::abs(net * spot.scale - spot.second_intensity) <= kConsistencySigmas * spot.sigma) ++m.consistent;
  }
  return m;
}

void remove_spots(const XFileHeader& header, const PixelImage& image) {
  const ProfileMask& mask = header.mask;
  // Which box positions go, by mask cell (2, 2) on the box's first pixel; the same for every spot.
  const int box_u = std::max(0, 2 * (mask.height / 2) - 1), box_v = std::max(0, 2 * (mask.width / 2) - 1);
  std::vector<char> goes(static_cast<size_t>(box_u) * static_cast<size_t>(box_v));
  for (int a = 0; a < box_u; ++a)
    for (int b = 0; b < box_v; ++b)
      goes[static_cast<size_t>(a * box_v + b)] = removed_with_spot(mask, a + 2, b + 2);
  for (const XFileSpot& spot : header.spots) {
    if (!(std::abs(spot.u) < kFarOffImage && std::abs(spot.v) < kFarOffImage)) continue;
    const SpotBox box = box_of(spot, mask);
    for (int a = 0; a < box_u; ++a)
      for (int b = 0; b < box_v; ++b) {
        const int u = box.first_u + a, v = box.first_v + b;
        // Each coordinate is checked on its own, so a box over the edge does not wrap into
        // the neighbouring row.
        if (goes[static_cast<size_t>(a * box_v + b)] && image.contains(u, v)) image.at(u, v) = 0;
      }
  }
}

BackgroundTable background_by_shell_and_sector(const ImageRings& geometry, const PixelImage& image) {
  BackgroundTable table;
  if (geometry.r_max <= 0) return table;
  // Gaps and bad pixels (negative marks of a CBF or HDF5 frame) join the excluded pixels.
  for (std::int32_t& w : *image.pixels) w = std::max(w, 0);
  const BackgroundPasses passes(geometry, image);
  passes.run(table, 2, false);
  passes.run(table, 2, true);
  passes.run(table, 1, true);
  return table;
}

ShellCorrections shell_corrections(const ImageRings& geometry, float polarisation, float pixel_size,
                                   float air_length) {
  ShellCorrections c;
  const float lambda = geometry.wavelength;
  for (int j = 1; j <= kShells; ++j) {
    const float centre = geometry.s2_min + (static_cast<float>(j) - 0.5f) * geometry.s2_step;
    // sin(2 theta) = 2 sin(theta) cos(theta), with sin(theta) = lambda sqrt(s2) / 2.
    const float sin_2theta = std::sqrt(4.0f - centre * lambda * lambda) * std::sqrt(centre) * lambda / 2.0f;
    const float sin2_2theta = sin_2theta * sin_2theta;
    for (int k = 1; k <= kBackgroundSectors; ++k) {
      // cos(2 psi) at the sector centre psi = (k - 1/2) 3 degrees from the v axis.
      const float cos_2psi =
          std::cos((2.0f * static_cast<float>(k) - 1.0f) * kAzimuthSectorWidthDeg * kDegToRad);
      c.polarisation[static_cast<size_t>(j - 1)][static_cast<size_t>(k - 1)] =
          1.0f - 0.5f * sin2_2theta * ((1.0f - polarisation) + polarisation * (1.0f + cos_2psi));
    }
    // The scattered ray crosses D / cos(2 theta) of air.
    const float path_mm = geometry.distance * pixel_size / std::sqrt(1.0f - sin2_2theta);
    c.air[static_cast<size_t>(j - 1)] = std::exp(-path_mm / air_length);
  }
  return c;
}

PerShell<float> frame_background(const ImageRings& rings, const PixelImage& image,
                                 const DetectorConstants& detector, const TestExposure& exposure,
                                 float polarisation, float air_length) {
  const float t = exposure.exposure_time;
  const int reads = exposure.read_count;
  const BackgroundTable table = background_by_shell_and_sector(rings, image);
  const ShellCorrections corrections =
      shell_corrections(rings, polarisation, detector.pixel_size, air_length);
  const double offset = detector.read_offset_per_read + static_cast<double>(t) * detector.dark_rate / reads;
  const auto shell_background = fit_shell_background(table, corrections, offset);
  PerShell<float> background{};
  for (int j = 0; j < kShells; ++j)
    background[static_cast<size_t>(j)] = static_cast<float>(reads * shell_background[static_cast<size_t>(j)] /
                                                            (t * corrections.air[static_cast<size_t>(j)]));
  return background;
}

BackgroundMeasurement analyse_test_image_pixels(const XFileHeader& header, const PixelImage& image,
                                                const DetectorConstants& detector,
                                                const TestExposure& exposure, std::ostream& warnings) {
  check_inputs(header, image, detector, exposure);
  const float t = exposure.exposure_time;
  const int reads = exposure.read_count;
  BackgroundMeasurement measurement;

  // Air attenuation scales with the cube of the wavelength.
  const float relative_wavelength = kAirLengthWavelength / header.beam.wavelength;
  measurement.air_length = kAirLengthMm * relative_wavelength * relative_wavelength * relative_wavelength;

  const MaskCounts counts = count_mask_cells(header.mask);
  if (counts.spot == 0 || counts.background == 0)
    fail({common::free_line("*** profile mask in X-file needs spot and background cells ***")});

  const ImageRings geometry = image_rings(header, detector);
  if (!(geometry.r_max > geometry.r_min) || !(geometry.s2_step > 0))
    fail({common::free_line("*** beam position in X-file leaves no usable part of the image ***")});
  measurement.s2_max = geometry.s2_max;
  measurement.s2_min = geometry.s2_min;
  measurement.s2_step = geometry.s2_step;

  const SpotMeasurement spots = measure_spots(header, image, counts);
  if (spots.used == 0) fail({common::free_line("*** absence of strong reflections in X-file ***")});
  if (kConsistentPerTen * spots.used > 10 * spots.consistent) {
    warnings << common::free_line(
                    "***WARNING*** Please check a correspondence between .x-file and image-file ")
             << '\n'
             << common::free_line(std::string(kSeparatorLength, '=')) << '\n';
  }
  measurement.peak_ratio =
      spots.net_squared > 0 ? static_cast<float>(spots.peak_times_net / spots.net_squared) : 0.0f;
  // Spots raise their peak above the background as they raise their sum: the ratio of the two
  // is positive on any image of the x-file's exposure. Where the x-file predicts spots on an
  // image of noise it is not, and every planned reflection would count as overloaded.
  if (!(measurement.peak_ratio > 0.0f))
    fail({common::free_line("*** image", image.path, "does not show the spots of x-file", header.path + ":",
                            "their peaks stand no higher than their background (peak-to-integral ratio",
                            common::list_item(measurement.peak_ratio) + ")")});

  remove_spots(header, image);
  const BackgroundTable table = background_by_shell_and_sector(geometry, image);
  const ShellCorrections corrections =
      shell_corrections(geometry, header.beam.polarisation, detector.pixel_size, measurement.air_length);

  // Offset and dark signal of one image, as the pixels hold them.
  const double offset = detector.read_offset_per_read + static_cast<double>(t) * detector.dark_rate / reads;
  const auto shell_background = fit_shell_background(table, corrections, offset);

  const ScaleFit fit =
      background_under_spots(header, spots, geometry, corrections, shell_background, offset, counts.spot);
  double scale = 1.0;
  if (fit.model_squared > 0) {
    scale = fit.measured_by_model / (fit.model_squared * counts.spot);
  } else {
    // Without a spot to compare, the model is taken in the image's own counts.
    warnings << common::free_line("***WARNING*** no reflection checks the background scale; scale 1 is used")
             << '\n'
             << common::free_line(std::string(kSeparatorLength, '=')) << '\n';
  }

  for (int j = 0; j < kShells; ++j)
    measurement.background[static_cast<size_t>(j)] =
        static_cast<float>(reads * scale * shell_background[static_cast<size_t>(j)] /
                           (t * corrections.air[static_cast<size_t>(j)]));

  measurement.gain = kDetectorGain;
  measurement.background_pixels = static_cast<float>(counts.spot) *
                                  static_cast<float>(counts.background + counts.spot) /
                                  static_cast<float>(counts.background);
  // The oscillation width, positive also for an image that straddles 0 degrees.
  const float width = header.oscillation.width();
  measurement.test_speed = static_cast<float>(reads) * width / t;
  measurement.dose_rate = exposure.beam_intensity;
  if (detector.rate_mode == 0.0f)
    measurement.dose_rate /= t;
  else if (detector.rate_mode == 1.0f)
    measurement.dose_rate *= width / t;
  return measurement;
}

TestExposureAnalysis analyse_test_image(const std::string& image_name, const std::string& xfile_name,
                                        const DetectorConstants& detector, const TestExposure& exposure,
                                        std::ostream& warnings) {
  const XFileHeader header = read_xfile_header(xfile_name, detector, warnings);
  PixelArray pixels;
  const ImageReadStatus status = read_image(detector, image_name, pixels);
  if (status.code != 0) {
    const int exit_status = status.code == kImageAllocationFailed ? kAllocationExitStatus : status.code;
    const std::string detail = status.detail.empty() ? std::string() : ": " + status.detail;
    fail({status.message, common::free_line("image file", image_name) + detail}, exit_status);
  }
  const PixelImage image{&pixels, detector.pixels_x, detector.pixels_y, image_name};
  return {header.beam, header.crystal, header.symmetry,
          analyse_test_image_pixels(header, image, detector, exposure, warnings), status.overload_level};
}

}  // namespace corvan
