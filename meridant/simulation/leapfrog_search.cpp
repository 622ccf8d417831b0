// LEAPFROG search: the start angle from which sweeps of w degrees, each followed by t degrees
// skipped, reach a completeness with the least measured rotation.
#include "meridant/simulation/leapfrog_search.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "meridant/records/run_stop.hpp"

namespace meridant {
namespace {

constexpr float kFullTurnDeg = 360.0f;
constexpr float kScanDeg = 180.0f;  // Friedel mates repeat the solutions after half a turn

[[noreturn]] void leapfrog_error(int n) { fail({"ERROR in leapfrogging " + std::to_string(n) + "."}); }

// The observations inside the measured sweeps between the start observation and the window
// end. Sweep r (from 0) spans [ss(r), ss(r) + w]; lo[r] .. hi[r] are the sorted indices (from 0)
// of its observations in the window, empty when lo > hi; the window end is hi[m].
struct LeapfrogWindow {
  const std::vector<float>& psi;
  const std::vector<int>& uid;
  Tally& tally;  // the search's own
  float sweep = 0.0f, period = 0.0f;
  int n = 0;
  float start = 0.0f;
  std::vector<int> lo, hi;
  int m = 0;
  int covered = 0;

  float ss(int r) const { return start + period * static_cast<float>(r); }
  float se(int r) const { return ss(r) + sweep; }
  float at(int k) const { return psi[static_cast<size_t>(k)]; }
  bool empty(int r) const { return lo[static_cast<size_t>(r)] > hi[static_cast<size_t>(r)]; }

  int& count(int k) { return tally.count[static_cast<size_t>(uid[static_cast<size_t>(k)])]; }
  void add(int k) {
    int& c = count(k);
    if (c == 0) ++covered;
    ++c;
  }
  void remove(int k, int error) {
    int& c = count(k);
    if (c <= 0) leapfrog_error(error);
    if (--c == 0) --covered;
  }
};

enum class Grow { reached, out_of_predictions };

// Moves the window end forward, sweep by sweep, until K unique reflections are covered.
Grow grow(LeapfrogWindow& w, int required, int segments) {
  while (w.covered < required) {
    const int k = w.hi[static_cast<size_t>(w.m)] + 1;
    if (k >= w.n) return Grow::out_of_predictions;
    if (w.at(k) <= w.se(w.m)) {
      w.add(k);
      w.hi[static_cast<size_t>(w.m)] = k;
      continue;
    }
    // The end of this sweep is passed: the next sweep starts at its first observation. Past
    // the last sweep, or with no observation left in the next one, the target is out of reach
    // from this start.
    if (w.m + 1 >= segments) return Grow::out_of_predictions;
    const int next = std::max(k, find_index(w.psi, w.ss(w.m + 1), 1) - 1);
    if (next >= w.n) return Grow::out_of_predictions;
    // The next sweep begins empty before its first observation; one that holds none is passed
    // on the next round.
    ++w.m;
    w.lo[static_cast<size_t>(w.m)] = next;
    w.hi[static_cast<size_t>(w.m)] = next - 1;
  }
  return Grow::reached;
}

// Takes observations back from the window end while K stay covered without them.
void shrink(LeapfrogWindow& w, int required) {
  while (true) {
    while (w.m > 0 && w.empty(w.m)) --w.m;
    if (w.empty(w.m)) return;
    const int k = w.hi[static_cast<size_t>(w.m)];
    w.remove(k, 5);
    if (w.covered < required) {
      w.add(k);
      return;
    }
    --w.hi[static_cast<size_t>(w.m)];
  }
}

// Moves the start to observation i: the sweeps move with it, observations leave at their fronts
// and, in every complete sweep, enter at their ends.
void move_start(LeapfrogWindow& w, int i) {
  w.start = w.at(i);
  w.remove(i - 1, 2);
  w.lo[0] = i;
  for (int r = 1; r <= w.m; ++r)
    while (!w.empty(r) && w.at(w.lo[static_cast<size_t>(r)]) < w.ss(r)) w.remove(w.lo[static_cast<size_t>(r)]++, 3);
  while (w.m > 0 && w.empty(w.m)) --w.m;
  for (int r = 0; r < w.m; ++r)
    while (w.hi[static_cast<size_t>(r)] + 1 < w.n && w.at(w.hi[static_cast<size_t>(r)] + 1) <= w.se(r))
      w.add(++w.hi[static_cast<size_t>(r)]);
}

// The first window from the first observation; false when all sweeps do not reach K.
bool first_window(LeapfrogWindow& w, int required, int segments) {
  for (int r = 0; r < segments; ++r) {
    const int from = find_index(w.psi, w.ss(r), 1) - 1;
    const int to = find_index(w.psi, w.se(r), 2) - 1;
    w.lo[static_cast<size_t>(r)] = from;
    w.hi[static_cast<size_t>(r)] = from - 1;
    for (int k = from; k <= to && k < w.n && w.at(k) <= w.se(r); ++k) {
      w.add(k);
      w.hi[static_cast<size_t>(r)] = k;
      if (w.covered >= required) {
        w.m = r;
        return true;
      }
    }
  }
  return false;
}

void scan(LeapfrogWindow& w, int required, int segments, float step, LeapfrogResult& result) {
  const float scan_end = w.at(0) + kScanDeg;
  const float first = w.at(0);
  const float first_end = w.at(w.hi[static_cast<size_t>(w.m)]);
  result.shortest = {first, first_end, (first_end - first) - step * static_cast<float>(w.m)};
  for (int i = 1; i < w.n; ++i) {
    if (w.at(i) > scan_end) break;
    move_start(w, i);
    if (w.covered >= required) {
      shrink(w, required);
    } else if (grow(w, required, segments) == Grow::out_of_predictions) {
      result.scan_cut_short = true;
      break;
    }
    const float ps = w.start;
    const float pe = w.at(w.hi[static_cast<size_t>(w.m)]);
    const float collected = (pe - ps) - step * static_cast<float>(w.m);
    if (collected < result.shortest.range_deg) result.shortest = {ps, pe, collected};
    result.solutions.start_deg.push_back(ps);
    result.solutions.range_deg.push_back(collected);
    if (result.solutions.size() > kMaxSolutions)
      fail({"ERROR: Too many solutions of starting spindle angles and oscillation ranges found. ",
            "Change arraylength str_phi() and del_phi().", "Program stops."});
  }
}

}  // namespace

int leapfrog_segments(float sweep_deg, float step_deg) {
  const float period = sweep_deg + step_deg;
  if (!(period > 0.0f) || sweep_deg < 0.0f || step_deg < 0.0f) return 0;
  const float turns = kFullTurnDeg / period;
  if (turns > static_cast<float>(kMaxLeapfrogSegments)) return kMaxLeapfrogSegments + 1;
  return nint(turns) + 1;
}

LeapfrogResult leapfrog_search(const LeapfrogCommand& command, const SearchPass& pass) {
  const KeywordSettings& settings = *pass.settings;
  const Predictions& predictions = *pass.predictions;
  const CoverageTotals& totals = *pass.totals;
  LeapfrogResult result;
  result.command = command;
  const int total = totals.total();
  // A target above what a full turn gives is lowered to every observable reflection.
  const int required = std::min(totals.observable, nint(command.completeness * static_cast<float>(total)));
  result.fraction = total > 0 ? static_cast<float>(required) / static_cast<float>(total) : 0.0f;
  if (settings.anomalous) {
    result.end = LeapfrogEnd::anomalous;
    return result;
  }
  result.segments = leapfrog_segments(command.sweep_deg, command.step_deg);
  if (result.segments < 1 || result.segments > kMaxLeapfrogSegments) {
    result.end = LeapfrogEnd::segments_too_short;
    return result;
  }
  // Without known reflections the first observation meets a target of at most one reflection.
  if (!pass.known->files_given && required <= 1) {
    result.end = LeapfrogEnd::met_at_once;
    result.shortest = {0.0f, 0.0f, 0.0f};
    return result;
  }
  result.known = pass.known->coverage;
  if (pass.known->files_given && required <= result.known.covered) {
    result.end = LeapfrogEnd::already_measured;
    result.stop = run_stop(
        {"Any starting spindle can be chosen. ",
         "The completeness of the ALREADY MEASURED data set(s) is higher than the desired completeness."});
    return result;
  }
  Tally tally = pass.known->tally;
  LeapfrogWindow w{predictions.sorted_psi_deg,
                   predictions.sorted_unique,
                   tally,
                   command.sweep_deg,
                   command.sweep_deg + command.step_deg,
                   predictions.size(),
                   0.0f,
                   std::vector<int>(static_cast<size_t>(result.segments), 0),
                   std::vector<int>(static_cast<size_t>(result.segments), -1),
                   0,
                   result.known.covered};
  try {
    if (w.n > 0) w.start = w.at(0);
    if (w.n == 0 || !first_window(w, required, result.segments)) {
      result.end = LeapfrogEnd::not_possible;
      return result;
    }
    scan(w, required, result.segments, command.step_deg, result);
    result.scan_finished = true;
    find_local_minima(result.solutions, settings.naverage, result.minima);
    result.shortest_found = true;
    const RangeSolution& s = result.shortest;
    result.table = count_leapfrog(s.start_deg, s.end_deg, command.sweep_deg, command.step_deg, predictions,
                                  *pass.unique, pass.known->tally, *pass.shells);
  } catch (const common::RunStop& stop) {
    result.stop = stop;
    return result;
  }
  result.relative_completeness_percent =
      100.0f * static_cast<float>(required) / static_cast<float>(totals.observable);
  return result;
}

}  // namespace meridant
