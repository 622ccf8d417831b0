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
bool breaks_group(const WedgePlan& wedges, std::size_t k, int first, int e, const MergeTolerance& tolerance) {
  const auto a = static_cast<std::size_t>(first - 1);
  const auto b = static_cast<std::size_t>(e - 1);
  if (wedges.candidates.cand_overlap[k][a].chars != wedges.candidates.cand_overlap[k][b].chars) return true;
  if (std::abs(wedges.candidates.cand_width[k][a] - wedges.candidates.cand_width[k][b]) > tolerance.width_deg) return true;
  const float mean = mean_speed(wedges.candidates.cand_speed[k], first, e);
  float deviation = 0.0f;
  for (int m = first; m <= e; ++m)
    deviation = std::max(deviation, std::abs(mean - wedges.candidates.cand_speed[k][static_cast<std::size_t>(m - 1)]));
  return deviation > tolerance.speed_fraction * mean;
}

// Last sector of the group that starts at `first`: the group grows until a sector breaks its
// likeness, and that sector closes it.
int group_end(const WedgePlan& wedges, std::size_t k, int first, int sectors,
              const MergeTolerance& tolerance) {
  if (first == sectors) return sectors;
  int e = first + 1;
  while (e < sectors && !breaks_group(wedges, k, first, e, tolerance)) ++e;
  return e;
}

// The group shares its narrowest width and its mean speed.
void settle_group(WedgePlan& wedges, std::size_t k, int first, int last) {
  float width = wedges.candidates.cand_width[k][static_cast<std::size_t>(first - 1)];
  for (int m = first; m <= last; ++m)
    width = std::min(width, wedges.candidates.cand_width[k][static_cast<std::size_t>(m - 1)]);
  const float speed = mean_speed(wedges.candidates.cand_speed[k], first, last);
  for (int m = first; m <= last; ++m) {
    const auto i = static_cast<std::size_t>(m - 1);
    wedges.candidates.cand_width[k][i] = width;
    wedges.candidates.cand_speed[k][i] = speed;
    wedges.candidates.cand_exposure[k][i] = width / speed;
  }
}

// With one setting for the whole rotation only sector 1 was planned.
void copy_first_sector(WedgePlan& wedges, std::size_t k, int sectors) {
  for (std::size_t i = 1; i < static_cast<std::size_t>(sectors); ++i) {
    wedges.candidates.cand_width[k][i] = wedges.candidates.cand_width[k][0];
    wedges.candidates.cand_exposure[k][i] = wedges.candidates.cand_exposure[k][0];
    wedges.candidates.cand_speed[k][i] = wedges.candidates.cand_speed[k][0];
    wedges.candidates.cand_overlap[k][i] = wedges.candidates.cand_overlap[k][0];
  }
}

void sum_candidate(WedgePlan& wedges, std::size_t k, int sectors, const ExperimentRecord& experiment) {
  const float f = wedges.slowdown[k];
  wedges.total_time[k] = 0.0f;
  wedges.total_exposure[k] = 0.0f;
  for (std::size_t i = 0; i < static_cast<std::size_t>(sectors); ++i) {
    const float length = wedges.candidates.cand_end[k][i] - wedges.candidates.cand_start[k][i];
    const float width = wedges.candidates.cand_width[k][i];
    // The attenuated beam lengthens the exposures in time; the dose stays at full-beam seconds.
    wedges.candidates.cand_time[k][i] = stretch_time(length, width, f * wedges.candidates.cand_exposure[k][i], experiment);
    wedges.total_exposure[k] += length * wedges.candidates.cand_exposure[k][i] / width;
    wedges.total_time[k] += wedges.candidates.cand_time[k][i];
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

float slowdown_factor(const WedgePlan& wedges, int sectors, int shell, const CollectionLimits& limits) {
  const auto k = static_cast<std::size_t>(shell - 1);
  float factor = 1.0f;
  // A limit of 0 or below is no limit: its term is left out rather than divide by it.
  if (limits.max_speed > 0.0f) {
    float fastest = limits.max_speed;
    for (int i = 0; i < sectors; ++i)
      fastest = std::max(fastest, wedges.candidates.cand_speed[k][static_cast<std::size_t>(i)]);
    factor = std::max(factor, fastest / limits.max_speed);
  }
  if (limits.min_exposure > 0.0f) {
    float shortest = limits.min_exposure;
    for (int i = 0; i < sectors; ++i)
      shortest = std::min(shortest, wedges.candidates.cand_exposure[k][static_cast<std::size_t>(i)]);
    factor = std::max(factor, limits.min_exposure / shortest);
  }
  return factor;
}

WedgePlan merge_wedges(const PlanResult& plan, const ExperimentRecord& experiment, const RunOptions& options,
                       const CollectionLimits& limits) {
  WedgePlan wedges;
  const MergeTolerance tolerance = merge_tolerance(options);
  const bool single_setting = options.sector_mode == "none";
  const int sectors = plan.sectors.sector_count;
  wedges.candidates = plan.optimised;
  for (int shell = 1; shell <= wedges.candidates.candidate_count; ++shell) {
    const auto k = static_cast<std::size_t>(shell - 1);
    if (single_setting) copy_first_sector(wedges, k, sectors);
    for (int first = 1; first <= sectors;) {
      const int last = group_end(wedges, k, first, sectors, tolerance);
      settle_group(wedges, k, first, last);
      first = last + 1;
    }
    sector_boundaries(plan.rotation.phi_start, plan.rotation.phi_end, sectors, wedges.candidates.cand_start[k], wedges.candidates.cand_end[k]);
    whole_image_boundaries(wedges.candidates.cand_width[k], sectors, wedges.candidates.cand_start[k], wedges.candidates.cand_end[k]);
    wedges.slowdown[k] = slowdown_factor(wedges, sectors, shell, limits);
    sum_candidate(wedges, k, sectors, experiment);
  }
  return wedges;
}

}  // namespace corvan
