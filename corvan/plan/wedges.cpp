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
  for (int m = first; m <= last; ++m) sum += speed[static_cast<std::size_t>(m - 1)];
  return sum / static_cast<float>(last - first + 1);
}

// Whether sector e breaks the likeness of the group first..e (e then still joins the group).
bool breaks_group(const PlanResult& plan, std::size_t k, int first, int e, const MergeTolerance& tolerance) {
  const auto a = static_cast<std::size_t>(first - 1);
  const auto b = static_cast<std::size_t>(e - 1);
  if (plan.wedges.candidates.cand_overlap[k][a].chars != plan.wedges.candidates.cand_overlap[k][b].chars) return true;
  if (std::abs(plan.wedges.candidates.cand_width[k][a] - plan.wedges.candidates.cand_width[k][b]) > tolerance.width_deg) return true;
  const float mean = mean_speed(plan.wedges.candidates.cand_speed[k], first, e);
  float deviation = 0.0f;
  for (int m = first; m <= e; ++m)
    deviation = std::max(deviation, std::abs(mean - plan.wedges.candidates.cand_speed[k][static_cast<std::size_t>(m - 1)]));
  return deviation > tolerance.speed_fraction * mean;
}

// Last sector of the group that starts at `first`: the group grows until a sector breaks its
// likeness, and that sector closes it.
int group_end(const PlanResult& plan, std::size_t k, int first, int sectors,
              const MergeTolerance& tolerance) {
  if (first == sectors) return sectors;
  int e = first + 1;
  while (e < sectors && !breaks_group(plan, k, first, e, tolerance)) ++e;
  return e;
}

// The group shares its narrowest width and its mean speed.
void settle_group(PlanResult& plan, std::size_t k, int first, int last) {
  float width = plan.wedges.candidates.cand_width[k][static_cast<std::size_t>(first - 1)];
  for (int m = first; m <= last; ++m)
    width = std::min(width, plan.wedges.candidates.cand_width[k][static_cast<std::size_t>(m - 1)]);
  const float speed = mean_speed(plan.wedges.candidates.cand_speed[k], first, last);
  for (int m = first; m <= last; ++m) {
    const auto i = static_cast<std::size_t>(m - 1);
    plan.wedges.candidates.cand_width[k][i] = width;
    plan.wedges.candidates.cand_speed[k][i] = speed;
    plan.wedges.candidates.cand_exposure[k][i] = width / speed;
  }
}

// With one setting for the whole rotation only sector 1 was planned.
void copy_first_sector(PlanResult& plan, std::size_t k, int sectors) {
  for (std::size_t i = 1; i < static_cast<std::size_t>(sectors); ++i) {
    plan.wedges.candidates.cand_width[k][i] = plan.wedges.candidates.cand_width[k][0];
    plan.wedges.candidates.cand_exposure[k][i] = plan.wedges.candidates.cand_exposure[k][0];
    plan.wedges.candidates.cand_speed[k][i] = plan.wedges.candidates.cand_speed[k][0];
    plan.wedges.candidates.cand_overlap[k][i] = plan.wedges.candidates.cand_overlap[k][0];
  }
}

void sum_candidate(PlanResult& plan, std::size_t k, int sectors, const ExperimentRecord& experiment) {
  const float f = plan.wedges.slowdown[k];
  plan.wedges.total_time[k] = 0.0f;
  plan.wedges.total_exposure[k] = 0.0f;
  for (std::size_t i = 0; i < static_cast<std::size_t>(sectors); ++i) {
    const float length = plan.wedges.candidates.cand_end[k][i] - plan.wedges.candidates.cand_start[k][i];
    const float width = plan.wedges.candidates.cand_width[k][i];
    // The attenuated beam lengthens the exposures in time; the dose stays at full-beam seconds.
    plan.wedges.candidates.cand_time[k][i] = stretch_time(length, width, f * plan.wedges.candidates.cand_exposure[k][i], experiment);
    plan.wedges.total_exposure[k] += length * plan.wedges.candidates.cand_exposure[k][i] / width;
    plan.wedges.total_time[k] += plan.wedges.candidates.cand_time[k][i];
  }
}

}  // namespace

MergeTolerance merge_tolerance(const RunOptions& options) {
  return options.sector_mode == "none" || options.sector_mode == "mean" ? kLooseTolerance : kTightTolerance;
}

void sector_boundaries(float phi_start, float phi_end, int count, PerSector<float>& start,
                       PerSector<float>& end) {
  for (int i = 1; i <= count; ++i) {
    const auto s = static_cast<std::size_t>(i - 1);
    start[s] = phi_start + kSectorWidthDeg * static_cast<float>(i - 1);
    end[s] = phi_start + kSectorWidthDeg * static_cast<float>(i);
  }
  const auto last = static_cast<std::size_t>(count - 1);
  end[last] = phi_end <= start[last] ? phi_end + kFullTurnDeg : phi_end;
}

void whole_image_boundaries(const PerSector<float>& width, int count, PerSector<float>& start,
                            PerSector<float>& end) {
  for (int i = 1; i < count; ++i) {
    const auto s = static_cast<std::size_t>(i - 1);
    const float length = end[s] - start[s];
    const float w = width[s];
    const float images = std::trunc(length / w);
    if (std::abs(length - images * w) >= kImageRemainderDeg) {
      // Rather than overrun into narrower images the sector drops its partial image.
      const float kept = w > width[s + 1] ? images : images + 1.0f;
      end[s] = start[s] + kept * w;
      start[s + 1] = end[s];
    }
  }
  const auto last = static_cast<std::size_t>(count - 1);
  const float length = end[last] - start[last];
  const float images = std::trunc(length / width[last]);
  if (length - images * width[last] != 0.0f) end[last] = start[last] + (images + 1.0f) * width[last];
}

float slowdown_factor(const PlanResult& plan, int shell, const CollectionLimits& limits) {
  const auto k = static_cast<std::size_t>(shell - 1);
  const int sectors = plan.sectors.sector_count;
  float factor = 1.0f;
  // A limit of 0 or below is no limit: its term is left out rather than divide by it.
  if (limits.max_speed > 0.0f) {
    float fastest = limits.max_speed;
    for (int i = 0; i < sectors; ++i)
      fastest = std::max(fastest, plan.wedges.candidates.cand_speed[k][static_cast<std::size_t>(i)]);
    factor = std::max(factor, fastest / limits.max_speed);
  }
  if (limits.min_exposure > 0.0f) {
    float shortest = limits.min_exposure;
    for (int i = 0; i < sectors; ++i)
      shortest = std::min(shortest, plan.wedges.candidates.cand_exposure[k][static_cast<std::size_t>(i)]);
    factor = std::max(factor, limits.min_exposure / shortest);
  }
  return factor;
}

void merge_wedges(PlanResult& plan, const ExperimentRecord& experiment, const RunOptions& options,
                  const CollectionLimits& limits) {
  const MergeTolerance tolerance = merge_tolerance(options);
  const bool single_setting = options.sector_mode == "none";
  const int sectors = plan.sectors.sector_count;
  plan.wedges.candidates = plan.optimised;
  for (int shell = 1; shell <= plan.wedges.candidates.candidate_count; ++shell) {
    const auto k = static_cast<std::size_t>(shell - 1);
    if (single_setting) copy_first_sector(plan, k, sectors);
    for (int first = 1; first <= sectors;) {
      const int last = group_end(plan, k, first, sectors, tolerance);
      settle_group(plan, k, first, last);
      first = last + 1;
    }
    sector_boundaries(plan.rotation.phi_start, plan.rotation.phi_end, sectors, plan.wedges.candidates.cand_start[k], plan.wedges.candidates.cand_end[k]);
    whole_image_boundaries(plan.wedges.candidates.cand_width[k], sectors, plan.wedges.candidates.cand_start[k], plan.wedges.candidates.cand_end[k]);
    plan.wedges.slowdown[k] = slowdown_factor(plan, shell, limits);
    sum_candidate(plan, k, sectors, experiment);
  }
}

}  // namespace corvan
