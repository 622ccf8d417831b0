// Completeness versus rotation: which unique reflections each degree of rotation records, and the
// shortest rotation that records the wanted fraction of them.
#include "corvan/coverage/completeness.hpp"

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "common/centring.hpp"
#include "common/fixed_format.hpp"
#include "common/geometry.hpp"
#include "common/run_stop.hpp"
#include "corvan/coverage/oscillation_width.hpp"
#include "corvan/records/run_stop.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace corvan {
namespace {

constexpr float kPi = common::kPi<float>;
constexpr double kHalfSphereVolume = 2.0943952;  // 2 pi / 3: half the volume of the unit sphere
// Lattices with more unique reflections than this are thinned to about kThinnedReflections:
// the coverage fractions depend on the shape of the lattice, not on its density. The thinning
// is also what bounds the walk: whatever the wavelength or the cell, it visits the points of
// about kThinnedReflections unique reflections, times the operators and the centring.
constexpr double kThinningUniqueReflections = 50000.0;
constexpr double kThinningLatticePoints = 500000.0;
constexpr double kThinnedReflections = 10000.0;
constexpr int kStartStepDeg = 2;   // start angles 1, 3, ..., 359
constexpr int kTurnDegrees = 360;  // whole degrees of one turn

double determinant(const Matrix3& m) {
  // In double precision, expanded along the first row.
  common::Mat33d d;
  for (std::size_t i = 0; i < d.e.size(); ++i) d.e[i] = static_cast<double>(m.e[i]);
  return common::determinant(d);
}

// Degree list (0-based) of a crossing angle in (0, 2 pi]: degree g holds the angles g - 1 .. g.
int crossing_degree(float phi_rad) {
  const float g = phi_rad * 180.0f / kPi + 1.0f;
  if (!std::isfinite(g)) return 0;
  return degree_index(static_cast<long long>(g));
}

// Which slot holds each stored unique reflection. Every symmetry mate of a reflection met in
// the walk looks its representative up, and scanning the slots of three bins for it took more
// time than the rest of the walk; an open-addressed table finds it in a probe or two. A
// reflection lies only in its own bin or a neighbour, where the bins' slots would find it, so
// both give the same slot.
class SlotIndex {
 public:
  SlotIndex() : keys_(kInitialCapacity, kNoKey), slots_(kInitialCapacity) {}

  int find(const MillerIndex& hkl) const {
    const std::uint64_t key = packed(hkl);
    for (std::size_t i = home(key);; i = (i + 1) & mask()) {
      if (keys_[i] == key) return slots_[i];
      if (keys_[i] == kNoKey) return -1;
    }
  }

  void insert(const MillerIndex& hkl, int slot) {
    if (2 * (count_ + 1) > keys_.size()) grow();
    place(packed(hkl), slot);
    ++count_;
  }

 private:
  static constexpr std::size_t kInitialCapacity = std::size_t{1} << 15;
  static constexpr std::uint64_t kNoKey = 0;
  static constexpr std::uint64_t kOccupied = std::uint64_t{1} << 48;

  static std::uint64_t packed(const MillerIndex& hkl) {
    const auto bits = [](std::int16_t i) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(i));
    };
    return kOccupied | bits(hkl[0]) << 32 | bits(hkl[1]) << 16 | bits(hkl[2]);
  }
  std::size_t mask() const { return keys_.size() - 1; }
  std::size_t home(std::uint64_t key) const {
    // Fibonacci hashing spreads neighbouring indices over the table.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask();
  }
  void place(std::uint64_t key, int slot) {
    std::size_t i = home(key);
    while (keys_[i] != kNoKey) i = (i + 1) & mask();
    keys_[i] = key;
    slots_[i] = slot;
  }
  void grow() {
    std::vector<std::uint64_t> keys(keys_.size() * 2, kNoKey);
    std::vector<std::int32_t> slots(keys.size());
    keys.swap(keys_);
    slots.swap(slots_);
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != kNoKey) place(keys[i], slots[i]);
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::int32_t> slots_;
  std::size_t count_ = 0;
};

// Where the stage looks for and stores unique reflections.
struct Store {
  CoverageTables& tables;
  SlotIndex& index;
  const Matrix3& m;
  float lambda;
  bool anomalous;
  double s_min, s_max;
};

void record_crossings(CoverageTables& tables, int slot, const EwaldCrossing& crossing) {
  tables.slot_state[slot] = kSlotRecorded;
  tables.degree_list[crossing_degree(crossing.phi1)].push_back(slot);
  tables.degree_list[crossing_degree(crossing.phi2)].push_back(slot);
}

// The bin that takes a new reflection of bin `bin`: itself, or a neighbour when it is full;
// -1 when all three are full (the reflection is then not stored).
int bin_with_room(const CoverageTables& tables, int bin) {
  if (tables.bin_count[bin] < kSlotsPerBin) return bin;
  if (bin > 0 && tables.bin_count[bin - 1] < kSlotsPerBin) return bin - 1;
  if (bin + 1 < kVolumeBins && tables.bin_count[bin + 1] < kSlotsPerBin) return bin + 1;
  return -1;
}

void enter_reflection(const Store& store, const SpaceGroupSymmetry& symmetry, int h, int k, int l,
                      const Vector3& v) {
  if (symmetry.is_absent(h, k, l)) return;
  const EwaldCrossing crossing = rotation_angles(v, store.lambda);
  const AsuReflection asu = symmetry.asu_representative(h, k, l);
  const bool centric = symmetry.is_centric(asu.h, asu.k, asu.l);
  int uh = asu.h, uk = asu.k, ul = asu.l;
  // With anomalous data the Bijvoet mates are distinct unique reflections.
  if (store.anomalous && !centric && asu.isym % 2 == 0) {
    uh = -uh;
    uk = -uk;
    ul = -ul;
  }
  if (std::max({std::abs(uh), std::abs(uk), std::abs(ul)}) > kLargestStoredIndex) return;
  const MillerIndex hkl{static_cast<std::int16_t>(uh), static_cast<std::int16_t>(uk),
                        static_cast<std::int16_t>(ul)};
  const Vector3 u = lattice_vector(store.m, uh, uk, ul);
  const double s = std::sqrt(static_cast<double>(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]));
  const int bin = volume_bin(s, store.s_min, store.s_max);
  CoverageTables& tables = store.tables;

  // A reflection already stored lies in its own bin or, when that was full, a neighbour.
  if (tables.bin_count[bin] > 0) {
    const int found = store.index.find(hkl);
    if (found >= 0) {
      if (crossing.reachable) record_crossings(tables, found, crossing);
      return;
    }
  }
  const int target_bin = bin_with_room(tables, bin);
  if (target_bin < 0) return;
  const int slot = first_slot_of_bin(target_bin) + tables.bin_count[target_bin];
  ++tables.bin_count[target_bin];
  store.index.insert(hkl, slot);
  tables.slot_hkl[slot] = hkl;
  tables.slot_centric[slot] = centric ? 1 : 0;
  if (crossing.reachable) {
    record_crossings(tables, slot, crossing);
  } else {
    tables.slot_state[slot] = kSlotBlind;
  }
}

void clear_tables(CoverageTables& tables) {
  tables.bin_count.fill(0);
  tables.slot_state.fill(kSlotEmpty);
  for (auto& list : tables.degree_list) {
    list.clear();
    list.reserve(kDegreeListReserve);
  }
}

// Scans the rotation from one start degree for at most max_range degrees; returns the range
// that first records `target` reflections, or 0. covered_row (may be null) gets the running count.
int scan_from(const CoverageTables& tables, int start_degree, int max_range, float target, ScanStamp stamp,
              std::vector<ScanStamp>& counted_in, std::int32_t* covered_row) {
  std::int32_t n = 0;
  for (int r = 1; r <= max_range; ++r) {
    // Whether a slot is new to this scan is a coin toss the branch predictor loses; counted
    // without a branch, every slot is simply stamped again.
    for (std::int32_t w : tables.degree_list[degree_index(start_degree + r - 1)]) {
      n += counted_in[w] != stamp ? 1 : 0;
      counted_in[w] = stamp;
    }
    if (covered_row != nullptr) covered_row[r - 1] = n;
    if (static_cast<float>(n) >= target) return r;
  }
  return 0;
}

[[noreturn]] void stop_singular_orientation() {
  fail({common::free_line("*** the orientation matrix of the crystal is singular:",
                          "no reflection can be predicted")});
}

}  // namespace

std::array<int, 3> index_run_limits(const Matrix3& m, float s2_max) {
  std::array<int, 3> limits{kIndexRunLimit, kIndexRunLimit, kIndexRunLimit};
  const double det = determinant(m);
  if (!(std::fabs(det) > 0.0) || !std::isfinite(det) || !(s2_max > 0.0f)) return limits;
  const double s_max = std::sqrt(static_cast<double>(s2_max));
  // Row i of the inverse is the real axis a_i: cross product of the other two columns / det.
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    const double x = static_cast<double>(m(1, j)) * m(2, k) - static_cast<double>(m(2, j)) * m(1, k);
    const double y = static_cast<double>(m(2, j)) * m(0, k) - static_cast<double>(m(0, j)) * m(2, k);
    const double z = static_cast<double>(m(0, j)) * m(1, k) - static_cast<double>(m(1, j)) * m(0, k);
    const double reach = std::ceil(std::sqrt(x * x + y * y + z * z) / std::fabs(det) * s_max);
    if (reach > kIndexRunLimit) limits[i] = static_cast<int>(std::min<double>(reach, kLargestStoredIndex));
  }
  return limits;
}

LatticeReach lattice_reach(const Matrix3& m, float s2_max) {
  LatticeReach r;
  for (int i = 0; i < 3; ++i) {
    r.a[i] = m(i, 0);
    r.b[i] = m(i, 1);
    r.c[i] = m(i, 2);
  }
  const double det = determinant(m);
  if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return r;
  // |a real| = |b* x c*| / det.
  const double x = r.b[1] * r.c[2] - r.b[2] * r.c[1];
  const double y = r.b[2] * r.c[0] - r.b[0] * r.c[2];
  const double z = r.b[0] * r.c[1] - r.b[1] * r.c[0];
  r.plane_spacing2 = det * det / (x * x + y * y + z * z);
  r.c_length2 = r.c[0] * r.c[0] + r.c[1] * r.c[1] + r.c[2] * r.c[2];
  // Planes and rows are judged in double precision, the points in single: a hair of margin
  // keeps a point at the very edge of the shell from being judged away with its row.
  constexpr double kEdgeMargin = 1e-5;
  r.beyond_s2 = static_cast<double>(s2_max) * (1.0 + kEdgeMargin);
  return r;
}

int volume_bin(double s, double s_min, double s_max) {
  const double bin_volume = (s_max * s_max * s_max - s_min * s_min * s_min) / kVolumeBins;
  const double c = (s * s * s - s_min * s_min * s_min) / bin_volume + 1.0;
  // Rounding at the shell's edges may give 0 or 2001: those belong to the end bins.
  if (!(c >= 1.0)) return 0;
  if (!(c < kVolumeBins)) return kVolumeBins - 1;
  return static_cast<int>(c) - 1;
}

float coverage_lattice_factor(char letter) {
  return static_cast<float>(common::lattice_points_per_cell(common::corvan_centring(letter)));
}

CoverageTotals coverage_totals(const CoverageTables& tables) {
  CoverageTotals t;
  for (int bin = 0; bin < kVolumeBins; ++bin) {
    t.total += tables.bin_count[bin];
    const int first = first_slot_of_bin(bin);
    for (int w = first; w < first + tables.bin_count[bin]; ++w)
      if (tables.slot_state[w] == kSlotBlind) ++t.blind;
  }
  t.achievable = t.total - t.blind;
  return t;
}

RotationRange shortest_rotation(const CoverageTables& tables, float target, StartAngleScan& scan) {
  for (auto& row : scan.covered) row.fill(0);
  scan.min_range.fill(0);
  std::fill(scan.counted_in.begin(), scan.counted_in.end(), 0);
  // One stamp per scan, two scans per odd start degree at the most: 360 < 2^16.
  static_assert(kTurnDegrees <= std::numeric_limits<ScanStamp>::max());
  ScanStamp stamp = 0;
  int best_start = 0, best_range = 0;
  for (int start = 1; start < kTurnDegrees; start += kStartStepDeg) {
    const int r = scan_from(tables, start, kMaxScanRange, target, ++stamp, scan.counted_in,
                            scan.covered[start - 1].data());
    scan.min_range[start - 1] = r > 0 ? r : kMaxScanRange + 1;
    if (r > 0 && (best_range == 0 || r < best_range)) {
      best_start = start;
      best_range = r;
    }
  }
  if (best_range > 0) {
    // The counted degrees are best_start .. best_start + range - 1; the end lies one degree beyond.
    return {static_cast<float>(best_start - 1), static_cast<float>(best_start + best_range)};
  }
  // No start reaches the target within 270 degrees: look on to the full turn.
  for (int start = 1; start < kTurnDegrees; start += kStartStepDeg) {
    const int r = scan_from(tables, start, kTurnDegrees, target, ++stamp, scan.counted_in, nullptr);
    if (r > 0 && (best_range == 0 || r < best_range)) {
      best_start = start;
      best_range = r;
    }
  }
  if (best_range == 0) return {0.0f, static_cast<float>(kTurnDegrees)};
  const int end = std::min(best_start + best_range, best_start - 1 + kTurnDegrees);
  return {static_cast<float>(best_start - 1), static_cast<float>(end)};
}

RotationCoverage coverage_vs_rotation(const TestData& test_data, const SpaceGroupSymmetry& symmetry,
                                      const RunParameters& parameters, const RunOptions& options,
                                      const ShellGrid& grid, const FileNames& file_names, char plot_switch,
                                      float target_completeness, CoverageTables& tables) {
  RotationCoverage coverage;
  clear_tables(tables);
  const bool anomalous = options.friedel_mates == FriedelMates::apart;

  // Expected unique reflections: half the sphere of radius s_max over the volume each unique
  // reflection takes (reciprocal cell per lattice point, times the primitive operators).
  double cell_volume = std::fabs(determinant(test_data.orientation));
  if (!(cell_volume > 0.0) || !std::isfinite(cell_volume)) stop_singular_orientation();
  if (anomalous) cell_volume *= 0.5;
  const double n_prim = symmetry.primitive_operator_count();
  const double lattice = coverage_lattice_factor(lattice_letter_of(test_data.space_group));
  const double s_max = std::sqrt(static_cast<double>(grid.s2_max));
  const double s_min = std::sqrt(static_cast<double>(grid.s2_min));
  const double expected =
      std::trunc(s_max * s_max * s_max * kHalfSphereVolume / (n_prim * lattice * cell_volume));

  Matrix3 working = test_data.orientation;
  tables.coverage_scale = 1.0f;
  if (expected >= kThinningUniqueReflections || n_prim * expected * lattice >= kThinningLatticePoints) {
    const float scale = static_cast<float>(std::cbrt(expected / kThinnedReflections));
    for (float& x : working.e) x *= scale;
    tables.coverage_scale = scale;
  }

  SlotIndex index;
  const Store store{tables, index, working, parameters.wavelength, anomalous, s_min, s_max};
  walk_lattice(working, grid.s2_min, grid.s2_max,
               [&](int h, int k, int l, const Vector3& v) { enter_reflection(store, symmetry, h, k, l, v); });

  const CoverageTotals totals = coverage_totals(tables);
  coverage.achievable_fraction =
      totals.total > 0 ? static_cast<float>(totals.achievable) / static_cast<float>(totals.total) : 0.0f;
  const float achievable = static_cast<float>(totals.achievable);
  const float target = std::min(target_completeness * achievable, achievable);

  auto scan = std::make_unique<StartAngleScan>();
  const RotationRange range = shortest_rotation(tables, target, *scan);
  coverage.phi_start = range.phi_start;
  coverage.phi_end = range.phi_end;

  if (plot_switch == 'y') {
    coverage.minimal_ranges = minimal_ranges(scan->covered, totals.achievable);
    write_complit_plot(coverage.minimal_ranges, coverage.achievable_fraction, file_names.complit_plot.str());
  }
  return coverage;
}

}  // namespace corvan
