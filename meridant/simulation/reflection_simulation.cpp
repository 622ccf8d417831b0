// Reflection simulation: Ewald crossings, detection and the unique reflection of each.
#include "meridant/simulation/reflection_simulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "common/centring.hpp"
#include "common/fixed_format.hpp"
#include "meridant/records/run_stop.hpp"

namespace meridant {
namespace {

constexpr int kBoundMargin = 2;  // index bounds reach two beyond a / dmin

using common::I;

[[noreturn]] void too_many_reflections() {
  fail({"ERROR: Too many reflections are simulated.",
        "Choose different RESOLUTION limits or use the TURBO option."});
}

// The rows of the symmetry matrices (identity included), each kept once up to its sign:
// the largest |row . x| over the accepted reflections bounds every equivalent's indices.
struct EquivalentRows {
  std::vector<Indices> rows;
  std::vector<std::array<size_t, 3>> rows_of_matrix;
  std::vector<int> largest;

  explicit EquivalentRows(const std::vector<SymmetryMatrix>& matrices) {
    std::vector<SymmetryMatrix> all{SymmetryMatrix::identity()};
    all.insert(all.end(), matrices.begin(), matrices.end());
    for (const auto& s : all) {
      std::array<size_t, 3> ids{};
      for (int i = 0; i < 3; ++i) ids[static_cast<size_t>(i)] = row_id(common::row(s, i));
      rows_of_matrix.push_back(ids);
    }
    largest.assign(rows.size(), 0);
  }
  size_t row_id(const Indices& r) {
    const Indices minus{-r[0], -r[1], -r[2]};
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i] == r || rows[i] == minus) return i;
    rows.push_back(r);
    return rows.size() - 1;
  }
  void cover(const Indices& x) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const int v = std::abs(dot(rows[i], x));
      if (v > largest[i]) largest[i] = v;
    }
  }
  // The largest |index| in position i (0, 1, 2) over all equivalents.
  int bound(int i) const {
    int b = 0;
    for (const auto& ids : rows_of_matrix) b = std::max(b, largest[ids[static_cast<size_t>(i)]]);
    return b;
  }
};

struct LoopBounds {
  int h = 0, k = 0, l = 0;
};

LoopBounds loop_bounds(const UnitCell& cell, float dmin) {
  const double per_edge[3] = {cell.a / dmin, cell.b / dmin, cell.c / dmin};
  double triples = 1.0;
  for (double e : per_edge) triples *= 2.0 * (e + kBoundMargin + 1.0) + 1.0;
  if (!(triples <= kMaxIndexTriples)) too_many_reflections();
  return {nint(cell.a / dmin) + kBoundMargin, nint(cell.b / dmin) + kBoundMargin,
          nint(cell.c / dmin) + kBoundMargin};
}

// Lattice points in the resolution shell: its volume over the reciprocal cell volume |det M|,
// less the centring's share; room for them is made at once rather than by repeated growth.
size_t expected_reflections(const Matrix3& m, float dmin, float dmax, char lattice) {
  const double det = common::determinant(m);
  const double shell = 4.0 / 3.0 * common::kPi<double> * (1.0 / std::pow(dmin, 3) - 1.0 / std::pow(dmax, 3));
  const double centring = common::lattice_points_per_cell(common::meridant_centring(lattice));
  const double n = std::fabs(det) > 0.0 ? 1.05 * shell / std::fabs(det) / centring : 0.0;
  return static_cast<size_t>(std::min(n, static_cast<double>(kMaxSimulatedReflections)));
}

struct LRange {
  int first = 0, last = -1;
};

// The l values of the row (h, k, l) that can lie inside the sphere of radius 1/dmin: |A + l C|
// with A = h a* + k b* and C = c* is quadratic in l, so the row crosses the sphere between two
// roots. Worked in double with a margin far beyond the rounding of the single-precision test
// each reflection still gets, so that no reflection that test accepts is skipped; the rest of
// the row, outside the sphere, costs nothing.
LRange l_range_inside(const Matrix3& m, int h, int k, float dmin, LRange all) {
  constexpr double kRadiusMargin = 1.0e-3;  // relative; single-precision rounding is ~1e-7
  double a[3], c[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = static_cast<double>(m(i, 0)) * h + static_cast<double>(m(i, 1)) * k;
    c[i] = static_cast<double>(m(i, 2));
  }
  const double cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
  if (!(cc > 0.0)) return all;
  const double ac = a[0] * c[0] + a[1] * c[1] + a[2] * c[2];
  const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  const double q_max = (1.0 + kRadiusMargin) / static_cast<double>(dmin);
  const double disc = ac * ac - cc * (aa - q_max * q_max);
  if (disc < 0.0) return {0, -1};  // the row passes outside the sphere
  const double root = std::sqrt(disc);
  const double lo = std::floor((-ac - root) / cc) - 1.0, hi = std::ceil((-ac + root) / cc) + 1.0;
  return {lo > all.first ? static_cast<int>(lo) : all.first, hi < all.last ? static_cast<int>(hi) : all.last};
}

// M (h, k, l) with each row summed left to right, so that the h and k terms are one partial sum
// along a whole row of l.
Vector3 row_part(const Matrix3& m, int h, int k) {
  const float hf = static_cast<float>(h), kf = static_cast<float>(k);
  return {m(0, 0) * hf + m(0, 1) * kf, m(1, 0) * hf + m(1, 1) * kf, m(2, 0) * hf + m(2, 1) * kf};
}

Vector3 along_row(const Vector3& row, const Matrix3& m, int l) {
  const float lf = static_cast<float>(l);
  return {row[0] + m(0, 2) * lf, row[1] + m(1, 2) * lf, row[2] + m(2, 2) * lf};
}

// Accepted reflections wait here until a batch of them is detected; their angles then go into
// their places in the list, and those recorded on the x-file's image into the image predictions.
class PendingDetection {
 public:
  PendingDetection(const XFileData& xfile, const DetectorModel& detector, SimulatedReflections& reflections,
                   ImagePredictions& image)
      : detector_(detector),
        wavelength_(xfile.wavelength),
        psi_min_(std::min(xfile.oscillation_start_deg, xfile.oscillation_end_deg)),
        psi_max_(std::max(xfile.oscillation_start_deg, xfile.oscillation_end_deg)),
        reflections_(reflections),
        image_(image) {}

  void add(const Vector3& q) {
    for (int c = 0; c < 3; ++c) batch_.q[c][batch_.count] = q[static_cast<size_t>(c)];
    if (++batch_.count == kDetectionBatch) detect();
  }

  void detect() {
    if (batch_.count == 0) return;
    detect_batch(detector_, wavelength_, batch_);
    SimulatedReflection* const rs = reflections_.list.data() + first_;
    for (int i = 0; i < batch_.count; ++i) {
      rs[i].psi1_deg = batch_.psi[0][i];
      rs[i].psi2_deg = batch_.psi[1][i];
      for (int a = 0; a < 2; ++a) {
        const float psi = batch_.psi[a][i];
        if (psi >= 0.0f && psi >= psi_min_ && psi <= psi_max_) {
          if (static_cast<int>(image_.list.size()) < kMaxImagePredictions)
            image_.list.push_back(
                {rs[i].hkl, {batch_.point[a][0][i], batch_.point[a][1][i], batch_.point[a][2][i]}});
          else
            ++image_.dropped;
        }
      }
    }
    first_ += static_cast<size_t>(batch_.count);
    batch_.count = 0;
  }

 private:
  const DetectorModel& detector_;
  float wavelength_, psi_min_, psi_max_;
  SimulatedReflections& reflections_;
  ImagePredictions& image_;
  DetectionBatch batch_;
  size_t first_ = 0;  // list position of the batch's first reflection
};

// The accepted reflections with their angles and detection, and the index box that holds all
// their equivalents. Each reflection is detected while its vector is at hand, in batches.
IndexBox generate_reflections(const XFileData& xfile, const KeywordSettings& settings,
                              const std::vector<SymmetryMatrix>& matrices, const DetectorModel& detector,
                              SimulatedReflections& reflections, ImagePredictions& image, std::ostream& out) {
  const float dmin = settings.resolution_high, dmax = settings.resolution_low;
  const LoopBounds b = loop_bounds(xfile.cell, dmin);
  EquivalentRows equivalents(matrices);
  reflections.list.reserve(expected_reflections(xfile.orientation, dmin, dmax, settings.lattice));
  PendingDetection pending(xfile, detector, reflections, image);
  const LRange all_l{-b.l, b.l};
  const Matrix3& m = xfile.orientation;
  for (int h = -b.h; h <= b.h; ++h)
    for (int k = -b.k; k <= b.k; ++k) {
      const LRange ls = l_range_inside(m, h, k, dmin, all_l);
      const Vector3 row = row_part(m, h, k);
      LRange accepted{};
      for (int l = ls.first; l <= ls.last; ++l) {
        // The origin is the direct beam, not a reflection.
        if ((h == 0 && k == 0 && l == 0) || lattice_absent(settings.lattice, h, k, l)) continue;
        const Vector3 q_vector = along_row(row, m, l);
        const float d = 1.0f / length(q_vector);
        if (d > dmax || d < dmin) continue;
        if (static_cast<int>(reflections.list.size()) >= kMaxSimulatedReflections) too_many_reflections();
        reflections.list.emplace_back().hkl = {h, k, l};
        pending.add(q_vector);
        if (accepted.last < accepted.first) accepted.first = l;
        accepted.last = l;
      }
      // |row . (h, k, l)| is convex in l: its largest value along the row is at an end.
      if (accepted.first <= accepted.last) {
        equivalents.cover({h, k, accepted.first});
        equivalents.cover({h, k, accepted.last});
      }
    }
  pending.detect();
  const int n = static_cast<int>(reflections.list.size());
  out << common::line("Done. Number of hkl-s simulated within the resolution limits: ", I{n, 7}) << '\n';
  if (n == 0) fail({"ERROR: No reflection lies within the resolution limits.", "PROGRAM STOPS."});

  const IndexBox box = make_index_box(equivalents.bound(0), equivalents.bound(1), equivalents.bound(2));
  if (box.size > kMaxUniqueBoxEntries) {
    fail({common::line(I{box.hmax, 10}, I{box.kmax, 10}, I{box.lmax, 10}),
          common::line(I{box.w2, 10}, I{box.w3, 10}, I{box.size, 10}),
          common::line("ERROR: Maximum values of the indices h k lbecome too big (", I{b.h, 4}, I{b.k, 4},
                       I{b.l, 4}, ")."),
          "ADVICE: use TURBO-option.", "PROGRAM STOPS."});
  }
  return box;
}

// unique_index for the simulated reflections, with the work per symmetry operation made linear.
// The box index of S x is L . x + offset, where L combines the rows of S with the box's
// strides; the Friedel mate -S x has -L . x + offset. Which of the two is the canonical member
// (positive l, then k, then h) is the sign of K . x, the same rows combined with strides that
// order l before k before h; inside the box no two of those digits overlap, so the sign is
// exact. The reflections come row by row (h and k fixed, l rising), so L . x and K . x of the
// previous reflection are carried along the row; the operations are taken four at a time in
// 32-bit lanes, which hold every such sum in a box the size limit allows (checked, with
// unique_index itself as the fallback). Integer arithmetic: the same index as unique_index.
class UniqueIndexer {
 public:
  UniqueIndexer(const std::vector<SymmetryMatrix>& matrices, bool anomalous, const IndexBox& box)
      : matrices_(matrices), anomalous_(anomalous), box_(box) {
    const std::int64_t h_digit = 2 * static_cast<std::int64_t>(box.hmax) + 1;
    const std::int64_t k_digit = (2 * static_cast<std::int64_t>(box.kmax) + 1) * h_digit;
    std::vector<SymmetryMatrix> all{SymmetryMatrix::identity()};
    all.insert(all.end(), matrices.begin(), matrices.end());
    // The identity again fills the last group; a repeated operation leaves the largest index.
    while (all.size() % kLanes != 0) all.push_back(SymmetryMatrix::identity());
    const std::int64_t largest[3] = {box.hmax, box.kmax, box.lmax};
    groups_.resize(all.size() / kLanes);
    for (size_t m = 0; m < all.size(); ++m) {
      std::int64_t index_reach = 0, order_reach = 0;
      for (int j = 0; j < 3; ++j) {
        const std::int64_t h = all[m](0, j), k = all[m](1, j), l = all[m](2, j);
        const std::int64_t index = box.w2 * h + box.w3 * k + l, order = k_digit * l + h_digit * k + h;
        // Along a row a step may span the whole l range, twice the largest |l|.
        index_reach += std::abs(index) * largest[j] * 2;
        order_reach += std::abs(order) * largest[j] * 2;
        groups_[m / kLanes].index[j][m % kLanes] = static_cast<int>(index);
        groups_[m / kLanes].order[j][m % kLanes] = static_cast<int>(order);
      }
      if (std::max(index_reach, order_reach) >= std::numeric_limits<int>::max()) lanes_hold_sums_ = false;
    }
    sums_.resize(groups_.size());
  }

  std::int64_t operator()(const Indices& x) {
    if (!lanes_hold_sums_) return unique_index(x, matrices_, anomalous_, box_);
    if (on_row_ && x[0] == last_[0] && x[1] == last_[1]) {
      const int step = x[2] - last_[2];
      for (size_t g = 0; g < groups_.size(); ++g) {
        sums_[g].index += groups_[g].index[2] * step;
        sums_[g].order += groups_[g].order[2] * step;
      }
    } else {
      for (size_t g = 0; g < groups_.size(); ++g) {
        const Group& o = groups_[g];
        sums_[g].index = o.index[0] * x[0] + o.index[1] * x[1] + o.index[2] * x[2];
        sums_[g].order = o.order[0] * x[0] + o.order[1] * x[1] + o.order[2] * x[2];
      }
    }
    on_row_ = true;
    last_ = x;
    const int lowest = std::numeric_limits<int>::min();
    Int4 best{lowest, lowest, lowest, lowest};
    for (const Sums& s : sums_) {
      const Int4 v = anomalous_ ? s.index : (s.order < 0 ? -s.index : s.index);
      best = best > v ? best : v;
    }
    return std::max(std::max(best[0], best[1]), std::max(best[2], best[3])) + box_.offset;
  }

 private:
  using Int4 = int __attribute__((vector_size(16)));
  static constexpr size_t kLanes = 4;
  struct Group {
    Int4 index[3];  // L, component by component, for four operations
    Int4 order[3];  // K
  };
  struct Sums {
    Int4 index, order;  // L . x and K . x of the last reflection
  };

  const std::vector<SymmetryMatrix>& matrices_;
  bool anomalous_;
  IndexBox box_;
  bool lanes_hold_sums_ = true;
  std::vector<Group> groups_;
  std::vector<Sums> sums_;
  bool on_row_ = false;
  Indices last_{};
};

// The resolution a unique reflection is binned with: that of reflection r, to 0.001 angstrom.
float coded_d(const Matrix3& orientation, const SimulatedReflection& r) {
  const Vector3 q = along_row(row_part(orientation, r.hkl[0], r.hkl[1]), orientation, r.hkl[2]);
  const float d = std::min(1.0f / length(q), kLargestCodedD);
  return static_cast<float>(nint(kDCodePerAngstrom * d)) / kDCodePerAngstrom;
}

// The unique reflection of every simulated one: the table, in the order the reflections first
// meet their unique reflections, and the recordable observations of each in a full turn. The
// box entries of a stretch of the list are fetched before they are looked at.
void record_unique_reflections(const Matrix3& orientation, const std::vector<SymmetryMatrix>& matrices,
                               bool anomalous, SimulatedReflections& reflections, UniqueReflections& unique,
                               Tally& full_turn) {
  constexpr size_t kStretch = 64;
  UniqueIndexer unique_index_of(matrices, anomalous, unique.box);
  std::vector<int>& position_in_box = unique.position_in_box;
  std::array<int, kStretch> box_index{};
  const size_t n = reflections.list.size();
  for (size_t first = 0; first < n; first += kStretch) {
    const size_t last = std::min(n, first + kStretch);
    for (size_t i = first; i < last; ++i) {
      const int v = static_cast<int>(unique_index_of(reflections.list[i].hkl));
      box_index[i - first] = v;
      __builtin_prefetch(&position_in_box[static_cast<size_t>(v)], 1);
    }
    for (size_t i = first; i < last; ++i) {
      SimulatedReflection& r = reflections.list[i];
      const int v = box_index[i - first];
      int& at = position_in_box[static_cast<size_t>(v)];
      if (at == 0) {
        unique.box_index.push_back(v);
        unique.d.push_back(coded_d(orientation, r));
        full_turn.count.push_back(0);
        at = unique.size();
      }
      r.unique = at - 1;
      full_turn.count[static_cast<size_t>(r.unique)] +=
          (r.psi1_deg >= 0.0f ? 1 : 0) + (r.psi2_deg >= 0.0f ? 1 : 0);
    }
  }
  unique.recordable.resize(full_turn.count.size());
  for (size_t u = 0; u < full_turn.count.size(); ++u) unique.recordable[u] = full_turn.count[u] > 0 ? 1 : 0;
}

}  // namespace

IndexBox make_index_box(int hmax, int kmax, int lmax) {
  IndexBox b;
  b.hmax = hmax;
  b.kmax = kmax;
  b.lmax = lmax;
  b.w3 = 2 * static_cast<std::int64_t>(lmax) + 1;
  b.w2 = (2 * static_cast<std::int64_t>(kmax) + 1) * b.w3;
  b.offset = lmax + (hmax + 1) * b.w2 + (kmax + 1) * b.w3 + 1;
  b.size = b.w3 + b.w2 + (2 * static_cast<std::int64_t>(hmax) + 1) * b.w2;
  return b;
}

bool lattice_absent(char lattice, int h, int k, int l) {
  return !common::reflection_allowed(common::meridant_centring(lattice), h, k, l);
}

std::int64_t unique_index(Indices x, const std::vector<SymmetryMatrix>& matrices, bool anomalous,
                          const IndexBox& box) {
  if (!anomalous) x = friedel_canonical(x);
  std::int64_t v = box.index(x);
  for (const auto& s : matrices) {
    Indices e = multiply(s, x);
    if (!anomalous) e = friedel_canonical(e);
    v = std::max(v, box.index(e));
  }
  return v;
}

Simulation simulate_reflections(const XFileData& xfile, const KeywordSettings& settings,
                                const DetectorModel& detector, std::ostream& out, Simulation recycled) {
  out << "\nStart of the simulation of the reflections.\n";
  const auto matrices = symmetry_matrices(settings.symmetry_index, settings.anomalous);
  // Emptied, not freed: fresh memory costs a page fault for every page the simulation touches.
  Simulation sim = std::move(recycled);
  sim.reflections.list.clear();
  sim.unique.box_index.clear();
  sim.unique.d.clear();
  sim.unique.recordable.clear();
  sim.unique.position_in_box.clear();
  sim.full_turn.count.clear();
  sim.image.list.clear();
  sim.image.dropped = 0;
  sim.unique.box = generate_reflections(xfile, settings, matrices, detector, sim.reflections, sim.image, out);

  out << "Start of checking if the reflections can be detected.\n";
  sim.unique.position_in_box.assign(static_cast<size_t>(sim.unique.box.size) + 1, 0);
  record_unique_reflections(xfile.orientation, matrices, settings.anomalous, sim.reflections, sim.unique,
                            sim.full_turn);
  const ImagePredictions& image = sim.image;
  if (image.dropped > 0)
    out << common::line("WARNING: ", I{static_cast<long long>(image.list.size()) + image.dropped, 10},
                        " reflections are recorded on the image of the x-file; only the first ",
                        I{kMaxImagePredictions, 6}, " are kept for the new x-file.")
        << '\n';
  out << "Done.\n";
  return sim;
}

}  // namespace meridant
