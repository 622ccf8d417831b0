// The crystal directions of the ALIGN step: the built-in list, the rotation that puts a direction
// on the spindle, and the kappa-goniometer settings that realise it on a mounted crystal.
#include "meridant/simulation/align_directions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>

#include "common/fixed_format.hpp"
#include "meridant/simulation/reflection_simulation.hpp"
#include "meridant/symmetry/space_groups.hpp"

namespace meridant {
namespace {

using common::F;
using common::I;

// A triple's code: larger codes are lexicographically larger triples, each index offset by 500.
constexpr int kCodeOffset = 500500500;
constexpr int kCodeH = 1000000;
constexpr int kCodeK = 1000;
constexpr int kIndexOffset = 500;
constexpr float kSmallComponent = 0.01f;  // both in-plane components below: no turn about axis 3
constexpr double kSingularDeterminant = 1.0e-10;
// A turned direction whose spindle component falls short of 1 by more than this (about 0.8
// degrees) was not brought onto the axis; a shortfall of a few roundings is no failure.
constexpr float kOnSpindleShortfall = 1.0e-4f;
// Kappa and phi are printed to 0.01 degree, and directions are decided to the same precision:
// what lies within half a printed step of the spindle is on it, of the reach 2 alpha within it,
// and a kappa that prints as 180.00 is the one setting of the rim.
constexpr double kPrintedStepDeg = 0.01;
constexpr double kWithinPrintDeg = 0.5 * kPrintedStepDeg;
constexpr double kFullTurnDeg = 360.0;
constexpr double kHalfTurnDeg = 180.0;

int triple_code(int i, int j, int k) { return kCodeH * i + kCodeK * j + k + kCodeOffset; }

int largest_index_sum(std::string_view system) {
  if (system == "TRICLINIC") return 3;
  if (system == "TETRAGONAL" || system == "TRIGONAL" || system == "HEXAGONAL") return 5;
  return 4;  // monoclinic, orthorhombic, cubic
}

AlignDirection unreached(int u, int v, int w) {
  AlignDirection d;
  d.u = u;
  d.v = v;
  d.w = w;
  d.completeness_deg.fill(kNotReached);
  d.leapfrog_deg.fill(kNotReached);
  return d;
}

float acos_deg_clamped(float x) { return deg(std::acos(std::clamp(x, -1.0f, 1.0f))); }

double deg_d(double r) { return r * 180.0 / std::numbers::pi; }
double rad_d(double d) { return d * std::numbers::pi / 180.0; }

// An angle brought into (-180, 180].
double half_turn_fold(double a) {
  while (a > kHalfTurnDeg) a -= kFullTurnDeg;
  while (a <= -kHalfTurnDeg) a += kFullTurnDeg;
  return a;
}

// An angle as printed: rounded to the printed step, then folded, so that -179.999 prints as
// 180.00 and never as -180.00, and -0.001 as 0.00.
double printed_angle(double a_deg) {
  const double folded = half_turn_fold(std::round(a_deg / kPrintedStepDeg) * kPrintedStepDeg);
  return folded == 0.0 ? 0.0 : folded;  // no -0.00
}

// The sense of an axis that the settings put along +spindle: the one nearer +spindle; for a
// direction normal to the spindle within the printed precision, the one whose first component
// clearly off zero, in the order axis 3, axis 1, is positive, so that rounding never decides.
bool take_opposite_sense(const common::Vec3d& d) {
  const double clearly = std::sin(rad_d(kWithinPrintDeg));
  for (const double x : {d[1], d[2], d[0]})
    if (std::fabs(x) > clearly) return x < 0.0;
  return false;
}

// v turned by t radians about the unit axis k, right handed (Rodrigues).
common::Vec3d turned(const common::Vec3d& v, const common::Vec3d& k, double t) {
  const double c = std::cos(t), s = std::sin(t), kv = common::dot(k, v);
  const common::Vec3d kxv = common::cross(k, v);
  return {v[0] * c + kxv[0] * s + k[0] * kv * (1.0 - c), v[1] * c + kxv[1] * s + k[1] * kv * (1.0 - c),
          v[2] * c + kxv[2] * s + k[2] * kv * (1.0 - c)};
}

}  // namespace

int euclid(int a, int b) {
  while (b != 0) {
    const int r = a % b;  // C++ remainders take the sign of the dividend
    a = b;
    b = r;
  }
  return a;
}

AlignDirections given_directions(const std::vector<UvwDirection>& uvw) {
  AlignDirections d;
  for (const UvwDirection& x : uvw) {
    if (static_cast<int>(d.list.size()) >= kMaxAlignDirections) break;  // the input keeps at most 100
    d.list.push_back(unreached(x.u, x.v, x.w));
  }
  return d;
}

void build_align_directions(const KeywordSettings& settings, AlignDirections& directions) {
  const int a = largest_index_sum(settings.crystal_system.view());
  const auto matrices = symmetry_matrices(settings.symmetry_index, settings.anomalous);
  // Friedel mates are one direction for the merged data; the anomalous list keeps both senses.
  const int i_first = settings.anomalous ? -a : 0;
  std::vector<int> codes;
  for (int i = i_first; i <= a; ++i)
    for (int j = -a; j <= a; ++j)
      for (int k = -a; k <= a; ++k) {
        if ((i == 0 && j == 0 && k == 0) || std::abs(i) + std::abs(j) + std::abs(k) > a) continue;
        int c = triple_code(i, j, k);
        for (const SymmetryMatrix& s : matrices) {
          Indices t{s(0, 0) * i + s(0, 1) * j + s(0, 2) * k, s(1, 0) * i + s(1, 1) * j + s(1, 2) * k,
                    s(2, 0) * i + s(2, 1) * j + s(2, 2) * k};
          if (!settings.anomalous) t = friedel_canonical(t);
          c = std::max(c, triple_code(t[0], t[1], t[2]));
        }
        codes.push_back(c);
      }
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  for (int code : codes) {
    const int i = code / kCodeH - kIndexOffset;
    const int j = (code % kCodeH) / kCodeK - kIndexOffset;
    const int k = code % kCodeK - kIndexOffset;
    // A signed divisor of +1: primitive, and of a direction and its opposite only one.
    if (euclid(i, euclid(j, k)) != 1 || std::abs(i) + std::abs(j) + std::abs(k) > a) continue;
    if (static_cast<int>(directions.list.size()) >= kMaxAlignDirections) {
      ++directions.dropped;
      continue;
    }
    directions.list.push_back(unreached(i, j, k));
  }
}

Matrix3 inverse_or_identity(const Matrix3& m) {
  const float det = common::determinant(m);
  if (std::fabs(det) < kSingularDeterminant) return Matrix3::identity();
  Matrix3 inv;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The cofactor of element (j, i), over the determinant.
      const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
      inv(i, j) = (m(r1, c1) * m(r2, c2) - m(r1, c2) * m(r2, c1)) / det;
    }
  return inv;
}

Alignment compute_alignment(int u, int v, int w, const Matrix3& b_inverse, std::ostream& out) {
  Alignment a;
  // s: u a + v b + w c, the direct axes being the rows of B.
  Vector3 s{};
  for (int j = 0; j < 3; ++j)
    s[static_cast<size_t>(j)] = static_cast<float>(u) * b_inverse(0, j) +
                                static_cast<float>(v) * b_inverse(1, j) +
                                static_cast<float>(w) * b_inverse(2, j);
  const float len = length(s);
  if (len == 0.0f) {
    out << common::line("Warning: vector ", F{s[0], 10, 6}, F{s[1], 10, 6}, F{s[2], 10, 6},
                        " has zero length")
        << '\n';
    a.unit = s;
  } else {
    a.unit = {s[0] / len, s[1] / len, s[2] / len};
  }
  // rotz takes s into the plane of axes 2 and 3 (component 1 becomes 0).
  if (std::fabs(s[0]) >= kSmallComponent || std::fabs(s[1]) >= kSmallComponent) {
    const float g = acos_deg_clamped(s[1] / std::sqrt(s[0] * s[0] + s[1] * s[1]));
    a.rotz_deg = s[0] >= 0.0f ? 0.0f - g : g;  // 0 - g: no turn prints as 0, not -0
  }
  // roty then turns it about axis 1 onto axis 2, the spindle.
  const Vector3 t = multiply(rot_axis3(a.rotz_deg), s);
  const float t_len = length(t);
  if (t_len > 0.0f) {
    a.roty_deg = acos_deg_clamped(t[1] / t_len);
    if (t[2] < 0.0f) a.roty_deg = -a.roty_deg;
  }
  const Vector3 q = multiply(rot_axis1(a.roty_deg), t);
  const float q_len = length(q);
  const float on_axis = q_len > 0.0f ? q[1] / q_len : 0.0f;
  if (on_axis < 1.0f - kOnSpindleShortfall)
    out << common::line("WARNING: the direct lattice vector [", I{u, 3}, I{v, 3}, I{w, 3},
                        "] cannot be rotated on the spindle axis.")
        << '\n';
  return a;
}

common::Vec3d direct_direction(int u, int v, int w, const Matrix3& m) {
  common::Mat33d md;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) md(i, j) = static_cast<double>(m(i, j));
  // The rows of m's inverse are the cofactor columns over the determinant; the common factor
  // does not change the direction but its sign does.
  const double det = common::determinant(md);
  common::Vec3d s{};
  const double x[3] = {static_cast<double>(u), static_cast<double>(v), static_cast<double>(w)};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
      const double inv_ij = (md(r1, c1) * md(r2, c2) - md(r1, c2) * md(r2, c1)) / det;
      s[static_cast<size_t>(j)] += x[i] * inv_ij;
    }
  return s;
}

KappaSettings kappa_settings(const common::Vec3d& direction, float alpha_deg) {
  KappaSettings k;
  const double len = common::length(direction);
  if (!(len > 0.0)) return k;
  common::Vec3d d{direction[0] / len, direction[1] / len, direction[2] / len};
  // Either sense of the direction along the spindle serves.
  if (take_opposite_sense(d)) {
    k.reversed = true;
    d = {-d[0], -d[1], -d[2]};
  }
  const double alpha = rad_d(static_cast<double>(alpha_deg));
  const double from_axis_deg = deg_d(std::atan2(std::hypot(d[0], d[2]), d[1]));
  // Kappa tilts the phi axis by at most 2 alpha from the spindle.
  if (from_axis_deg > 2.0 * static_cast<double>(alpha_deg) + kWithinPrintDeg) return k;
  k.reachable = true;
  if (from_axis_deg <= kWithinPrintDeg) {
    k.count = 1;  // on the axis already: no turn
    return k;
  }
  // Turning the spindle direction e2 back by kappa about the kappa axis gives a vector whose
  // spindle component is cos^2 alpha + sin^2 alpha cos kappa; phi keeps d's spindle component,
  // so the two must agree. At the rim, 2 alpha from the axis, kappa is a half turn; there kappa
  // changes as the square root of the distance from the rim, so the rim is decided on the
  // direction's angle, not on kappa.
  const bool at_rim = std::fabs(from_axis_deg - 2.0 * static_cast<double>(alpha_deg)) <= kWithinPrintDeg;
  const double sin2 = std::sin(alpha) * std::sin(alpha), cos2 = std::cos(alpha) * std::cos(alpha);
  const double kappa = at_rim ? std::numbers::pi : std::acos(std::clamp((d[1] - cos2) / sin2, -1.0, 1.0));
  const common::Vec3d kappa_axis{0.0, std::cos(alpha), std::sin(alpha)};
  const common::Vec3d spindle{0.0, 1.0, 0.0};
  k.count = at_rim ? 1 : 2;
  for (int n = 0; n < k.count; ++n) {
    const double kap = n == 0 ? kappa : -kappa;  // the positive kappa first
    // Phi must carry d to the vector that kappa then turns onto the spindle; the spindle
    // rotation turns the (axis 1, axis 3) angle atan2(x1, x3) by phi.
    const common::Vec3d target = turned(spindle, kappa_axis, -kap);
    const double phi = std::atan2(target[0], target[2]) - std::atan2(d[0], d[2]);
    k.kappa_deg[static_cast<size_t>(n)] = printed_angle(deg_d(kap));
    k.phi_deg[static_cast<size_t>(n)] = printed_angle(deg_d(phi));
  }
  return k;
}

}  // namespace meridant
