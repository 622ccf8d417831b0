// Crystal setting: reciprocal cell, TURBO, zero-setting matrix, matrix check and axis angles.
#include "meridant/input/crystal_setting.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <utility>
#include <vector>

#include "common/fixed_format.hpp"
#include "meridant/records/run_stop.hpp"
#include "meridant/symmetry/space_groups.hpp"

namespace meridant {
namespace {

// The same factor turns degrees back in acos_deg, so the cell angles, the reciprocal angles and
// zero_setting_matrix's cosines all use one conversion.
constexpr float kCellDegreesToRadians = 0.0174533f;  // the cell routine's own conversion factor
// turbo_scale raises the TURBO factor to this power: dividing each of the three edges by the
// result divides the volume by the factor itself.
constexpr float kCubeRoot = 0.33333334f;
constexpr float kSin60 = 0.8660254f;  // hexagonal gamma* = 60 degrees

using common::F;
using common::I;
using common::X;

// sin(s) sin(s - alpha) sin(s - beta) sin(s - gamma) with s the half sum of the angles: the
// squared volume of a cell of unit edges, over 4.
float volume_term(const UnitCell& c) {
  // Worked example: alpha = beta = gamma = 90 gives s = 135 and sin 135 times sin 45 cubed, which
  // is 0.25. reciprocal_cell then gets volume 2abc times sqrt(0.25), which is abc.
  const float s = (c.alpha + c.beta + c.gamma) / 2.0f;
  return std::sin(s * kCellDegreesToRadians) * std::sin((s - c.alpha) * kCellDegreesToRadians) *
         std::sin((s - c.beta) * kCellDegreesToRadians) * std::sin((s - c.gamma) * kCellDegreesToRadians);
}

// Returns degrees in 0..180, clamping first so that acos never sees a value just outside its
// domain.
float acos_deg(float x) {
  const float c = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);  // rounding may step past +-1
  return std::acos(c) / kCellDegreesToRadians;
}

// Goniostat axes: the internal rows (p1, p2, p3) of a*, b*, c* and the handedness g.
struct AxisPlacement {
  // Matched against the x-file's axes by exact equality of the integer triples.
  AxisTriple spindle;
  AxisTriple vertical;
  // 1-based rows: p[k] is the internal row that reciprocal axis k (a*, b*, c*) is placed in.
  std::array<int, 3> p;
  // Plus or minus one, the sign applied to the row-2 entry of c* in zero_setting_matrix.
  int g;
};

// The only axis pairs zero_setting_matrix accepts. unsupported_axes prints this same list as the
// allowed combinations, so one table serves both.
constexpr std::array<AxisPlacement, 6> kAxisPlacements = {{
    {{1, 0, 0}, {0, 1, 0}, {1, 2, 3}, +1},
    {{1, 0, 0}, {0, 0, 1}, {1, 3, 2}, -1},
    {{0, 1, 0}, {1, 0, 0}, {2, 1, 3}, -1},
    {{0, 1, 0}, {0, 0, 1}, {2, 3, 1}, +1},
    {{0, 0, 1}, {1, 0, 0}, {3, 1, 2}, +1},
    {{0, 0, 1}, {0, 1, 0}, {3, 2, 1}, -1},
}};

// Collects the message lines and hands them to fail. It is marked noreturn, so callers go on as if
// a placement had been found.
[[noreturn]] void unsupported_axes(const AxisTriple& s, const AxisTriple& v) {
  std::vector<std::string> lines;
  lines.push_back(common::line("ERROR: The spindle axis ", I{s[0], 3}, I{s[1], 3}, I{s[2], 3},
                               " in combination with the vertical axis ", I{v[0], 3}, I{v[1], 3}, I{v[2], 3},
                               " can not be treated by this program."));
  lines.push_back("PROGRAM STOPS.");
  lines.push_back("Rerun denzo with one of the following combinations:");
  for (const auto& a : kAxisPlacements)
    lines.push_back(common::line("  spindle axis", I{a.spindle[0], 4}, I{a.spindle[1], 4}, I{a.spindle[2], 4},
                                 " vertical axis ", I{a.vertical[0], 4}, I{a.vertical[1], 4},
                                 I{a.vertical[2], 4}));
  fail(std::move(lines));
}

// The reciprocal axis directions of M turned by phi, as unit vectors (columns).
Matrix3 turned_orientation(float phi_deg, const Matrix3& m) { return multiply(rot_spindle(phi_deg), m); }

// A zero vector is returned unchanged after a warning, which avoids a division by zero. Its
// components of 0 then print as 90 degrees through folded_axis_angle.
Vector3 unit_vector(Vector3 v, std::ostream& out) {
  const float len = length(v);
  if (len == 0.0f) {
    out << common::line("Warning: vector ", F{v[0], 10, 6}, F{v[1], 10, 6}, F{v[2], 10, 6},
                        " has zero length")
        << '\n';
    return v;
  }
  return {v[0] / len, v[1] / len, v[2] / len};
}

// Angles with the laboratory axes printed X, Y, Z: internal components 2, 1, 3.
std::string lab_angles(const Vector3& u) {
  return common::line(F{folded_axis_angle(u[1]), 8, 2}, X{2}, F{folded_axis_angle(u[0]), 8, 2}, X{2},
                      F{folded_axis_angle(u[2]), 8, 2});
}

// Indexed by column: column j of a setting matrix is the direction of the j-th reciprocal axis.
constexpr std::array<std::string_view, 3> kAxisNames = {"astar", "bstar", "cstar"};

void print_symmetry_related_axes(const Matrix3& s, const std::vector<SymmetryMatrix>& matrices,
                                 std::ostream& out) {
  out << "\nSymmetry matrices and the angles between the laboratory axes and the symmetry related astar, "
         "bstar "
         "and cstar.\n\n";
  // The padding puts each letter over the folded-angle column that lab_angles prints for it.
  out << std::string(35, ' ') << 'X' << std::string(10, ' ') << 'Y' << std::string(10, ' ') << "Z\n";
  for (const auto& t : matrices) {
    out << '\n';
    for (int i = 0; i < 3; ++i) {
      // S . T . e_i: the i-th column of T carried into the laboratory.
      const common::Vec3<int> t_col = column(t, i);
      const Vector3 t_col_f{static_cast<float>(t_col[0]), static_cast<float>(t_col[1]),
                            static_cast<float>(t_col[2])};
      // The symmetry-related axis is carried into the laboratory by the turned matrix s and
      // normalised before its angles are taken.
      const Vector3 u = unit_vector(multiply(s, t_col_f), out);
      out << common::line(I{t(i, 0), 5}, I{t(i, 1), 5}, I{t(i, 2), 5}, X{5}, kAxisNames[i], X{5},
                          lab_angles(u))
          << '\n';
    }
  }
}

}  // namespace

// The cell is refused when the product is zero, negative, or not finite. Example: angles 10, 10,
// 100 give s = 60, and sin(-40) makes the product negative, because 100 exceeds 10 + 10.
bool reciprocal_cell_exists(const UnitCell& cell) {
  const float v = volume_term(cell);
  return std::isfinite(v) && v > 0.0f;
}

// Expects a cell that reciprocal_cell_exists accepts; otherwise the square root in the volume is
// taken of a non-positive term. For a 90-90-90 cell the volume is abc and a* = 1/a.
ReciprocalCell reciprocal_cell(const UnitCell& c) {
  const float ca = std::cos(c.alpha * kCellDegreesToRadians), sa = std::sin(c.alpha * kCellDegreesToRadians);
  const float cb = std::cos(c.beta * kCellDegreesToRadians), sb = std::sin(c.beta * kCellDegreesToRadians);
  const float cg = std::cos(c.gamma * kCellDegreesToRadians), sg = std::sin(c.gamma * kCellDegreesToRadians);
  const float volume = 2.0f * c.a * c.b * c.c * std::sqrt(volume_term(c));
  const float k = 1.0f / volume;
  ReciprocalCell r;
  r.a_star = k * c.b * c.c * sa;
  r.b_star = k * c.a * c.c * sb;
  r.c_star = k * c.a * c.b * sg;
  // Each reciprocal angle comes from the direct cosines, and acos_deg clamps the ratio against
  // rounding.
  r.alpha_star = acos_deg((cb * cg - ca) / (sb * sg));
  r.beta_star = acos_deg((cg * ca - cb) / (sg * sa));
  r.gamma_star = acos_deg((ca * cb - cg) / (sa * sb));
  return r;
}

// Example: turbo 8 gives f = 2, so the edges are halved and the volume drops by 8. The matrix
// entries are doubled to match, while xfile.reciprocal is not touched here.
void turbo_scale(float turbo, XFileData& xfile, std::ostream& out) {
  const float f = std::pow(turbo, kCubeRoot);
  UnitCell& c = xfile.cell;
  c.a /= f;
  c.b /= f;
  c.c /= f;
  for (float& e : xfile.orientation.e) e *= f;
  out << "\nTURBO option used.\n";
  out << common::line("The original cell volume will be divided by a factor ", F{turbo, 4, 1}) << '\n';
  out << "This will produce a big WARNING when the program tries to reproduce the denzo matrix.\n";
  out << "In addition, the number of reflections given in the redundancy tables will no longer match \n";
  out << "the number of actually measured reflections.\n";
  out << "However, the predicted completeness should still be fairly accurate.\n";
  out << common::line("New cell dimensions: ", X{1}, F{c.a, 8, 3}, X{1}, F{c.b, 8, 3}, X{1}, F{c.c, 8, 3},
                      X{1}, F{c.alpha, 8, 3}, X{1}, F{c.beta, 8, 3}, X{1}, F{c.gamma, 8, 3})
      << "\n\n";
}

Matrix3 zero_setting_matrix(const ReciprocalCell& rc, const AxisTriple& spindle, const AxisTriple& vertical,
                            std::string_view system) {
  // The search keeps the last match; the six table pairs all differ, so at most one can match.
  const AxisPlacement* placement = nullptr;
  for (const auto& a : kAxisPlacements)
    if (a.spindle == spindle && a.vertical == vertical) placement = &a;
  if (!placement) unsupported_axes(spindle, vertical);
  // 0-based rows/columns of a*, b*, c*.
  const int p1 = placement->p[0] - 1, p2 = placement->p[1] - 1, p3 = placement->p[2] - 1;
  // Carried as a float so that it multiplies the row-2 entries directly.
  const float g = static_cast<float>(placement->g);

  std::array<float, 3> r = {rc.a_star, rc.b_star, rc.c_star};
  std::array<float, 3> cs = {std::cos(rc.alpha_star * kCellDegreesToRadians),
                             std::cos(rc.beta_star * kCellDegreesToRadians),
                             std::cos(rc.gamma_star * kCellDegreesToRadians)};
  std::array<float, 3> sn = {std::sin(rc.alpha_star * kCellDegreesToRadians),
                             std::sin(rc.beta_star * kCellDegreesToRadians),
                             std::sin(rc.gamma_star * kCellDegreesToRadians)};
  // Idealise the metric the crystal system imposes.
  if (system == "MONOCLINIC") {
    // Idealised to alpha* = gamma* = 90 degrees, which leaves only beta* free.
    cs[0] = cs[2] = 0.0f;
    sn[0] = sn[2] = 1.0f;
  } else if (system == "TETRAGONAL") {
    // The average replaces both edges, e.g. 0.020 and 0.022 both become 0.021.
    r[0] = r[1] = (rc.a_star + rc.b_star) / 2.0f;
  } else if (system == "HEXAGONAL" || system == "TRIGONAL") {
    r[0] = r[1] = (rc.a_star + rc.b_star) / 2.0f;
    // gamma* is set to 60 degrees, whose cosine is 0.5 and whose sine is kSin60.
    cs = {0.0f, 0.0f, 0.5f};
    sn = {1.0f, 1.0f, kSin60};
  } else if (system == "CUBIC") {
    // All three reciprocal edges take their common mean.
    r[0] = r[1] = r[2] = (rc.a_star + rc.b_star + rc.c_star) / 3.0f;
  }

  Matrix3 b0{};
  // In these systems every reciprocal angle is treated as 90 degrees: the cosines are not read,
  // and each axis gets one nonzero entry. a* or b* lands in row 1 or 0 through p, and c* in row 2
  // with sign -g.
  if (system == "ORTHORHOMBIC" || system == "TETRAGONAL" || system == "CUBIC") {
    b0(0, p2) = r[p2];
    b0(1, p1) = r[p1];
    b0(2, p3) = -g * r[p3];
  } else if (system == "MONOCLINIC" || system == "HEXAGONAL" || system == "TRIGONAL") {
    b0(0, p2) = sn[p3] * r[p2];
    b0(0, p3) = cs[p1] * r[p3];
    b0(1, p1) = r[p1];
    b0(1, p2) = cs[p3] * r[p2];
    b0(1, p3) = cs[p2] * r[p3];
    // For monoclinic both sines are 1 here, so this entry reduces to -g times r[p3].
    b0(2, p3) = -g * r[p3] * sn[p1] * sn[p2];
  } else {
    // Triclinic: the general setting of c* out of the a*-b* plane.
    const float t = (cs[p1] - cs[p3] * cs[p2]) / sn[p3];
    // The Gram determinant of the three reciprocal angles. It is clamped at zero below, since
    // rounding can push it slightly negative for a flat cell.
    const float u2 =
        1.0f - cs[p1] * cs[p1] - cs[p2] * cs[p2] - cs[p3] * cs[p3] + 2.0f * cs[p1] * cs[p2] * cs[p3];
    const float u = std::sqrt(u2 > 0.0f ? u2 : 0.0f) / sn[p3];
    b0(0, p2) = sn[p3] * r[p2];
    b0(0, p3) = t * r[p3];
    b0(1, p1) = r[p1];
    b0(1, p2) = cs[p3] * r[p2];
    b0(1, p3) = cs[p2] * r[p3];
    b0(2, p3) = -g * r[p3] * u;
  }
  return b0;
}

void check_orientation_matrix(const XFileData& xfile, const KeywordSettings& settings, std::ostream& out) {
  // The reciprocal cell as the x-file gave it: after TURBO the comparison shows the scaling.
  const Matrix3 b0 = zero_setting_matrix(xfile.reciprocal, xfile.spindle_axis, xfile.vertical_axis,
                                         settings.crystal_system.view());
  const auto& a = xfile.missetting_deg;
  // The missetting rotations act on b0 in this order: axis 3 by a[0], then axis 1 by a[1], then
  // the spindle by a[2].
  const Matrix3 rebuilt =
      multiply(rot_spindle(a[2]), multiply(rot_axis1(a[1]), multiply(rot_axis3(a[0]), b0)));
  const Matrix3& m = xfile.orientation;
  // Summed over all nine entries, then compared with the tolerance unscaled; its square root is
  // what the warning prints.
  float squared = 0.0f;
  for (int i = 0; i < 3; ++i) {
    out << common::line(F{rebuilt(i, 0), 15, 8}, F{rebuilt(i, 1), 15, 8}, F{rebuilt(i, 2), 15, 8}) << '\n';
    out << common::line(F{m(i, 0), 15, 8}, F{m(i, 1), 15, 8}, F{m(i, 2), 15, 8}) << '\n';
    out << '\n';
    for (int j = 0; j < 3; ++j) squared += (m(i, j) - rebuilt(i, j)) * (m(i, j) - rebuilt(i, j));
  }
  if (squared >= kMatrixRebuildTolerance) {
    out << "WARNING: Problems with reconstructing the denzo matrix.\n";
    out << common::line("Root mean squared difference between denzo matrix and the reconstructed matrix: ",
                        F{std::sqrt(squared), 10, 6})
        << '\n';
  }
}

// Example: 0.5 gives 60 degrees, and -0.5 gives 120, which folds to 60.
float folded_axis_angle(float component) {
  const float c = component > 1.0f ? 1.0f : (component < -1.0f ? -1.0f : component);
  const float angle = deg(std::acos(c));
  return angle > 90.0f ? 180.0f - angle : angle;
}

void print_crystal_setting(float phi_deg, SettingAngle kind, const XFileData& xfile,
                           const KeywordSettings& settings, std::ostream& out) {
  // The orientation matrix is turned by the spindle rotation for phi, and its columns are the
  // reciprocal axes in the laboratory.
  const Matrix3 s = turned_orientation(phi_deg, xfile.orientation);
  if (kind == SettingAngle::oscillation_start) {
    out << '\n' << common::line("Initial crystal setting for phi=", F{phi_deg, 8, 2}, ".") << '\n';
  } else {
    out << "\nORIENTATION\n" << common::line("Crystal setting for phi=", F{phi_deg, 8, 2}, ".") << '\n';
  }
  out << "Angles between the laboratory axes and astar, bstar and cstar.\n\n";
  out << std::string(15, ' ') << 'X' << std::string(10, ' ') << 'Y' << std::string(10, ' ') << "Z\n";
  for (int j = 0; j < 3; ++j) {
    const Vector3 u = unit_vector(column(s, j), out);
    out << kAxisNames[j] << std::string(5, ' ') << lab_angles(u) << '\n';
  }
  out << '\n';
  // The space group and the symmetry-related axes are printed only for the oscillation start, not
  // for an ORIENTATION angle.
  if (kind != SettingAngle::oscillation_start) return;

  const auto matrices = symmetry_matrices(settings.symmetry_index, settings.anomalous);
  const int count = static_cast<int>(matrices.size()) + 1;  // with the identity
  out << "Space group                      : " << settings.space_group_name.view() << '\n';
  out << common::line("Space group number               : ", I{settings.space_group_number, 3}) << '\n';
  if (settings.anomalous) {
    out << "ANOMALOUS flag is ON. Bijvoet pairs will NOT be merged!\n";
    out << "Point group                      : " << settings.group_name.view() << '\n';
  } else {
    out << "Laue group                       : " << settings.group_name.view() << '\n';
  }
  out << common::line("Total number of symmetry matrices: ", I{count, 3}) << '\n';
  // With no extra matrices, only the count is printed.
  if (!matrices.empty()) print_symmetry_related_axes(s, matrices, out);
}

void write_rotation_file(const XFileData& xfile, const std::string& path, std::ostream& out) {
  // An existing file is overwritten. If it cannot be opened, a warning is printed and the run goes
  // on without the table.
  std::ofstream file(path, std::ios::trunc);
  if (!file) {
    out << "WARNING: The file " << path << " can not be written; no rotation table is written.\n";
    return;
  }
  // The loop includes kRotationFileLastAngle itself, so there are 181 records in whole degrees.
  for (int phi = 0; phi <= kRotationFileLastAngle; ++phi) {
    const Matrix3 s = turned_orientation(static_cast<float>(phi), xfile.orientation);
    common::Line record;
    record << I{phi, 6};
    for (int j = 0; j < 3; ++j) {
      const Vector3 u = unit_vector(column(s, j), out);
      // Y, X, Z: internal components 1, 2, 3.
      for (int i = 0; i < 3; ++i) record << F{folded_axis_angle(u[i]), 8, 3};
    }
    // Each record holds the angle followed by nine folded angles, three for each of a*, b* and c*.
    file << record.str() << '\n';
  }
}

}  // namespace meridant
