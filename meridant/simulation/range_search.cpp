// Rotation-range search: start angles and the shortest rotation that reaches a completeness.
#include "meridant/simulation/range_search.hpp"

#include <algorithm>
#include <string>

#include "meridant/records/run_stop.hpp"

namespace meridant {
namespace {

constexpr float kFriedelScanDeg = 180.0f;  // Friedel mates repeat the solutions after half a turn
constexpr float kAnomalousScanDeg = 360.0f;
constexpr float kScanNotLimited = 9999.99f;

[[noreturn]] void bookkeeping_error() { fail({"ERROR in meridantXpercent."}); }

// The sliding window over the sorted observations: [start, end] (end taken around the
// circle), E the unique reflections it covers, counted in the search's own tally.
struct Window {
  const std::vector<float>& psi;
  const std::vector<int>& uid;
  Tally& tally;
  int n = 0;
  int start = 0, end = 0;
  int covered = 0;
  float end_psi = 0.0f;

  int& count(int j) { return tally.count[static_cast<size_t>(uid[static_cast<size_t>(j)])]; }
  void add(int j) {
    int& c = count(j);
    if (c == 0) ++covered;
    ++c;
  }
  // Moves the end forward until K unique reflections are covered again.
  void extend_to(int required) {
    int steps = 0;
    do {
      end = end + 1 == n ? 0 : end + 1;
      add(end);
      // A full lap covers every recordable reflection; more means the counts went wrong.
      if (++steps > n) bookkeeping_error();
    } while (covered < required);
    end_psi = psi[static_cast<size_t>(end)];
  }
  // Takes the start observation out; true when its unique reflection is no longer covered.
  bool remove_start() {
    int& c = count(start);
    if (c <= 0) bookkeeping_error();
    if (--c != 0) return false;
    --covered;
    return true;
  }
};

// The scan over start angles; fills the solution list and returns the shortest range.
RangeSolution scan_start_angles(int required, bool anomalous, const Predictions& predictions, Window& w,
                                SolutionList& solutions) {
  RangeSolution shortest;
  bool first_start_found = false;
  float scan_end = kScanNotLimited;
  const int n = predictions.size();
  w.extend_to(required);
  while (true) {
    const int leaving = w.start;
    if (leaving + 1 >= n) break;
    const float new_start = predictions.sorted_psi_deg[static_cast<size_t>(leaving + 1)];
    if (new_start > w.end_psi) w.end_psi += 360.0f;
    const float range = w.end_psi - new_start;
    if (new_start > scan_end) break;
    const bool dropped = w.remove_start();
    w.start = leaving + 1;
    if (dropped) {
      // The window from the leaving observation was the shortest from that start.
      const float candidate = predictions.sorted_psi_deg[static_cast<size_t>(leaving)];
      if (!first_start_found) {
        first_start_found = true;
        scan_end = candidate + (anomalous ? kAnomalousScanDeg : kFriedelScanDeg);
        solutions = SolutionList{};
      }
      if (candidate > w.end_psi) w.end_psi += 360.0f;
      const float candidate_range = w.end_psi - candidate;
      if (candidate_range < shortest.range_deg) shortest = {candidate, w.end_psi, candidate_range};
      w.extend_to(required);
    } else if (first_start_found) {
      solutions.start_deg.push_back(new_start);
      solutions.range_deg.push_back(range);
      if (solutions.size() > kMaxSolutions)
        fail({"ERROR: Too many solutions of starting spindle angles and oscillation ranges found. ",
              "Change arraylength str_phi() and del_phi().", "Program stops."});
    }
  }
  return shortest;
}

}  // namespace

void find_local_minima(const SolutionList& solutions, int naverage, std::vector<LocalMinimum>& minima) {
  const int n = solutions.size();
  if (n == 0) return;
  // The window may not be longer than the list: the largest odd length that fits.
  int m = naverage <= n ? naverage : n;
  if (m % 2 == 0) --m;
  if (m < 1) m = 1;
  const int half = (m - 1) / 2;
  // The window's ends run from 0 to n + m <= 2 n: taking off n at most twice is the remainder.
  auto at = [&](int j) {
    while (j >= n) j -= n;
    return solutions.range_deg[static_cast<size_t>(j)];
  };
  float sum = 0.0f;
  for (int j = 0; j < m; ++j) sum += at(j);
  bool descending = false;
  // Centres half .. half + n: every solution compared with its successor, once round.
  for (int centre = half; centre <= half + n; ++centre) {
    const int a = nint(100.0f * sum / static_cast<float>(m));
    sum += at(centre + half + 1) - at(centre - half);
    const int b = nint(100.0f * sum / static_cast<float>(m));
    if (b < a) {
      descending = true;
    } else if (b > a && descending) {
      descending = false;
      const int j = centre % n;
      if (static_cast<int>(minima.size()) >= kMaxLocalMinima)
        fail({"ERROR: Too many local minima found in list_localmin.",
              "Increase NAVERAGE or arraylimits sol_localmin().", "Program stops."});
      minima.push_back({solutions.start_deg[static_cast<size_t>(j)],
                        solutions.range_deg[static_cast<size_t>(j)], static_cast<float>(a) / 100.0f});
    }
  }
}

SearchResult search_completeness(float completeness, const SearchPass& pass) {
  const KeywordSettings& settings = *pass.settings;
  const Predictions& predictions = *pass.predictions;
  const CoverageTotals& totals = *pass.totals;
  SearchResult result;
  result.target = completeness;
  const int total = totals.total();
  const int required = nint(completeness * static_cast<float>(total));
  if (required > totals.observable) {
    result.end = SearchEnd::beyond_full_turn;
    return result;
  }
  result.fraction = total > 0 ? static_cast<float>(required) / static_cast<float>(total) : 0.0f;

  // Without known reflections, one observation meets a target of at most one reflection.
  if (!pass.known->files_given && required <= 1) {
    result.end = SearchEnd::met_at_once;
    result.shortest = {0.0f, 0.0f, 0.0f};
    return result;
  }

  result.known = pass.known->coverage;
  Tally tally = pass.known->tally;
  Window w{predictions.sorted_psi_deg, predictions.sorted_unique, tally, predictions.size()};
  w.covered = result.known.covered;
  if (w.n > 0 && w.count(0) == 0) ++w.covered;
  if (w.covered >= required) {
    result.end = SearchEnd::already_measured;
    result.stop = run_stop(
        {"Any starting spindle can be chosen. ",
         "The completeness of the ALREADY MEASURED data set(s) is higher than the desired completeness."});
    return result;
  }
  if (w.n > 0) ++w.count(0);

  try {
    result.shortest = scan_start_angles(required, settings.anomalous, predictions, w, result.solutions);
    result.scan_finished = true;
    find_local_minima(result.solutions, settings.naverage, result.minima);
    result.shortest_found = true;
    const RangeSolution& s = result.shortest;
    result.table = count_range(s.start_deg, s.end_deg, 1, predictions, *pass.unique, pass.known->tally, *pass.shells);
  } catch (const common::RunStop& stop) {
    result.stop = stop;
    return result;
  }
  result.relative_completeness_percent =
      100.0f * static_cast<float>(required) / static_cast<float>(totals.observable);
  return result;
}

}  // namespace meridant
