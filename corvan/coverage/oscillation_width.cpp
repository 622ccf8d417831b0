// How wide an oscillation may be before the spot of a reflection runs into a neighbour's spot.
#include "corvan/coverage/oscillation_width.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/centring.hpp"
#include "common/fixed_format.hpp"
#include "common/geometry.hpp"
#include "common/run_stop.hpp"
#include "corvan/coverage/phimax_plot.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

constexpr float kPi = common::kPi<float>;
constexpr float kDegPerRad = common::kDegreesPerRadian<float>;
// Neighbours are searched within 3 degrees of arc: the plan never uses a wider oscillation.
constexpr float kSearchArcRad = kPi / 60.0f;
// The shell edge sits this many pixels inside the detector's half-width.
constexpr float kEdgeMarginPx = 10.0f;

float rad(float deg) { return deg * kPi / 180.0f; }

float column_length(const Matrix3& m, int column) { return common::length(common::column(m, column)); }

// Half-size of the search box along one reciprocal axis: the index differences whose
// reciprocal distance can lie within the search arc at this resolution.
float search_half_width(float d_star, float axis_length) {
  if (!(axis_length > 0.0f)) return 0.0f;
  return std::trunc(d_star * kSearchArcRad / axis_length + 0.5f);
}

[[noreturn]] void stop_search_beyond_capacity(float d_star, double box) {
  fail({common::free_line("*** the spot-overlap search at", 1.0f / d_star,
                          "A would compare " + common::format_E(box, 10, 4) +
                              " neighbours of each reflection, at most " +
                              common::format_E(kLargestOverlapSearchBox, 10, 4) +
                              " fit a run: the lattice of the orientation matrix is too fine")});
}

// The elliptical spot on the detector (half-axes a1, a2 in mm at angle alpha) seen from the
// crystal at distance L, in the quantities the touching test uses.
struct SpotShape {
  float Q = 0;  // (a1 sin alpha)^2 + (a2 cos alpha)^2
  float K = 0;  // a1 a2 / (lambda L Q)
  float G = 0;  // (a1^2 - a2^2) sin 2 alpha / (2 Q)
  float lambda_L = 0;
};

SpotShape spot_shape(const RunParameters& parameters, const ExperimentRecord& experiment, float distance_px) {
  const float a1 = parameters.spot_axis_1, a2 = parameters.spot_axis_2;
  const float alpha = rad(parameters.spot_angle);
  SpotShape s;
  s.Q = (a1 * std::sin(alpha)) * (a1 * std::sin(alpha)) + (a2 * std::cos(alpha)) * (a2 * std::cos(alpha));
  s.lambda_L = parameters.wavelength * distance_px * experiment.pixel_size;
  if (s.Q > 0.0f) {
    s.K = a1 * a2 / (s.lambda_L * s.Q);
    s.G = (a1 * a1 - a2 * a2) * std::sin(2.0f * alpha) / (2.0f * s.Q);
  }
  return s;
}

// The Bragg angle of a shell's outer edge, in the forms the overlap search needs.
struct BraggAngles {
  float d_star = 0;
  float sin_t = 0, cos_t = 0, cos_2t = 0, cot_t = 0;
};

// Smallest rotation (radians, starting from the search arc) that brings a neighbour's spot onto
// the spot of a reflection of this shell, over all neighbours in the search box.
float narrowest_rotation(const BraggAngles& sh, const Matrix3& m, const std::array<float, 3>& axis_lengths,
                         char letter, const SpotShape& spot) {
  const std::array<float, 3> half{search_half_width(sh.d_star, axis_lengths[0]),
                                  search_half_width(sh.d_star, axis_lengths[1]),
                                  search_half_width(sh.d_star, axis_lengths[2])};
  // The box is counted before it is searched: the search must end in seconds.
  double box = 1.0;
  for (float n : half) box *= 2.0 * n + 1.0;
  if (!(box <= kLargestOverlapSearchBox)) stop_search_beyond_capacity(sh.d_star, box);
  const int n1 = static_cast<int>(half[0]), n2 = static_cast<int>(half[1]), n3 = static_cast<int>(half[2]);
  float w_min = kSearchArcRad;
  for (int dh = -n1; dh <= n1; ++dh) {
    for (int dk = -n2; dk <= n2; ++dk) {
      for (int dl = -n3; dl <= n3; ++dl) {
        if (dh == 0 && dk == 0 && dl == 0) continue;
        if (!lattice_vector_allowed(letter, dh, dk, dl)) continue;
        // u: separation of the two reciprocal-lattice points in the laboratory frame.
        const float fh = static_cast<float>(dh), fk = static_cast<float>(dk), fl = static_cast<float>(dl);
        const float ux = m(0, 0) * fh + m(0, 1) * fk + m(0, 2) * fl;
        const float uy = m(1, 0) * fh + m(1, 1) * fk + m(1, 2) * fl;
        const float uz = m(2, 0) * fh + m(2, 1) * fk + m(2, 2) * fl;
        // Height difference of the two spots on the detector, against the spot's extent.
        const float q = spot.lambda_L * uy / sh.cos_2t;
        if (q * q > 4.0f * spot.Q) continue;  // apart along the spindle direction
        // p and g place, along x, the region in which the two spots touch at this height.
        const float p = std::sqrt(4.0f * spot.Q - q * q) * sh.cos_2t * sh.cos_2t * spot.K;
        const float g = uy * spot.G * sh.cos_2t;
        const float t = ux + p - g;
        const float w = ux - p - g;
        if ((p - ux + g) * sh.cot_t >= uz && -sh.cot_t * t <= uz) {
          w_min = std::min(
              w_min, std::fabs(uz * sh.cos_t - ux * sh.sin_t) / (ux * sh.cos_t + uz * sh.sin_t + sh.d_star));
        }
        if (t * sh.cot_t >= uz && w * sh.cot_t <= uz) {
          w_min = std::min(
              w_min, std::fabs(ux * sh.sin_t + uz * sh.cos_t) / (uz * sh.sin_t + sh.d_star - ux * sh.cos_t));
        }
      }
    }
  }
  return w_min;
}

}  // namespace

bool lattice_vector_allowed(char letter, int dh, int dk, int dl) {
  return common::reflection_allowed(common::corvan_centring(letter), dh, dk, dl);
}

char lattice_letter_of(const common::FixedText<10>& space_group) {
  for (char c : space_group.chars)
    if (c != ' ') return c;
  return ' ';
}

Matrix3 rotate_orientation(float phi_rad, const Matrix3& a) {
  const float c = std::cos(phi_rad), s = std::sin(phi_rad);
  Matrix3 out = a;
  for (int col = 0; col < 3; ++col) {
    const float x = a(0, col), z = a(2, col);
    out(0, col) = x * c + z * s;
    out(2, col) = -x * s + z * c;
  }
  return out;
}

float shell_edge_d_star(const ShellGrid& grid, int shell) {
  return std::sqrt(grid.s2_min + static_cast<float>(shell) * grid.s2_step);
}

float edge_distance_px(float d_star, float wavelength, const ExperimentRecord& experiment) {
  const float sin_t = wavelength * d_star * 0.5f;
  // 2 theta reaches 90 degrees at sin(theta) = sqrt(1/2): such rays never meet a flat detector
  // facing the beam, and beyond sin(theta) = 1 the shell never diffracts.
  constexpr float kSinThetaAt90 = 0.70710678f;
  if (!(sin_t >= 0.0f && sin_t < kSinThetaAt90)) return 0.0f;
  const float half_width_px = experiment.detector_diameter / 2.0f / experiment.pixel_size - kEdgeMarginPx;
  const float distance = half_width_px / std::tan(2.0f * std::asin(sin_t));
  return std::isfinite(distance) ? distance : 0.0f;
}

ShellWidths overlap_width(float phi_deg, const TestData& test_data, const ShellGrid& grid,
                          const RunParameters& parameters, const ExperimentRecord& experiment, int n,
                          float distance_px) {
  ShellWidths widths{};
  n = std::clamp(n, 0, kShells);
  const float lambda = parameters.wavelength;
  const char letter = lattice_letter_of(test_data.space_group);
  const SpotShape spot = spot_shape(parameters, experiment, distance_px);
  const Matrix3 m = rotate_orientation(rad(phi_deg), test_data.orientation);
  const std::array<float, 3> axis_lengths{column_length(test_data.orientation, 0),
                                          column_length(test_data.orientation, 1),
                                          column_length(test_data.orientation, 2)};
  // The widest width the search can give: the search arc less the spread of the mosaic blocks.
  const float ceiling = kSearchArcRad * kDegPerRad - test_data.mosaicity;
  for (int i = 1; i <= n; ++i) {
    BraggAngles sh;
    sh.d_star = shell_edge_d_star(grid, i);
    sh.sin_t = lambda * sh.d_star / 2.0f;
    // A shell beyond the Ewald limit never diffracts, and spots of no extent never touch:
    // neither can limit the width.
    if (!(sh.sin_t <= 1.0f) || !(spot.Q > 0.0f)) {
      widths(i) = ceiling;
      continue;
    }
    const float theta = std::asin(sh.sin_t);
    sh.cos_t = std::cos(theta);
    sh.cos_2t = std::cos(2.0f * theta);
    sh.cot_t = 1.0f / std::tan(theta);
    const float w_rad = narrowest_rotation(sh, m, axis_lengths, letter, spot);
    widths(i) = w_rad * kDegPerRad - test_data.mosaicity;
  }
  return widths;
}

ShellGrid shell_grid(const RunParameters& parameters, const ExperimentRecord& experiment) {
  ShellGrid grid;
  grid.s2_max = parameters.s2_max;
  grid.s2_min = parameters.s2_min;
  grid.s2_step = parameters.s2_step;
  for (int i = 1; i <= kShells; ++i) {
    const float d_star = shell_edge_d_star(grid, i);
    grid.edge_distance(i) = edge_distance_px(d_star, parameters.wavelength, experiment);
    grid.shell_d(i) = d_star > 0.0f ? 1.0f / d_star : 0.0f;
  }
  return grid;
}

WidthTable max_width_table(const ShellGrid& grid, const ExperimentRecord& experiment,
                           const TestData& test_data, const RunParameters& parameters) {
  WidthTable table{};
  for (int phi = 0; phi < kWidthTableAngles; ++phi) {
    for (int limit = 1; limit <= kWidthTableLimits; ++limit) {
      const int n = limit * kWidthTableShellStep;
      const ShellWidths w = overlap_width(static_cast<float>(phi), test_data, grid, parameters, experiment, n,
                                          grid.edge_distance(n));
      table[phi](limit) = std::min(kMaxPlanWidthDeg, *std::min_element(w.begin(), w.begin() + n));
    }
  }
  return table;
}

}  // namespace corvan
