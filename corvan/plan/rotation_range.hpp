// Widens the rotation range until it gives the target redundancy and the target I/sigma can be reached.
#pragma once

#include <cstdint>
#include <vector>

#include "corvan/records/coverage_tables.hpp"
#include "corvan/records/run_state.hpp"
#include "corvan/records/plan_result.hpp"

namespace corvan {

// Per slot: 0 = no reflection, 1 = reflection not yet observed, 1 + m = observed m times.
struct ObservationCounters {
  std::vector<std::int32_t> counter = std::vector<std::int32_t>(kReflectionSlots);
};

struct CoverageCount {
  float completeness = 0;  // percent of the stored unique reflections
  float redundancy = 0;    // observations per observed reflection
};

// Coverage of the whole degrees start + 1 .. end, every degree taken cyclically into 1..360.
// A range reaching beyond one full turn is counted for one full turn: no plan collects more.
CoverageCount count_coverage(const CoverageTables& tables, float start, float end,
                             ObservationCounters& counters);

// The step: from the range the coverage found (or the user gave), the rotation range for the
// target redundancy and the I/sigma ceiling of the detector's error floor, then per-shell
// completeness, redundancy and the multiplicity model. The user's targets stay as given; the
// redundancy target the ceiling needs is returned with the fit.
RotationFit fit_rotation_range(const ShellGrid& grid, const RotationRange& range, const CollectionTargets& targets,
                               const ExperimentRecord& experiment, const CoverageTables& tables);

}  // namespace corvan
