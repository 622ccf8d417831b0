// Reflection simulation: Ewald crossings, detection and the unique reflection of each.
#include "meridant/simulation/reflection_simulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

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

// First half: the accepted reflections, and the index box that holds all their equivalents.
IndexBox generate_reflections(const XFileData& xfile, const KeywordSettings& settings,
                              const std::vector<SymmetryMatrix>& matrices, SimulatedReflections& reflections,
                              std::ostream& out) {
  const float dmin = settings.resolution_high, dmax = settings.resolution_low;
  const LoopBounds b = loop_bounds(xfile.cell, dmin);
  EquivalentRows equivalents(matrices);
  reflections.list.clear();
  reflections.list.reserve(expected_reflections(xfile.orientation, dmin, dmax, settings.lattice));
  const LRange all_l{-b.l, b.l};
  const Matrix3& m = xfile.orientation;
  for (int h = -b.h; h <= b.h; ++h)
    for (int k = -b.k; k <= b.k; ++k) {
      const LRange ls = l_range_inside(m, h, k, dmin, all_l);
      // M (h, k, l) sums each row left to right, so the h and k terms are the same partial sum
      // along the whole row.
      const Vector3 hk_part{m(0, 0) * static_cast<float>(h) + m(0, 1) * static_cast<float>(k),
                            m(1, 0) * static_cast<float>(h) + m(1, 1) * static_cast<float>(k),
                            m(2, 0) * static_cast<float>(h) + m(2, 1) * static_cast<float>(k)};
      LRange accepted{};
      for (int l = ls.first; l <= ls.last; ++l) {
        // The origin is the direct beam, not a reflection.
        if ((h == 0 && k == 0 && l == 0) || lattice_absent(settings.lattice, h, k, l)) continue;
        const float lf = static_cast<float>(l);
        const Vector3 q_vector{hk_part[0] + m(0, 2) * lf, hk_part[1] + m(1, 2) * lf, hk_part[2] + m(2, 2) * lf};
        const float q = length(q_vector);
        const float d = 1.0f / q;
        if (d > dmax || d < dmin) continue;
        if (static_cast<int>(reflections.list.size()) >= kMaxSimulatedReflections) too_many_reflections();
        // Filled where it lies in the list: a copy built aside and moved in costs more than
        // the rest of the generation step.
        SimulatedReflection& r = reflections.list.emplace_back();
        r.hkl = {h, k, l};
        r.q = q_vector;
        if (accepted.last < accepted.first) accepted.first = l;
        accepted.last = l;
      }
      // |row . (h, k, l)| is convex in l: its largest value along the row is at an end.
      if (accepted.first <= accepted.last) {
        equivalents.cover({h, k, accepted.first});
        equivalents.cover({h, k, accepted.last});
      }
    }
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

// The two spindle angles where q meets the Ewald sphere, or kNeverOnSphere for both.
std::array<float, 2> sphere_crossings(const Vector3& q, float wavelength) {
  const float q2 = dot(q, q);
  const float s = wavelength * std::sqrt(q2) / 2.0f;  // sin theta
  // On the sphere the component along the beam equals L.
  const float l_beam = -wavelength * q2 / 2.0f;
  // Squared length across the spindle: what turning the spindle can bring onto the sphere.
  const float h_across = q[0] * q[0] + q[2] * q[2];
  if (s > 1.0f || h_across < l_beam * l_beam) return {kNeverOnSphere, kNeverOnSphere};
  const float rho = std::sqrt(h_across - l_beam * l_beam);
  const float azimuth = deg(std::atan2(q[0], q[2]));
  const float half_turn = deg(std::atan2(rho, l_beam));
  return {fold_angle(half_turn - azimuth), fold_angle(-half_turn - azimuth)};
}

// unique_index for reflections whose equivalents all lie in the box, with the work per
// equivalent made linear. The box index of S x is L . x + offset, where L combines the rows of S
// with the box's strides; the Friedel mate -S x has -L . x + offset. Which of the two is the
// canonical member (positive l, then k, then h) is the sign of K . x, the same rows combined
// with strides that order l before k before h; inside the box no two of those digits overlap,
// so the sign is exact. Integer arithmetic throughout: the same index as unique_index.
class UniqueIndexer {
 public:
  UniqueIndexer(const std::vector<SymmetryMatrix>& matrices, bool anomalous, const IndexBox& box)
      : anomalous_(anomalous), offset_(box.offset) {
    const std::int64_t h_digit = 2 * static_cast<std::int64_t>(box.hmax) + 1;
    const std::int64_t k_digit = (2 * static_cast<std::int64_t>(box.kmax) + 1) * h_digit;
    add(SymmetryMatrix::identity(), box, h_digit, k_digit);
    for (const auto& s : matrices) add(s, box, h_digit, k_digit);
  }

  std::int64_t operator()(const Indices& x) const {
    std::int64_t best = std::numeric_limits<std::int64_t>::min();
    for (const Equivalent& e : equivalents_) {
      std::int64_t v = e.index[0] * x[0] + e.index[1] * x[1] + e.index[2] * x[2];
      if (!anomalous_ && e.order[0] * x[0] + e.order[1] * x[1] + e.order[2] * x[2] < 0) v = -v;
      best = std::max(best, v);
    }
    return best + offset_;
  }

 private:
  struct Equivalent {
    std::array<std::int64_t, 3> index;  // L
    std::array<std::int64_t, 3> order;  // K
  };

  void add(const SymmetryMatrix& s, const IndexBox& box, std::int64_t h_digit, std::int64_t k_digit) {
    Equivalent e{};
    for (int j = 0; j < 3; ++j) {
      const std::int64_t h = s(0, j), k = s(1, j), l = s(2, j);
      e.index[static_cast<size_t>(j)] = box.w2 * h + box.w3 * k + l;
      e.order[static_cast<size_t>(j)] = k_digit * l + h_digit * k + h;
    }
    equivalents_.push_back(e);
  }

  bool anomalous_;
  std::int64_t offset_;
  std::vector<Equivalent> equivalents_;
};

// Second half: angles, detection, unique index and counts of every accepted reflection.
void detect_reflections(const XFileData& xfile, const KeywordSettings& settings,
                        const DetectorModel& detector, const std::vector<SymmetryMatrix>& matrices,
                        SimulatedReflections& reflections, UniqueReflectionTable& unique,
                        ImagePredictions& image) {
  const float psi_min = std::min(xfile.oscillation_start_deg, xfile.oscillation_end_deg);
  const float psi_max = std::max(xfile.oscillation_start_deg, xfile.oscillation_end_deg);
  const UniqueIndexer unique_index_of(matrices, settings.anomalous, unique.box);
  for (SimulatedReflection& r : reflections.list) {
    const Vector3& q = r.q;  // as the generation computed it from the same matrix
    auto angles = sphere_crossings(q, xfile.wavelength);
    if (angles[0] != kNeverOnSphere) {
      for (float& psi : angles) {
        const Vector3 p = ray_to_detector(detector, q, psi);
        if (psi >= 0.0f) detector_hit(detector, p, psi);
        if (psi >= 0.0f && psi >= psi_min && psi <= psi_max) {
          if (static_cast<int>(image.list.size()) < kMaxImagePredictions)
            image.list.push_back({r.hkl, p});
          else
            ++image.dropped;
        }
      }
    }
    r.psi1_deg = angles[0];
    r.psi2_deg = angles[1];
    const std::int64_t v = unique_index_of(r.hkl);
    r.unique_index = static_cast<int>(v);

    int& e = unique.entries[static_cast<size_t>(v)];
    const int recorded = (angles[0] >= 0.0f ? 1 : 0) + (angles[1] >= 0.0f ? 1 : 0);
    if (e == 0) {
      const float d = std::min(1.0f / length(q), kLargestCodedD);
      e = -kCountModulus * nint(kDCodePerAngstrom * d);  // new, nothing recorded yet
    }
    if (e < 0 && recorded > 0)
      e = -e + recorded;
    else if (e > 0)
      e += recorded;
  }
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

float fold_angle(float angle_deg) {
  // The crossing angles of the simulation lie within one turn either side of zero, where the
  // whole turns to take off are known without dividing: none in [0, 360) (a quotient rounded
  // from below 1 stays below 1), one in [-360, -1e-30] (there the quotient is in [-1, 0) and
  // does not underflow to -0). Both give the general formula's result bit for bit; adding +0
  // turns -0 into +0 as taking off the (negative) zero turns does.
  if (angle_deg >= 0.0f && angle_deg < 360.0f) return angle_deg + 0.0f;
  if (angle_deg >= -360.0f && angle_deg <= -1.0e-30f) {
    const float folded = angle_deg + 360.0f;
    return folded >= 360.0f ? folded - 360.0f : folded;
  }
  float folded = angle_deg - 360.0f * std::floor(angle_deg / 360.0f);
  // A tiny negative angle can round up to exactly 360.
  if (folded >= 360.0f) folded -= 360.0f;
  return folded;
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

void simulate_reflections(const XFileData& xfile, const KeywordSettings& settings,
                          const DetectorModel& detector, SimulatedReflections& reflections,
                          UniqueReflectionTable& unique, ImagePredictions& image, std::ostream& out) {
  out << "\nStart of the simulation of the reflections.\n";
  const auto matrices = symmetry_matrices(settings.symmetry_index, settings.anomalous);
  unique.box = generate_reflections(xfile, settings, matrices, reflections, out);

  out << "Start of checking if the reflections can be detected.\n";
  unique.entries.assign(static_cast<size_t>(unique.box.size) + 1, 0);
  image = ImagePredictions{};
  detect_reflections(xfile, settings, detector, matrices, reflections, unique, image);
  if (image.dropped > 0)
    out << common::line("WARNING: ", I{static_cast<long long>(image.list.size()) + image.dropped, 10},
                        " reflections are recorded on the image of the x-file; only the first ",
                        I{kMaxImagePredictions, 6}, " are kept for the new x-file.")
        << '\n';
  out << "Done.\n";
}

}  // namespace meridant
