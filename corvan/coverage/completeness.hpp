// Completeness versus rotation: which unique reflections each degree of rotation records, and the
// shortest rotation that records the wanted fraction of them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "corvan/coverage/complit_plot.hpp"
#include "corvan/records/coverage_tables.hpp"
#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"
#include "corvan/symmetry/ewald_geometry.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace corvan {

// The classic bound of the index runs; longer real axes get the runs they need.
constexpr int kIndexRunLimit = 500;
constexpr int kLargestStoredIndex = 32767;  // slot_hkl holds 16-bit indices

// How far each index can run before every lattice point lies beyond 1/d = sqrt(s2_max):
// |h| <= |a| sqrt(s2_max) with a the real axis (a row of the inverse of m).
std::array<int, 3> index_run_limits(const Matrix3& m, float s2_max);

inline Vector3 lattice_vector(const Matrix3& m, int h, int k, int l) {
  return common::multiply(m,
                          common::Vec3f{static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)});
}

// Nearest approach to the origin of the lattice planes of constant h and of the lattice rows of
// constant (h, k): both are convex in the running index, so once a plane or row lies beyond the
// shell and the next one is no nearer, no later one comes back.
struct LatticeReach {
  std::array<double, 3> a{}, b{}, c{};  // the reciprocal axes (columns of m)
  double c_length2 = 0;
  double plane_spacing2 = 0;  // squared distance between planes of constant h: 1/|a real|^2
  double beyond_s2 = 0;       // s2_max with a hair of margin for rounding

  double plane_s2(int h) const { return static_cast<double>(h) * h * plane_spacing2; }
  double row_s2(int h, int k) const {
    const std::array<double, 3> w{h * a[0] + k * b[0], h * a[1] + k * b[1], h * a[2] + k * b[2]};
    const double wc = w[0] * c[0] + w[1] * c[1] + w[2] * c[2];
    return w[0] * w[0] + w[1] * w[1] + w[2] * w[2] - wc * wc / c_length2;
  }
};

// Empty (c_length2 = 0) for a singular matrix, which has no lattice to walk.
LatticeReach lattice_reach(const Matrix3& m, float s2_max);

// Runs an index down from -1, then up from 0. A run ends at the first index whose squared
// distance beyond(i) exceeds `limit_s2` while being no smaller than that of the index before it.
template <typename Distance, typename Step>
void run_index_both_ways(int limit, double limit_s2, Distance&& distance, Step&& step) {
  for (int direction : {-1, 1}) {
    const int first = direction < 0 ? -1 : 0;
    double previous = distance(first - direction);
    for (int i = first; std::abs(i) <= limit; i += direction) {
      const double current = distance(i);
      if (current > limit_s2 && current >= previous) break;  // past the nearest approach
      step(i);
      previous = current;
    }
  }
}

// Walks the reciprocal lattice m (h, k, l) outwards from the origin, h outermost, each index
// first down from -1 and then up from 0, and calls enter(h, k, l, v) for every point with
// s2_min < |v|^2 <= s2_max. Runs end where the lattice has passed its nearest approach to the
// shell, so no point of the shell is missed whatever the shape of the cell.
template <typename Enter>
void walk_lattice(const Matrix3& m, float s2_min, float s2_max, Enter&& enter) {
  const std::array<int, 3> limit = index_run_limits(m, s2_max);
  const LatticeReach reach = lattice_reach(m, s2_max);
  if (!(reach.c_length2 > 0.0)) return;
  run_index_both_ways(
      limit[0], reach.beyond_s2, [&](int h) { return reach.plane_s2(h); },
      [&](int h) {
        run_index_both_ways(
            limit[1], reach.beyond_s2, [&](int k) { return reach.row_s2(h, k); },
            [&](int k) {
              const auto s2_at = [&](int l) {
                const Vector3 v = lattice_vector(m, h, k, l);
                return static_cast<double>(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
              };
              run_index_both_ways(limit[2], s2_max, s2_at, [&](int l) {
                const Vector3 v = lattice_vector(m, h, k, l);
                const float s2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                if (s2 > s2_min && s2 <= s2_max) enter(h, k, l, v);
              });
            });
      });
}

// Volume bin (0-based) of a reflection at 1/d = s: equal steps of s^3 from s_min to s_max.
int volume_bin(double s, double s_min, double s_max);

// The lattice factor of the coverage estimate: lattice points per cell of the orientation
// matrix. R (rhombohedral axes) is primitive; H (hexagonal axes) holds three points.
float coverage_lattice_factor(char letter);

struct CoverageTotals {
  std::int32_t total = 0;       // unique reflections stored
  std::int32_t blind = 0;       // never in diffraction position
  std::int32_t achievable = 0;  // recorded by a full turn
};

CoverageTotals coverage_totals(const CoverageTables& tables);

// Working storage of the start-angle scan: covered[s - 1][r - 1] as in the plot, and per start
// degree the shortest range reaching the target (0 for the even starts that are not scanned).
using ScanStamp = std::uint16_t;

struct StartAngleScan {
  CoveredTable covered{};
  std::array<std::int32_t, kDegrees> min_range{};
  // The scan stamp per slot: the start that last counted it. The at most 360 starts of a scan fit
  // 16 bits, and half the bytes of the 200 000 slots stay in the cache as the scans hop among them.
  std::vector<ScanStamp> counted_in = std::vector<ScanStamp>(kReflectionSlots, 0);
};

// For the odd start degrees 1, 3, ..., 359, the shortest rotation recording `target` unique
// reflections; the shortest of them, the lower start winning a tie. When no start gets there
// within 270 degrees the scan goes on to the full turn, which records every achievable
// reflection; the range is then at most 360 degrees.
RotationRange shortest_rotation(const CoverageTables& tables, float target, StartAngleScan& scan);

// The stage: fills the tables (with the thinning factor of a large lattice), writes the
// completeness plot when plot_switch is 'y', and returns the achievable fraction and the
// shortest rotation range for the target completeness.
RotationCoverage coverage_vs_rotation(const TestData& test_data, const SpaceGroupSymmetry& symmetry,
                                      const RunParameters& parameters, const RunOptions& options,
                                      const ShellGrid& grid, const FileNames& file_names, char plot_switch,
                                      float target_completeness, CoverageTables& tables);

}  // namespace corvan
