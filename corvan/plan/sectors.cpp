// Cuts the rotation range into 5 degree sectors and finds the widest oscillation without overlap in each.
#include "corvan/plan/sectors.hpp"

#include <algorithm>
#include <cmath>

#include "corvan/coverage/oscillation_width.hpp"

namespace corvan {
namespace {

constexpr int kSampleStepDeg = 2;  // the width limit is sampled every 2 degrees of rotation
constexpr int kSectorDeg = 5;

// The width limit of shells 1..k at one whole-degree spindle angle, the detector standing
// where shell k reaches the edge.
PerShell<float> sample_limits(float phi_deg, const ShellGrid& grid, const ExperimentRecord& experiment,
                              const TestData& test_data, const RunParameters& parameters,
                              const PerShell<float>& distance) {
  float angle = phi_deg > kFullTurnDeg ? phi_deg - kFullTurnDeg : phi_deg;
  angle = std::trunc(angle);
  PerShell<float> limit{};
  for (int k = 1; k <= kShells; ++k) {
    const ShellWidths w = overlap_width(angle, test_data, grid, parameters, experiment, k, distance(k));
    limit(k) = std::min(kMaxPlanWidthDeg, *std::min_element(w.begin(), w.begin() + k));
  }
  return limit;
}

// Sectors holding the sample at this offset from the start (a sample on a boundary counts for both).
std::pair<int, int> sectors_holding(int offset_deg) {
  const int upper = offset_deg / kSectorDeg + 1;
  const int lower = offset_deg % kSectorDeg == 0 && offset_deg > 0 ? upper - 1 : upper;
  return {lower, upper};
}

}  // namespace

float working_end(float phi_start, float phi_end) {
  return phi_end <= phi_start ? phi_end + kFullTurnDeg : phi_end;
}

std::int32_t count_sectors(float phi_start, float phi_end) {
  const float end = working_end(phi_start, phi_end);
  std::int32_t count = 1;
  while (count < kSectors && phi_start + kSectorWidthDeg * static_cast<float>(count) < end) ++count;
  return count;
}

SectorLimits sector_width_limits(const ShellGrid& grid, const RotationFit& rotation,
                                 const ExperimentRecord& experiment, const TestData& test_data,
                                 const RunParameters& parameters) {
  SectorLimits limits;
  const float end = working_end(rotation.phi_start, rotation.phi_end);
  const int sectors = count_sectors(rotation.phi_start, rotation.phi_end);
  limits.sector_count = sectors;
  PerShell<float> distance{};
  for (int k = 1; k <= kShells; ++k) {
    distance(k) = edge_distance_px(shell_edge_d_star(grid, k), parameters.wavelength, experiment);
  }
  for (auto& row : limits.width_limit) row.fill(kMaxPlanWidthDeg);

  // Samples below the end; a last sector too short to hold one takes the next sample, which
  // still lies within 2 degrees of the end.
  PerSector<bool> sampled{};
  const int last_offset = kSectorDeg * sectors;
  for (int offset = 0; offset <= last_offset; offset += kSampleStepDeg) {
    const float phi = rotation.phi_start + static_cast<float>(offset);
    auto [lower, upper] = sectors_holding(offset);
    const bool below_end = phi < end;
    const bool fills_gap = !below_end && phi <= end + kSampleStepDeg && upper <= sectors && !sampled(upper);
    if (!below_end && !fills_gap) continue;
    if (fills_gap) lower = upper;
    const PerShell<float> limit = sample_limits(phi, grid, experiment, test_data, parameters, distance);
    for (int sector = lower; sector <= std::min(upper, sectors); ++sector) {
      sampled(sector) = true;
      for (int k = 1; k <= kShells; ++k) {
        limits.width_limit(k)(sector) = std::min(limits.width_limit(k)(sector), limit(k));
      }
    }
  }
  return limits;
}

}  // namespace corvan
