// The crystal directions of the ALIGN step: the built-in list, the rotation that puts a direction
// on the spindle, and the kappa-goniometer settings that realise it on a mounted crystal.
#pragma once

#include <array>
#include <ostream>
#include <vector>

#include "meridant/records/frame.hpp"
#include "meridant/records/keyword_settings.hpp"

namespace meridant {

constexpr int kMaxAlignDirections = 100;
constexpr float kNotReached = 999.0f;  // a target a full turn does not reach

struct AlignDirection {
  int u = 0, v = 0, w = 0;
  Vector3 unit{};  // (X, Y, Z): the direction in the zero-setting frame, component 2 the spindle
  std::array<float, kMaxCompletenessTargets> completeness_deg{};  // shortest total range per target
  std::array<float, kMaxLeapfrogCommands> leapfrog_deg{};         // shortest collected range per command
};

struct AlignDirections {
  std::vector<AlignDirection> list;  // at most kMaxAlignDirections
  int dropped = 0;                   // built-in directions that found the list full
};

// The greatest common divisor by Euclid's algorithm with truncating division, so that the
// result carries a sign: euclid(0, -1) = -1, euclid(1, -2) = 1.
int euclid(int a, int b);

// The directions given with UVW, each with every result unreached.
AlignDirections given_directions(const std::vector<UvwDirection>& uvw);

// Appends the built-in directions of the crystal system: every primitive direction up to the
// system's largest index sum, one of each set of symmetry equivalents, in ascending order of
// the largest equivalent. Directions that find the list full are counted in dropped.
void build_align_directions(const KeywordSettings& settings, AlignDirections& directions);

// The rotation that brings [u v w] onto the spindle: rotz about axis 3 takes it into the plane
// of axes 2 and 3, roty about axis 1 onto axis 2. rotx is always 0.
struct Alignment {
  float rotx_deg = 0.0f, roty_deg = 0.0f, rotz_deg = 0.0f;
  Vector3 unit{};
};
// b_inverse: the inverse of the zero-setting matrix, whose rows are the direct axes in its frame.
Alignment compute_alignment(int u, int v, int w, const Matrix3& b_inverse, std::ostream& out);

// The inverse of a matrix by cofactors; the identity for a determinant below 1e-10 in size.
Matrix3 inverse_or_identity(const Matrix3& m);

// Kappa goniometer: the omega axis is the spindle (internal axis 2); the kappa axis makes the
// angle alpha with it and, at omega = 0, lies in the plane of axes 2 and 3, tilted towards +3;
// the phi axis is carried by kappa and coincides with the omega axis at kappa = 0. A setting
// turns the crystal by phi about the phi axis, then by kappa about the kappa axis, both right
// handed as the spindle turns. Worked in double precision and given, as printed, to 0.01
// degree; reach and coincidence are decided to the same precision.
struct KappaSettings {
  bool reachable = false;
  int count = 0;                      // 1 on the axis (kappa 0, phi 0) and at 2 alpha (kappa 180), else 2
  std::array<double, 2> kappa_deg{};  // in (-180, 180], rounded to 0.01; the positive kappa first
  std::array<double, 2> phi_deg{};    // in (-180, 180], rounded to 0.01
  bool reversed = false;              // the opposite direction is the one put along +spindle
};

// The settings that put a direction (any length, in the laboratory frame at the datum
// orientation) along the spindle axis, in the sense nearer +spindle; unreachable more than
// 2 alpha + 0.005 degrees from the axis, and on it within 0.005 degrees.
KappaSettings kappa_settings(const common::Vec3d& direction, float alpha_deg);

// The direct-lattice direction [u v w] of a crystal whose orientation matrix (reciprocal axes
// as columns) is m, in the same frame: u a + v b + w c with a, b, c the rows of m's inverse.
common::Vec3d direct_direction(int u, int v, int w, const Matrix3& m);

}  // namespace meridant
