// Recordable observations of a pass (Predictions) and the counts the known observations give.
#include "meridant/simulation/predictions.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numeric>
#include <utility>

namespace meridant {
namespace {

constexpr int kRadixBits = 11;
constexpr int kRadixBuckets = 1 << kRadixBits;
constexpr int kRadixPasses = (32 + kRadixBits - 1) / kRadixBits;  // 11 + 11 + 10 bits

// The list positions in ascending angle, equal angles in list order: what a stable sort by
// angle gives, found by a least-significant-digit radix sort of the angles' bit patterns, which
// for angles of at least +0 ascend as the angles do (-0 counts as +0, as the comparison has it).
// The unique indices travel with the positions, so that the sorted lists need no gather from
// the whole list afterwards.
void sort_by_angle(Predictions& p) {
  const std::vector<Prediction>& list = p.list;
  SortScratch& scratch = p.scratch;
  const size_t n = list.size();
  std::vector<std::uint32_t>& keys = scratch.keys;
  std::vector<int>& perm = p.perm;
  std::vector<int>& unique = p.sorted_unique;
  keys.resize(n);
  perm.resize(n);
  unique.resize(n);
  scratch.next_keys.resize(n);
  scratch.next.resize(n);
  scratch.next_unique.resize(n);
  for (size_t j = 0; j < n; ++j) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(list[j].psi_deg);
    keys[j] = bits == 0x80000000u ? 0u : bits;
    perm[j] = static_cast<int>(j);
    unique[j] = list[j].unique;
  }
  std::vector<size_t>& start = scratch.start;
  start.resize(kRadixBuckets + 1);
  for (int pass = 0; pass < kRadixPasses; ++pass) {
    const int shift = pass * kRadixBits;
    std::fill(start.begin(), start.end(), 0);
    for (size_t j = 0; j < n; ++j) ++start[((keys[j] >> shift) & (kRadixBuckets - 1)) + 1];
    // A digit that every key shares leaves the order as it is.
    if (n == 0 || start[((keys[0] >> shift) & (kRadixBuckets - 1)) + 1] == n) continue;
    for (int b = 0; b < kRadixBuckets; ++b) start[static_cast<size_t>(b) + 1] += start[static_cast<size_t>(b)];
    for (size_t j = 0; j < n; ++j) {
      const size_t at = start[(keys[j] >> shift) & (kRadixBuckets - 1)]++;
      scratch.next[at] = perm[j];
      scratch.next_keys[at] = keys[j];
      scratch.next_unique[at] = unique[j];
    }
    perm.swap(scratch.next);
    keys.swap(scratch.next_keys);
    unique.swap(scratch.next_unique);
  }
  // The angles as they are; only a -0, whose key lost its sign, is taken from the list.
  p.sorted_psi_deg.resize(n);
  for (size_t j = 0; j < n; ++j)
    p.sorted_psi_deg[j] = keys[j] != 0u ? std::bit_cast<float>(keys[j]) : list[static_cast<size_t>(perm[j])].psi_deg;
}

}  // namespace

KnownTally count_known(const KnownReflections& known, const UniqueReflections& unique) {
  KnownTally k;
  k.files_given = known.files_given;
  k.tally.count.assign(static_cast<size_t>(unique.size()), 0);
  for (int v : known.unique_indices) {
    const int u = unique.position_of(v);
    if (u < 0) {
      ++k.coverage.not_simulated;
      continue;
    }
    int& n = k.tally.count[static_cast<size_t>(u)];
    if (n == 0) ++k.coverage.covered;
    ++n;
  }
  return k;
}

Tally add_tallies(const Tally& a, const Tally& b) {
  Tally sum = a;
  for (size_t u = 0; u < sum.count.size() && u < b.count.size(); ++u) sum.count[u] += b.count[u];
  return sum;
}

int find_index(const std::vector<float>& sorted_psi_deg, float a_deg, int mode) {
  if (mode == 1)
    return static_cast<int>(std::lower_bound(sorted_psi_deg.begin(), sorted_psi_deg.end(), a_deg) -
                            sorted_psi_deg.begin()) +
           1;
  const int last = static_cast<int>(std::upper_bound(sorted_psi_deg.begin(), sorted_psi_deg.end(), a_deg) -
                                    sorted_psi_deg.begin());
  return last > 0 ? last : 1;
}

Predictions select_predictions(const SimulatedReflections& reflections, Predictions recycled) {
  // Emptied, not freed: the ALIGN step selects again for every direction.
  Predictions predictions = std::move(recycled);
  predictions.list.clear();
  predictions.perm.clear();
  predictions.sorted_psi_deg.clear();
  predictions.sorted_unique.clear();
  predictions.list.reserve(2 * reflections.list.size());
  for (const auto& r : reflections.list) {
    if (r.psi1_deg >= 0.0f) predictions.list.push_back({r.psi1_deg, r.unique});
    if (r.psi2_deg >= 0.0f) predictions.list.push_back({r.psi2_deg, r.unique});
  }
  // Equal angles keep the order of the list.
  sort_by_angle(predictions);
  return predictions;
}

}  // namespace meridant
