// Completeness versus rotation: the lattice walk against a brute-force box, the unique-reflection
// store against the symmetry, the degree lists against the Ewald crossings, and the start-angle scan.
#include "corvan/coverage/completeness.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "corvan/plan/rotation_range.hpp"
#include "tests/fixtures/test_crystal.hpp"

namespace {

using namespace corvan;
using namespace corvan::testing;

using Hkl = std::tuple<int, int, int>;

// Every lattice point of a box with s2_min < |v|^2 <= s2_max.
std::set<Hkl> brute_force_shell(const Matrix3& m, float s2_min, float s2_max, int box) {
  // Tries every index from -box to box on each axis, 81^3 points for a box of 40, and keeps those
  // strictly above s2_min and at or below s2_max; the set orders the points and drops nothing, so
  // it is the reference the walk must match.
  std::set<Hkl> points;
  for (int h = -box; h <= box; ++h)
    for (int k = -box; k <= box; ++k)
      for (int l = -box; l <= box; ++l) {
        const Vector3 v = lattice_vector(m, h, k, l);
        const float s2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (s2 > s2_min && s2 <= s2_max) points.insert({h, k, l});
      }
  return points;
}

// Collects what walk_lattice hands to its callback; insert(...).second is false when a point comes
// again, so the walk is checked for visiting each point only once as well as for finding the same
// set.
std::set<Hkl> walked_shell(const Matrix3& m, float s2_min, float s2_max) {
  std::set<Hkl> points;
  walk_lattice(m, s2_min, s2_max, [&](int h, int k, int l, const Vector3&) {
    EXPECT_TRUE(points.insert({h, k, l}).second) << "entered twice";
  });
  return points;
}

TEST(LatticeWalk, EntersExactlyThePointsOfTheShellThatABoxHolds) {
  struct Case {
    const char* name;
    Cell cell;
    float d_min, lambda;
  } cases[] = {
      {"P1", {12.0f, 14.0f, 17.0f, 70.0f, 100.0f, 115.0f}, 1.5f, 1.0f},
      {"C2", {30.0f, 11.0f, 16.0f, 90.0f, 118.0f, 90.0f}, 1.6f, 1.0f},
      {"P1", {9.0f, 21.0f, 13.0f, 62.0f, 118.0f, 125.0f}, 1.2f, 0.7f},
      // Oblique cells whose rows start far outside the shell they cross further on.
      {"P1", {8.0f, 10.0f, 11.0f, 75.0f, 110.0f, 100.0f}, 0.78f, 1.5f},
      {"P1", {13.08f, 4.32f, 11.25f, 67.1f, 124.06f, 64.37f}, 0.718f, 1.0f},
      {"P1", {7.70f, 10.17f, 11.48f, 123.26f, 66.59f, 60.23f}, 0.81f, 1.0f},
  };
  for (const auto& c : cases) {
    const TestData t = crystal(c.name, c.cell);
    const RunParameters p = beamline(c.d_min, c.lambda);
    // The check holds only if the box of 40 holds the whole shell; a point outside it would show
    // up as an extra walked point and fail the comparison.
    const std::set<Hkl> expected = brute_force_shell(t.orientation, p.s2_min, p.s2_max, 40);
    // Guards against a case whose shell is nearly empty, which would compare two trivially equal
    // sets.
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_EQ(walked_shell(t.orientation, p.s2_min, p.s2_max), expected) << c.name << " " << c.cell.a;
  }
}

// Bins split s^3 evenly: dv = (0.125 - 0.001) / 2000 = 6.2e-5, so s_min^3 + 1.5 dv sits in the
// middle of bin 1, s_max itself lands on the last bin 1999, and values below s_min or above s_max
// are clamped to 0 and 1999.
TEST(VolumeBins, EqualStepsOfTheCubeWithTheEdgesClampedIntoRange) {
  const double s_min = 0.1, s_max = 0.5;
  const double dv = (s_max * s_max * s_max - s_min * s_min * s_min) / 2000.0;
  EXPECT_EQ(volume_bin(s_min, s_min, s_max), 0);
  EXPECT_EQ(volume_bin(0.05, s_min, s_max), 0);
  EXPECT_EQ(volume_bin(std::cbrt(s_min * s_min * s_min + 1.5 * dv), s_min, s_max), 1);
  EXPECT_EQ(volume_bin(s_max, s_min, s_max), 1999);
  EXPECT_EQ(volume_bin(s_max * 1.001, s_min, s_max), 1999);
}

TEST(CoverageLatticeFactor, RhombohedralAxesArePrimitive) {
  EXPECT_EQ(coverage_lattice_factor('P'), 1.0f);
  EXPECT_EQ(coverage_lattice_factor('R'), 1.0f);
  EXPECT_EQ(coverage_lattice_factor('H'), 3.0f);
  EXPECT_EQ(coverage_lattice_factor('C'), 2.0f);
  EXPECT_EQ(coverage_lattice_factor('I'), 2.0f);
  EXPECT_EQ(coverage_lattice_factor('F'), 4.0f);
}

// What the coverage stage should find, worked out point by point with the symmetry alone.
struct BruteForceCoverage {
  std::map<Hkl, int> crossings;  // per unique reflection: Ewald crossings in one turn
  // Asymmetric-unit representatives of every present reflection in the shell, with Bijvoet mates
  // as separate keys when anomalous.
  std::set<Hkl> unique;
};

// Maps each lattice point of the shell that the symmetry does not mark absent to its
// asymmetric-unit representative; under anomalous data an acentric point whose isym is even takes
// the negated representative, so Bijvoet mates stay apart. A reachable point crosses the sphere
// twice per turn and adds 2.
BruteForceCoverage brute_force_coverage(const TestData& t, const RunParameters& p, bool anomalous) {
  const SpaceGroupSymmetry g(t.space_group.view());
  BruteForceCoverage out;
  for (const auto& [h, k, l] : brute_force_shell(t.orientation, p.s2_min, p.s2_max, 40)) {
    if (g.is_absent(h, k, l)) continue;
    const AsuReflection a = g.asu_representative(h, k, l);
    Hkl u{a.h, a.k, a.l};
    if (anomalous && !g.is_centric(a.h, a.k, a.l) && a.isym % 2 == 0) u = {-a.h, -a.k, -a.l};
    out.unique.insert(u);
    const bool reachable = rotation_angles(lattice_vector(t.orientation, h, k, l), p.wavelength).reachable;
    // The += 0 still creates the entry for an unreachable point, so every unique reflection has a
    // count and the .at() lookup in the stage test never throws.
    out.crossings[u] += reachable ? 2 : 0;
  }
  return out;
}

// Slots of bin b occupy [b * kSlotsPerBin, b * kSlotsPerBin + bin_count[b]); only the filled ones
// are read.
std::set<Hkl> stored_reflections(const CoverageTables& tables) {
  std::set<Hkl> s;
  for (int bin = 0; bin < kVolumeBins; ++bin)
    for (int w = bin * kSlotsPerBin; w < bin * kSlotsPerBin + tables.bin_count[bin]; ++w)
      s.insert({tables.slot_hkl[w][0], tables.slot_hkl[w][1], tables.slot_hkl[w][2]});
  return s;
}

// One tables object serves every run in a test, so checks read whatever the last run left in it.
struct StageFixture : ::testing::Test {
  RunOptions options;
  FileNames files;
  std::unique_ptr<CoverageTables> tables = std::make_unique<CoverageTables>();

  // The coverage stage into the plan's coverage part; returns the lattice thinning factor.
  float run(const TestData& t, const RunParameters& p, PlanResult& plan, float target = 0.9f,
            char plot = 'n') {
    plan.coverage = coverage_vs_rotation(t, SpaceGroupSymmetry(t.space_group.view()), p, options, plan.grid,
                                         files, plot, target, *tables);
    return tables->coverage_scale;
  }
};

TEST_F(StageFixture, StoresEveryUniqueReflectionOnceAndCountsEveryCrossingOfAFullTurn) {
  struct Case {
    const char* name;
    Cell cell;
    float d_min;
  } cases[] = {
      {"P1", {12.0f, 14.0f, 17.0f, 70.0f, 100.0f, 115.0f}, 1.8f},
      {"C2", {30.0f, 11.0f, 16.0f, 90.0f, 118.0f, 90.0f}, 1.6f},
      {"P212121", {21.0f, 25.0f, 29.0f, 90.0f, 90.0f, 90.0f}, 2.0f},
      {"P432", {33.0f, 33.0f, 33.0f, 90.0f, 90.0f, 90.0f}, 2.2f},
  };
  for (const auto& c : cases) {
    const TestData t = crystal(c.name, c.cell);
    const RunParameters p = beamline(c.d_min);
    auto plan = plan_for(p);
    // A scale of 1 means these small lattices are not thinned, so the stored set can match the
    // brute force exactly.
    EXPECT_EQ(run(t, p, *plan), 1.0f);
    const BruteForceCoverage expected = brute_force_coverage(t, p, false);
    EXPECT_EQ(stored_reflections(*tables), expected.unique) << c.name;

    ObservationCounters counters;
    count_coverage(*tables, 0.0f, 360.0f, counters);
    int most = 0;
    for (int bin = 0; bin < kVolumeBins; ++bin)
      for (int w = bin * kSlotsPerBin; w < bin * kSlotsPerBin + tables->bin_count[bin]; ++w) {
        const Hkl hkl{tables->slot_hkl[w][0], tables->slot_hkl[w][1], tables->slot_hkl[w][2]};
        const int crossings = expected.crossings.at(hkl);
        // After a full turn each counter stands one above the brute-force crossings of its
        // reflection.
        ASSERT_EQ(counters.counter[w] - 1, crossings) << c.name;
        // A reflection crossed at least once is recorded; one never crossed is blind.
        EXPECT_EQ(tables->slot_state[w], crossings > 0 ? kSlotRecorded : kSlotBlind);
        most = std::max(most, crossings);
      }
    // m-3m without anomalous data: 24 operators and Friedel's law give 48 equivalents of a
    // general reflection, 96 lattice points with their mates, each crossing twice.
    if (std::string(c.name) == "P432") {
      // 24 operators times 2 for Friedel mates times 2 crossings gives 96 for a general
      // reflection.
      EXPECT_EQ(most, 2 * 2 * 24);
    }
  }
}

TEST_F(StageFixture, FullTurnRecordsEveryAchievableReflection) {
  // In P1 a reflection near the spindle has only its Friedel mate, near the spindle too.
  const TestData t = crystal("P1", {40.0f, 25.0f, 33.0f, 90.0f, 101.0f, 90.0f});
  const RunParameters p = beamline(2.0f);
  auto plan = plan_for(p);
  run(t, p, *plan);
  const CoverageTotals totals = coverage_totals(*tables);
  // Makes sure the case holds blind reflections, so achievable and total differ and the fraction
  // is really tested.
  ASSERT_GT(totals.blind, 0);
  EXPECT_NEAR(plan->coverage.achievable_fraction, static_cast<float>(totals.achievable) / totals.total,
              1e-6f);
  ObservationCounters counters;
  const CoverageCount full = count_coverage(*tables, 0.0f, 360.0f, counters);
  EXPECT_NEAR(full.completeness, 100.0f * totals.achievable / totals.total, 1e-3f);
}

TEST_F(StageFixture, ChosenRangeReachesTheTargetAndATargetAboveOneIsCapped) {
  const TestData t = crystal("P212121", {50.0f, 60.0f, 70.0f, 90.0f, 90.0f, 90.0f});
  const RunParameters p = beamline(2.5f);
  auto plan = plan_for(p);
  run(t, p, *plan, 0.9f);
  const CoverageTotals totals = coverage_totals(*tables);
  ObservationCounters counters;
  // The chosen range must be more than one degree and stay within 271.
  const float range = plan->coverage.phi_end - plan->coverage.phi_start;
  EXPECT_GT(range, 1.0f);
  EXPECT_LE(range, 271.0f);
  // The counted lists end one degree before phi_end.
  const CoverageCount got =
      count_coverage(*tables, plan->coverage.phi_start, plan->coverage.phi_end - 1.0f, counters);
  EXPECT_GE(got.completeness, 90.0f * totals.achievable / totals.total - 1e-3f);

  // Targets of 1.0 and 1.7 must choose the same range: a target above one is treated as one,
  // reaching every achievable reflection.
  run(t, p, *plan, 1.0f);
  const float all_start = plan->coverage.phi_start, all_end = plan->coverage.phi_end;
  run(t, p, *plan, 1.7f);
  EXPECT_EQ(plan->coverage.phi_start, all_start);
  EXPECT_EQ(plan->coverage.phi_end, all_end);
  const CoverageCount capped =
      count_coverage(*tables, plan->coverage.phi_start, plan->coverage.phi_end - 1.0f, counters);
  EXPECT_NEAR(capped.completeness, 100.0f * totals.achievable / totals.total, 1e-3f);
}

TEST_F(StageFixture, AnomalousDataKeepBijvoetMatesApartAndCentricReflectionsTogether) {
  // P2 with b unique: the h0l zone is centric.
  const TestData t = crystal("P2", {31.0f, 23.0f, 27.0f, 90.0f, 107.0f, 90.0f});
  const RunParameters p = beamline(2.2f);
  auto plan = plan_for(p);
  run(t, p, *plan);
  // The first run keeps the default Friedel handling, merging mates; the expected anomalous set
  // adds -h,-k,-l for each acentric reflection and keeps centric ones once.
  const std::set<Hkl> merged = stored_reflections(*tables);
  const SpaceGroupSymmetry g("P2");
  std::set<Hkl> expected;
  int centric = 0;
  for (const auto& [h, k, l] : merged) {
    expected.insert({h, k, l});
    if (g.is_centric(h, k, l)) {
      ++centric;
    } else {
      expected.insert({-h, -k, -l});
    }
  }
  // Without centric reflections the test could not tell merging from keeping them together.
  ASSERT_GT(centric, 0);
  options.friedel_mates = corvan::FriedelMates::apart;
  run(t, p, *plan);
  EXPECT_EQ(stored_reflections(*tables), expected);
  EXPECT_EQ(brute_force_coverage(t, p, true).unique, expected);
  // Each stored slot's centric flag must agree with the symmetry.
  for (int bin = 0; bin < kVolumeBins; ++bin)
    for (int w = bin * kSlotsPerBin; w < bin * kSlotsPerBin + tables->bin_count[bin]; ++w) {
      const auto& hkl = tables->slot_hkl[w];
      EXPECT_EQ(tables->slot_centric[w] != 0, g.is_centric(hkl[0], hkl[1], hkl[2]));
    }
}

TEST_F(StageFixture, LargeLatticesAreThinnedToAboutTenThousandReflections) {
  const TestData t = crystal("P1", {150.0f, 160.0f, 170.0f, 90.0f, 90.0f, 90.0f});
  const RunParameters p = beamline(2.0f);
  auto plan = plan_for(p);
  // Half a sphere of radius 1/2 over the reciprocal cell volume: N = (0.125 * 2 pi / 3) * 150 * 160 * 170.
  const double expected = std::trunc(0.125 * 2.0943952 * 150.0 * 160.0 * 170.0);
  const float scale = run(t, p, *plan);
  EXPECT_NEAR(scale, std::cbrt(expected / 10000.0), 1e-3);
  EXPECT_EQ(tables->coverage_scale, scale);
  const CoverageTotals totals = coverage_totals(*tables);
  EXPECT_GT(totals.total, 8000);
  EXPECT_LT(totals.total, 12000);
}

// Hand-made tables: bin 1 holds `slots` reflections, all recorded.
std::unique_ptr<CoverageTables> hand_tables(int slots) {
  // Every slot is marked recorded, so each counts toward the total; degree lists stay empty until
  // list_in_degree fills them.
  auto t = std::make_unique<CoverageTables>();
  t->bin_count[0] = slots;
  for (int w = 0; w < slots; ++w) t->slot_state[w] = kSlotRecorded;
  return t;
}

// Degrees count from 1, so degree d goes into degree_list[d - 1].
void list_in_degree(CoverageTables& t, int degree, int slot) { t.degree_list[degree - 1].push_back(slot); }

TEST(ShortestRotation, TiesGoToTheLowerStart) {
  auto t = hand_tables(3);
  // Slots 0 to 2 appear at degrees 5, 6, 7 and again at 11, 12, 13.
  for (int first : {5, 11})
    for (int s = 0; s < 3; ++s) list_in_degree(*t, first + s, s);
  auto scan = std::make_unique<StartAngleScan>();
  const RotationRange r = shortest_rotation(*t, 3.0f, *scan);
  // Starting at degree 5 (index 4) covers all three within 3 degrees, as does degree 11; starting
  // at degree 7 needs 7, 11 and 12, a range of 6. The tie goes to index 4, giving phi 4 to 8.
  EXPECT_EQ(scan->min_range[4], 3);
  EXPECT_EQ(scan->min_range[10], 3);
  EXPECT_EQ(scan->min_range[6], 6);
  EXPECT_EQ(r.phi_start, 4.0f);
  EXPECT_EQ(r.phi_end, 8.0f);
}

TEST(ShortestRotation, EndLiesOneDegreeBeyondTheCountedLists) {
  auto t = hand_tables(2);
  list_in_degree(*t, 1, 0);
  list_in_degree(*t, 90, 1);
  auto scan = std::make_unique<StartAngleScan>();
  const RotationRange r = shortest_rotation(*t, 2.0f, *scan);
  // From degree 1 the count is 1 through range 89 and reaches 2 at range 90, where the scan stops,
  // so range 90 and phi_end 0 + 90 + 1 = 91.
  EXPECT_EQ(scan->min_range[0], 90);
  EXPECT_EQ(scan->covered[0][0], 1);
  EXPECT_EQ(scan->covered[0][88], 1);
  EXPECT_EQ(scan->covered[0][89], 2);
  EXPECT_EQ(scan->covered[0][90], 0);  // the scan stops at the target
  // kMaxScanRange + 1 marks a start that never reaches the target inside the scan.
  EXPECT_EQ(scan->min_range[2], kMaxScanRange + 1);
  EXPECT_EQ(r.phi_start, 0.0f);
  EXPECT_EQ(r.phi_end, 91.0f);
}

TEST(ShortestRotation, ATargetOutOfReachWithin270DegreesGetsATruthfulLongerRange) {
  auto t = hand_tables(4);
  // Slots at degrees 1, 91, 181 and 271 need a range of 271 from degree 1, so phi runs 0 to 272.
  for (int s = 0; s < 4; ++s) list_in_degree(*t, 1 + 90 * s, s);
  auto scan = std::make_unique<StartAngleScan>();
  const RotationRange r = shortest_rotation(*t, 4.0f, *scan);
  EXPECT_EQ(r.phi_start, 0.0f);
  EXPECT_EQ(r.phi_end, 272.0f);
  ObservationCounters counters;
  EXPECT_FLOAT_EQ(count_coverage(*t, r.phi_start, r.phi_end, counters).completeness, 100.0f);
}

TEST(CompletenessPlot, LevelsAndCurvesFollowThePlotmtvLayout) {
  auto covered = std::make_unique<CoveredTable>();
  // Start degree 1 records 15 % at once and 1 % more per degree; start 3 records nothing.
  for (int r = 1; r <= kMaxScanRange; ++r) (*covered)[0][r - 1] = std::min(1000, 150 + 10 * (r - 1));
  const std::vector<std::string> lines = complit_plot_lines(*covered, 1000, 0.87654f);
  EXPECT_EQ(lines[0], "$ DATA=CURVE2D");
  EXPECT_EQ(lines[1], "% toplabel  ='Minimal oscillation ranges for different completenesses'");
  EXPECT_EQ(lines[2],
            "% subtitle  ='Complit. is calculated from achievable n.of unique reflections ( 87.65%)'");
  EXPECT_EQ(lines[7], "# Curve 4");
  EXPECT_EQ(lines[8], "% linelabel  = 'compl > 99%'");
  EXPECT_EQ(lines[12], "  0   85");  // 150 + 10 (r - 1) >= 990
  EXPECT_EQ(lines[13], "  2    0");
  // Each curve has 180 points, one per even start from 0 to 358, after five header lines, so a
  // curve spans 185 lines.
  EXPECT_EQ(lines[12 + 179], "358    0");
  // Levels 95 % down to 20 % are drawn; 10 % is reached at once (range 1) and is not.
  const std::size_t curve10 = 12 + 180;
  EXPECT_EQ(lines[curve10], "# Curve 10");
  EXPECT_EQ(lines[curve10 + 1], "% linetype   =  5");
  EXPECT_EQ(lines[curve10 + 2], "% linewidth  =  2");
  EXPECT_EQ(lines[curve10 + 3], "% linecolor  = 10");
  EXPECT_EQ(lines[curve10 + 4], "% linelabel  = 'compl -95.%'");
  EXPECT_EQ(lines[curve10 + 5], "  0   81");
  // Eight more curves of 185 lines follow curve 10 before curve 2, the last one drawn.
  const std::size_t curve2 = curve10 + 8 * 185;
  EXPECT_EQ(lines[curve2], "# Curve  2");
  EXPECT_EQ(lines[curve2 + 1], "% linetype   =  4");
  EXPECT_EQ(lines[curve2 + 2], "% linewidth  =  1");
  EXPECT_EQ(lines[curve2 + 4], "% linelabel  = 'compl -20.%'");
  EXPECT_EQ(lines[curve2 + 5], "  0    6");
  EXPECT_EQ(lines.size(), curve2 + 185);
}

TEST_F(StageFixture, WritesTheCompletenessPlotWhenAsked) {
  const auto dir = std::filesystem::temp_directory_path() / ("corvan_complit_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  files.complit_plot.assign((dir / "complit.mtv").string());
  const TestData t = crystal("P212121", {50.0f, 60.0f, 70.0f, 90.0f, 90.0f, 90.0f});
  const RunParameters p = beamline(3.0f);
  auto plan = plan_for(p);
  run(t, p, *plan, 0.95f, 'n');
  // With plot 'n' no file is written; 'y' writes to the complit_plot path.
  EXPECT_FALSE(std::filesystem::exists(dir / "complit.mtv"));
  run(t, p, *plan, 0.95f, 'y');
  std::ifstream in(dir / "complit.mtv");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "$ DATA=CURVE2D");
  std::filesystem::remove_all(dir);
}

}  // namespace
