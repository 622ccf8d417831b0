// Merges the 5 degree sectors of each candidate plan into wedges of one width and speed, puts
// wedge boundaries on whole images and sums each candidate's time and exposure.
#pragma once

#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// How alike neighbouring sectors must be to share a wedge: widths within `width_deg`, speeds
// within `speed_fraction` of the group's mean speed.
struct MergeTolerance {
  float width_deg = 0;
  float speed_fraction = 0;
};

// Loose tolerances for the sector modes "none" and "mean", tight ones for any other.
MergeTolerance merge_tolerance(const RunOptions& options);

// The beam attenuation (as a factor >= 1 on every exposure) that keeps each exposure at or
// above min_exposure and each speed at or below max_speed; a limit of 0 or below is no limit.
float slowdown_factor(const WedgePlan& wedges, int sectors, int shell, const CollectionLimits& limits);

// The 5 degree sectors 1..count from phi_start; the last ends at phi_end (one turn on when
// phi_end is not beyond its start).
void sector_boundaries(float phi_start, float phi_end, int count, PerSector<float>& start,
                       PerSector<float>& end);

// Moves the boundaries of sectors 1..count so that each sector holds whole images of its width.
// A sector with a remainder of 0.001 degrees or more gains one image, or loses its partial
// image when the next sector's images are narrower; the last sector gains one image for any
// remainder. The next sector starts where the moved boundary lies.
void whole_image_boundaries(const PerSector<float>& width, int count, PerSector<float>& start,
                            PerSector<float>& end);

// The step: for every candidate shell the merged wedges, cand_start, cand_end, cand_time,
// slowdown, total_time and total_exposure.
WedgePlan merge_wedges(const Candidates& optimised, const RotationFit& rotation,
                       const SectorLimits& sector_limits, const ExperimentRecord& experiment,
                       const RunOptions& options, const CollectionLimits& limits);

}  // namespace corvan
