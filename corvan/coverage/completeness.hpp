// Completeness versus rotation: which unique reflections each degree of rotation records, and the
// shortest rotation that records the wanted fraction of them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "corvan/coverage/complit_plot.hpp"
#include "corvan/coverage/coverage_tables.hpp"
#include "corvan/coverage/ewald_geometry.hpp"
#include "corvan/frame/run_state.hpp"
#include "corvan/plan/plan_result.hpp"

namespace corvan {

// The classic bound of the index runs; longer real axes get the runs they need.
constexpr int kIndexRunLimit = 500;
constexpr int kLargestStoredIndex = 32767;  // slot_hkl holds 16-bit indices

// Points of the lattice for which a first point of an index run counts as visited: the square
// of the Ewald limit 2/lambda, beyond which nothing ever diffracts.
inline float ewald_limit_s2(float lambda) { return (2.0f / lambda) * (2.0f / lambda); }

// How far each index can run before every lattice point lies beyond 1/d = sqrt(s2_max):
// |h| <= |a| sqrt(s2_max) with a the real axis (a row of the inverse of m).
std::array<int, 3> index_run_limits(const Matrix3& m, float s2_max);

inline Vector3 lattice_vector(const Matrix3& m, int h, int k, int l) {
  const float fh = static_cast<float>(h), fk = static_cast<float>(k), fl = static_cast<float>(l);
  return {m[0] * fh + m[3] * fk + m[6] * fl, m[1] * fh + m[4] * fk + m[7] * fl, m[2] * fh + m[5] * fk + m[8] * fl};
}

// Runs an index down from -1, then up from 0; each run ends at the first index for which
// step(index) reports that nothing was visited.
template <typename Step>
void run_index_both_ways(int limit, Step&& step) {
  for (int i = -1; i >= -limit; --i)
    if (!step(i)) break;
  for (int i = 0; i <= limit; ++i)
    if (!step(i)) break;
}

// Walks the reciprocal lattice m (h, k, l) outwards from the origin, h outermost, and calls
// enter(h, k, l, v) for every point with s2_min < |v|^2 <= s2_max. Along l a run goes on while
// the points beyond s2_max still come closer to the origin.
template <typename Enter>
void walk_lattice(const Matrix3& m, float s2_min, float s2_max, float lambda, Enter&& enter) {
  const std::array<int, 3> limit = index_run_limits(m, s2_max);
  const float ewald_s2 = ewald_limit_s2(lambda);
  run_index_both_ways(limit[0], [&](int h) {
    bool plane_visited = false;
    run_index_both_ways(limit[1], [&](int k) {
      bool row_visited = false;
      for (int direction : {-1, 1}) {
        float nearest_outside = ewald_s2;
        for (int l = direction < 0 ? -1 : 0; std::abs(l) <= limit[2]; l += direction) {
          const Vector3 v = lattice_vector(m, h, k, l);
          const float s2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
          if (s2 > s2_max) {
            if (!(s2 < nearest_outside)) break;  // moving away from the shell again
            nearest_outside = s2;
          }
          row_visited = true;
          if (s2 > s2_min && s2 <= s2_max) enter(h, k, l, v);
        }
      }
      plane_visited = plane_visited || row_visited;
      return row_visited;
    });
    return plane_visited;
  });
}

// Volume bin (0-based) of a reflection at 1/d = s: equal steps of s^3 from s_min to s_max.
int volume_bin(double s, double s_min, double s_max);

// The lattice factor of the coverage estimate: lattice points per cell of the orientation
// matrix. R (rhombohedral axes) is primitive; H (hexagonal axes) holds three points.
float coverage_lattice_factor(char letter);

// The lattice letter of a space-group name: its first non-blank character.
char lattice_letter_of(const common::FixedText<10>& space_group);

struct CoverageTotals {
  std::int32_t total = 0;       // unique reflections stored
  std::int32_t blind = 0;       // never in diffraction position
  std::int32_t achievable = 0;  // recorded by a full turn
};

CoverageTotals coverage_totals(const CoverageTables& tables);

// Working storage of the start-angle scan: covered[s - 1][r - 1] as in the plot, and per start
// degree the shortest range reaching the target (0 for the even starts that are not scanned).
struct StartAngleScan {
  CoveredTable covered{};
  std::array<std::int32_t, kDegrees> min_range{};
  std::vector<std::int32_t> counted_in = std::vector<std::int32_t>(kReflectionSlots, 0);  // scan stamp per slot
};

struct RotationRange {
  float phi_start = 0;
  float phi_end = 0;
};

// For the odd start degrees 1, 3, ..., 359, the shortest rotation recording `target` unique
// reflections; the shortest of them, the lower start winning a tie. When no start gets there
// within 270 degrees the scan goes on to the full turn, which records every achievable
// reflection; the range is then at most 360 degrees.
RotationRange shortest_rotation(const CoverageTables& tables, float target, StartAngleScan& scan);

// The stage: fills the tables, sets phi_start, phi_end and achievable_fraction of the plan,
// writes the completeness plot when plot_switch is 'y', and returns the thinning factor.
float coverage_vs_rotation(const TestData& test_data, const RunParameters& parameters, const RunOptions& options,
                           PlanResult& plan, const FileNames& file_names, char plot_switch,
                           float target_completeness, CoverageTables& tables);

}  // namespace corvan
