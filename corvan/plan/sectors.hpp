// Cuts the rotation range into 5 degree sectors and finds the widest oscillation without overlap in each.
#pragma once

#include <cstdint>

#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// The end of a range as the sectors see it: an end not above the start lies one turn further.
float working_end(float phi_start, float phi_end);

// The sectors of 5 degrees from phi_start that the range reaches into (1..72): sector i is taken
// while its start phi_start + 5 (i - 1) lies below the working end. Every later plan step
// iterates over this count.
std::int32_t count_sectors(float phi_start, float phi_end);

// The step: sector_count and width_limit(shell)(sector).
SectorLimits sector_width_limits(const ShellGrid& grid, const RotationFit& rotation,
                                 const ExperimentRecord& experiment, const TestData& test_data,
                                 const RunParameters& parameters);

}  // namespace corvan
