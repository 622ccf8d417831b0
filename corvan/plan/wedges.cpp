// Merges the 5 degree sectors of each candidate plan into wedges of one width and speed, puts
// wedge boundaries on whole images and sums each candidate's time and exposure.
#include "corvan/plan/wedges.hpp"

#include <algorithm>
#include <cmath>

#include "corvan/plan/image_timing.hpp"

namespace corvan {
namespace {

constexpr float kImageRemainderDeg = 0.001f;  // smaller leftovers of a sector are rounding
constexpr MergeTolerance kLooseTolerance{0.2f, 0.5f};
constexpr MergeTolerance kTightTolerance{0.1f, 0.25f};

using SectorRow = PerSector<float>;

float mean_speed(const SectorRow& speed, int first, int last) {
  float sum = 0.0f;
  for (int m = first; m <= last; ++m) sum += speed(m);
  return sum / static_cast<float>(last - first + 1);
}

// Whether sector e breaks the likeness of the group first..e (e then still joins the group).
bool breaks_group(const Candidates& c, int shell, int first, int e, const MergeTolerance& tolerance) {
  if (c.cand_overlap(shell)(first).chars != c.cand_overlap(shell)(e).chars) return true;
  if (std::abs(c.cand_width(shell)(first) - c.cand_width(shell)(e)) > tolerance.width_deg) return true;
  const float mean = mean_speed(c.cand_speed(shell), first, e);
  float deviation = 0.0f;
  for (int m = first; m <= e; ++m) deviation = std::max(deviation, std::abs(mean - c.cand_speed(shell)(m)));
  return deviation > tolerance.speed_fraction * mean;
}

// Last sector of the group that starts at `first`: the group grows until a sector breaks its
// likeness, and that sector closes it.
int group_end(const Candidates& c, int shell, int first, int sectors, const MergeTolerance& tolerance) {
  if (first == sectors) return sectors;
  int e = first + 1;
  while (e < sectors && !breaks_group(c, shell, first, e, tolerance)) ++e;
  return e;
}

// The group shares its narrowest width and its mean speed.
void settle_group(Candidates& c, int shell, int first, int last) {
  float width = c.cand_width(shell)(first);
  for (int m = first; m <= last; ++m) width = std::min(width, c.cand_width(shell)(m));
  const float speed = mean_speed(c.cand_speed(shell), first, last);
  for (int m = first; m <= last; ++m) {
    c.cand_width(shell)(m) = width;
    c.cand_speed(shell)(m) = speed;
    c.cand_exposure(shell)(m) = width / speed;
  }
}

// With one setting for the whole rotation only sector 1 was planned.
void copy_first_sector(Candidates& c, int shell, int sectors) {
  for (int i = 2; i <= sectors; ++i) {
    c.cand_width(shell)(i) = c.cand_width(shell)(1);
    c.cand_exposure(shell)(i) = c.cand_exposure(shell)(1);
    c.cand_speed(shell)(i) = c.cand_speed(shell)(1);
    c.cand_overlap(shell)(i) = c.cand_overlap(shell)(1);
  }
}

void sum_candidate(WedgePlan& wedges, int shell, int sectors, const ExperimentRecord& experiment) {
  Candidates& c = wedges.candidates;
  const float f = wedges.slowdown(shell);
  wedges.total_time(shell) = 0.0f;
  wedges.total_exposure(shell) = 0.0f;
  for (int i = 1; i <= sectors; ++i) {
    const float length = c.cand_end(shell)(i) - c.cand_start(shell)(i);
    const float width = c.cand_width(shell)(i);
    // The attenuated beam lengthens the exposures in time; the dose stays at full-beam seconds.
    c.cand_time(shell)(i) = stretch_time(length, width, f * c.cand_exposure(shell)(i), experiment);
    wedges.total_exposure(shell) += length * c.cand_exposure(shell)(i) / width;
    wedges.total_time(shell) += c.cand_time(shell)(i);
  }
}

}  // namespace

MergeTolerance merge_tolerance(const RunOptions& options) {
  return options.sector_mode == SectorMode::none || options.sector_mode == SectorMode::mean ? kLooseTolerance
                                                                                            : kTightTolerance;
}

void sector_boundaries(float phi_start, float phi_end, int count, PerSector<float>& start,
                       PerSector<float>& end) {
  for (int i = 1; i <= count; ++i) {
    start(i) = phi_start + kSectorWidthDeg * static_cast<float>(i - 1);
    end(i) = phi_start + kSectorWidthDeg * static_cast<float>(i);
  }
  end(count) = phi_end <= start(count) ? phi_end + kFullTurnDeg : phi_end;
}

void whole_image_boundaries(const PerSector<float>& width, int count, PerSector<float>& start,
                            PerSector<float>& end) {
  for (int i = 1; i < count; ++i) {
    const float length = end(i) - start(i);
    const float w = width(i);
    const float images = std::trunc(length / w);
    if (std::abs(length - images * w) >= kImageRemainderDeg) {
      // Rather than overrun into narrower images the sector drops its partial image.
      const float kept = w > width(i + 1) ? images : images + 1.0f;
      end(i) = start(i) + kept * w;
      start(i + 1) = end(i);
    }
  }
  const float length = end(count) - start(count);
  const float images = std::trunc(length / width(count));
  if (length - images * width(count) != 0.0f) end(count) = start(count) + (images + 1.0f) * width(count);
}

float slowdown_factor(const WedgePlan& wedges, int sectors, int shell, const CollectionLimits& limits) {
  const Candidates& c = wedges.candidates;
  float factor = 1.0f;
  // A limit of 0 or below is no limit: its term is left out rather than divide by it.
  if (limits.max_speed > 0.0f) {
    float fastest = limits.max_speed;
    for (int i = 1; i <= sectors; ++i) fastest = std::max(fastest, c.cand_speed(shell)(i));
    factor = std::max(factor, fastest / limits.max_speed);
  }
  if (limits.min_exposure > 0.0f) {
    float shortest = limits.min_exposure;
    for (int i = 1; i <= sectors; ++i) shortest = std::min(shortest, c.cand_exposure(shell)(i));
    factor = std::max(factor, limits.min_exposure / shortest);
  }
  return factor;
}

WedgePlan merge_wedges(const Candidates& optimised, const RotationFit& rotation,
                       const SectorLimits& sector_limits, const ExperimentRecord& experiment,
                       const RunOptions& options, const CollectionLimits& limits) {
  WedgePlan wedges;
  const MergeTolerance tolerance = merge_tolerance(options);
  const bool single_setting = options.sector_mode == SectorMode::none;
  const int sectors = sector_limits.sector_count;
  wedges.candidates = optimised;
  Candidates& c = wedges.candidates;
  for (int shell = 1; shell <= c.candidate_count; ++shell) {
    if (single_setting) copy_first_sector(c, shell, sectors);
    for (int first = 1; first <= sectors;) {
      const int last = group_end(c, shell, first, sectors, tolerance);
      settle_group(c, shell, first, last);
      first = last + 1;
    }
    sector_boundaries(rotation.phi_start, rotation.phi_end, sectors, c.cand_start(shell), c.cand_end(shell));
    whole_image_boundaries(c.cand_width(shell), sectors, c.cand_start(shell), c.cand_end(shell));
    wedges.slowdown(shell) = slowdown_factor(wedges, sectors, shell, limits);
    sum_candidate(wedges, shell, sectors, experiment);
  }
  return wedges;
}

}  // namespace corvan
