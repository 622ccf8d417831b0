// Widens the rotation range until it gives the target redundancy and the target I/sigma can be reached.
#include "corvan/plan/rotation_range.hpp"

#include <algorithm>
#include <cmath>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

constexpr int kMaxWidenings = 7;
constexpr float kRedundancyTolerance = 0.05f;
// The ceiling starts here: no detector limits I/sigma below this.
constexpr int kNoCeiling = 10000;
// Rounds the raised redundancy to the next half.
constexpr float kRedundancyRoundUp = 0.5f;

struct Range {
  float start = 0;
  float end = 0;
  bool operator==(const Range&) const = default;
};

// Per shell: reflections, observed reflections, observations, and for acentric and centric
// reflections the observations and the sum of sqrt(counter) that weighs the multiplicity gain.
struct ShellTally {
  PerShell<double> n_refl{}, n_seen{}, n_obs{};
  PerShell<double> obs_acentric{}, obs_centric{};
  PerShell<double> root_sum_acentric{}, root_sum_centric{};
};

void mark_stored_reflections(const CoverageTables& tables, ObservationCounters& counters) {
  std::fill(counters.counter.begin(), counters.counter.end(), 0);
  for (int bin = 0; bin < kVolumeBins; ++bin) {
    const int first = first_slot_of_bin(bin);
    std::fill_n(counters.counter.begin() + first, tables.bin_count[bin], 1);
  }
}

// The rotation range must never be narrowed by the widening, only lengthened at its end.
float widening_growth(const Range& range, float target_redundancy, float redundancy) {
  float w = range.end - range.start;
  if (w <= 0.0f) w += kFullTurnDeg;
  // Nothing observed yet: only the rest of the turn can help.
  float growth = redundancy > 0.0f ? w * (target_redundancy / redundancy - 1.0f) : kFullTurnDeg;
  if (w + growth >= kFullTurnDeg) growth = kFullTurnDeg - w;
  return std::max(0.0f, std::trunc(growth));
}

ShellTally tally_shells(const ShellGrid& grid, const CoverageTables& tables,
                        const ObservationCounters& counters) {
  ShellTally tally;
  // Bins are equal steps of s^3 = (1/d)^3 between the shell grid's limits.
  const double s3_min = std::pow(static_cast<double>(grid.s2_min), 1.5);
  const double bin_volume = (std::pow(static_cast<double>(grid.s2_max), 1.5) - s3_min) / kVolumeBins;
  for (int bin = 0; bin < kVolumeBins; ++bin) {
    const float s2_edge = static_cast<float>(std::pow((bin + 1) * bin_volume + s3_min, 2.0 / 3.0));
    const float shell = (s2_edge - grid.s2_min) / grid.s2_step + 1.0f;
    const int s =
        std::isfinite(shell) ? static_cast<int>(std::clamp(shell, 1.0f, static_cast<float>(kShells))) : 1;
    const int first = first_slot_of_bin(bin);
    for (int w = first; w < first + tables.bin_count[bin]; ++w) {
      const int b = counters.counter[w];
      if (b <= 0) continue;
      tally.n_refl(s) += 1;
      tally.n_obs(s) += b - 1;
      if (b == 1) continue;
      tally.n_seen(s) += 1;
      if (tables.slot_centric[w] == 0) {
        tally.obs_acentric(s) += b - 1;
        tally.root_sum_acentric(s) += std::sqrt(static_cast<double>(b));
      } else {
        tally.obs_centric(s) += b - 1;
        tally.root_sum_centric(s) += std::sqrt(static_cast<double>(b));
      }
    }
  }
  return tally;
}

// How the averaging of repeated measurements gains over a single one, and how the observations
// split between acentric and centric reflections.
void set_multiplicity_model(const ShellTally& tally, RotationFit& fit) {
  for (int s = 1; s <= kShells; ++s) {
    const double sa = tally.obs_acentric(s), sc = tally.obs_centric(s);
    fit.gain_acentric(s) = sa > 0 ? static_cast<float>(tally.root_sum_acentric(s) / sa) : 1.0f;
    fit.gain_centric(s) = sc > 0 ? static_cast<float>(tally.root_sum_centric(s) / sc) : 1.0f;
    const double t = sa + sc;
    fit.fraction_acentric(s) = t > 0 ? static_cast<float>(sa / t) : 1.0f;
    fit.fraction_centric(s) = t > 0 ? static_cast<float>(sc / t) : 0.0f;
  }
}

// A shell without reflections, or without an observed one, carries 0: nothing was measured there.
void set_shell_coverage(const ShellTally& tally, RotationFit& fit) {
  for (int s = 1; s <= kShells; ++s) {
    fit.shell_completeness(s) =
        tally.n_refl(s) > 0 ? static_cast<float>(tally.n_seen(s) / tally.n_refl(s)) : 0.0f;
    fit.shell_redundancy(s) =
        tally.n_seen(s) > 0 ? static_cast<float>(tally.n_obs(s) / tally.n_seen(s)) : 0.0f;
  }
}

// The largest I/sigma that averaging can reach against the detector's relative error floor e,
// taken over the shells.
int isigma_ceiling(const RotationFit& fit, float relative_error) {
  int ceiling = kNoCeiling;
  for (int s = 1; s <= kShells; ++s) {
    const float floor = relative_error * fit.gain_acentric(s);
    if (!(floor > 0.0f)) continue;
    const float limit = 1.0f / floor;
    if (limit < static_cast<float>(ceiling)) ceiling = static_cast<int>(limit);
  }
  return ceiling;
}

[[noreturn]] void stop_unreachable_isigma(int ceiling) {
  fail({common::line("***WARNING*** I/Sig cannot be more then ", common::I{ceiling, 3}),
        " please correct isigi values or increase redundancy ",
        " ====================================================="});
}

}  // namespace

CoverageCount count_coverage(const CoverageTables& tables, float start, float end,
                             ObservationCounters& counters) {
  mark_stored_reflections(tables, counters);
  long long total = 0;
  for (int n : tables.bin_count) total += n;
  // Degree g covers the angles g - 1 .. g: the first degree is the one holding the start, the
  // last the one ending at or before the end.
  const double first = std::floor(static_cast<double>(start)) + 1.0;
  const double last = std::floor(static_cast<double>(end));
  const double span = last - first + 1.0;
  const long long degrees = std::isfinite(span) ? static_cast<long long>(std::clamp(span, 0.0, 360.0)) : 0;
  const long long first_degree =
      degrees > 0 ? degree_index(static_cast<long long>(std::fmod(first, 360.0))) + 1 : 1;
  long long newly_seen = 0, observations = 0;
  for (long long g = first_degree; g < first_degree + degrees; ++g) {
    for (std::int32_t w : tables.degree_list[degree_index(g)]) {
      std::int32_t& c = counters.counter[w];
      if (c == 1) ++newly_seen;
      ++c;
      ++observations;
    }
  }
  CoverageCount out;
  if (total > 0) out.completeness = static_cast<float>(100.0 * newly_seen / total);
  if (newly_seen > 0) out.redundancy = static_cast<float>(static_cast<double>(observations) / newly_seen);
  return out;
}

RotationFit fit_rotation_range(const ShellGrid& grid, const RotationRange& range,
                               const CollectionTargets& targets, const ExperimentRecord& experiment,
                               const CoverageTables& tables) {
  RotationFit fit;
  fit.phi_start = range.phi_start;
  fit.phi_end = range.phi_end;
  ObservationCounters counters;
  fit.target_redundancy = targets.target_redundancy;
  const float full_turn_redundancy = count_coverage(tables, 0.0f, kFullTurnDeg, counters).redundancy;
  const float relative_error = std::sqrt(std::max(0.0f, experiment.relative_error_squared));
  for (int pass = 0;; ++pass) {
    const Range before{fit.phi_start, fit.phi_end};
    CoverageCount count = count_coverage(tables, fit.phi_start, fit.phi_end, counters);
    if (fit.target_redundancy > count.redundancy) {
      if (fit.target_redundancy >= full_turn_redundancy) {
        fit.phi_start = 0.0f;
        fit.phi_end = kFullTurnDeg;
        count = count_coverage(tables, fit.phi_start, fit.phi_end, counters);
      } else {
        for (int i = 0; i < kMaxWidenings; ++i) {
          if (!(std::fabs(fit.target_redundancy - count.redundancy) > kRedundancyTolerance)) break;
          const float growth =
              widening_growth({fit.phi_start, fit.phi_end}, fit.target_redundancy, count.redundancy);
          // A growth below one whole degree leaves the range as it is, and so would every repeat.
          if (growth <= 0.0f) break;
          fit.phi_end += growth;
          count = count_coverage(tables, fit.phi_start, fit.phi_end, counters);
        }
      }
    }
    fit.completeness = count.completeness;
    fit.redundancy = count.redundancy;

    const ShellTally tally = tally_shells(grid, tables, counters);
    set_multiplicity_model(tally, fit);
    set_shell_coverage(tally, fit);

    // A repeated pass that could not widen the range would repeat forever: keep the range.
    if (pass > 0 && Range{fit.phi_start, fit.phi_end} == before) return fit;
    // Without an error floor, more exposure always buys more I/sigma.
    if (!(relative_error > 0.0f)) return fit;
    const int ceiling = isigma_ceiling(fit, relative_error);
    if (!(static_cast<float>(ceiling) < targets.target_isigma)) return fit;
    if (ceiling <= 0) stop_unreachable_isigma(ceiling);
    const float ratio = targets.target_isigma / static_cast<float>(ceiling);
    const float needed = ratio * ratio * fit.redundancy + kRedundancyRoundUp;
    if (needed > full_turn_redundancy) stop_unreachable_isigma(ceiling);
    fit.target_redundancy = needed;
  }
}

}  // namespace corvan
