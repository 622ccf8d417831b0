// Reflection simulation against brute force and Ewald geometry; absences, Friedel mates, index box.
#include "meridant/simulation/reflection_simulation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "common/run_stop.hpp"
#include "tests/meridant/pass_fixture.hpp"

namespace {

using meridant::Indices;
using meridant_test::GeneratedXFile;
using meridant_test::PassChoice;
using meridant_test::simulate_pass;

// Each case gives a lattice letter, indices and whether lattice_absent must report the reflection
// as extinguished. For R, {1,0,0} gives -h+k+l = -1, which is not a multiple of 3, so it is
// absent. {-1,0,-1} gives 1+0-1 = 0, so it stays, and it also checks that negative indices are
// handled.
TEST(LatticeAbsent, CentringExtinguishesTheExpectedReflections) {
  struct Case {
    char lattice;
    Indices hkl;
    bool absent;
  } cases[] = {
      {'F', {1, 1, 0}, true},  {'F', {1, 1, 1}, false}, {'F', {2, 0, 0}, false},   {'F', {2, 1, 0}, true},
      {'I', {1, 1, 1}, true},  {'I', {1, 1, 0}, false}, {'C', {1, 0, 0}, true},    {'C', {1, 1, 5}, false},
      {'A', {0, 1, 0}, true},  {'A', {5, 1, 1}, false}, {'B', {1, 0, 0}, true},    {'B', {1, 7, 1}, false},
      {'R', {1, 0, 1}, false}, {'R', {1, 0, 0}, true},  {'R', {-1, 0, -1}, false}, {'R', {0, -1, 2}, true},
      {'P', {1, 2, 3}, false},
  };
  // The stream message names the failing lattice and indices, because one loop checks every case.
  for (const auto& c : cases)
    EXPECT_EQ(meridant::lattice_absent(c.lattice, c.hkl[0], c.hkl[1], c.hkl[2]), c.absent)
        << c.lattice << ' ' << c.hkl[0] << c.hkl[1] << c.hkl[2];
}

// fold_angle must return the angle modulo a full turn, in [0, 360). For example -10 gives 350,
// -720 gives 0 and -359.7 gives 0.3, within 1e-3.
TEST(FoldAngle, EveryAngleLandsInTheFirstTurn) {
  struct Case {
    float in, out;
  } cases[] = {{-10.0f, 350.0f}, {370.0f, 10.0f}, {719.7f, 359.7f}, {-359.7f, 0.3f},
               {360.0f, 0.0f},   {0.0f, 0.0f},    {-720.0f, 0.0f},  {359.99f, 359.99f}};
  for (const auto& c : cases) EXPECT_NEAR(meridant::fold_angle(c.in), c.out, 1e-3f) << c.in;
  // Adding 360 to -1e-7 in single precision rounds to exactly 360.0f, so this checks only that the
  // result still lies inside the half-open turn.
  const float tiny = meridant::fold_angle(-1e-7f);
  EXPECT_GE(tiny, 0.0f);
  EXPECT_LT(tiny, 360.0f);
}

// The shortcuts for angles within a turn either side of zero must give what taking whole turns
// off by floor(angle / 360) gives, to the last bit: the simulated angles decide which
// reflections a range records.
TEST(FoldAngle, ShortcutsAgreeBitForBitWithTakingOffWholeTurns) {
  // The edge cases are both ends of the turn, both signed zeros, a tiny negative that rounds when
  // a turn is added, and the largest float below 360.
  std::vector<float> angles{-360.0f, -1.0e-30f, -1.0e-6f, 0.0f, -0.0f, 359.99997f, 360.0f};
  // Just inside either end of the turn, and just below zero.
  for (const float end : {-360.0f, 360.0f}) angles.push_back(std::nextafter(end, 0.0f));
  angles.push_back(std::nextafter(0.0f, -1.0f));
  // The fixed seed gives the same 200000 angles on every run, so a failure can be repeated.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> turn(-360.0f, 360.0f);
  for (int i = 0; i < 200000; ++i) angles.push_back(turn(random));
  for (float a : angles) {
    const float expected = meridant::fold_angle_by_whole_turns(a), folded = meridant::fold_angle(a);
    // memcmp is used rather than ==, so -0.0 against 0.0, or any difference in the last bit, fails
    // the check.
    EXPECT_EQ(std::memcmp(&expected, &folded, sizeof folded), 0) << a;
  }
}

// The first nonzero index, in the order l, k, h, must be positive. In the last case l = 3 is
// already positive, so the negative h and k are kept.
TEST(FriedelCanonical, PicksTheMemberWithPositiveLThenKThenH) {
  EXPECT_EQ(meridant::friedel_canonical({1, 2, -3}), (Indices{-1, -2, 3}));
  EXPECT_EQ(meridant::friedel_canonical({1, -2, 0}), (Indices{-1, 2, 0}));
  EXPECT_EQ(meridant::friedel_canonical({-4, 0, 0}), (Indices{4, 0, 0}));
  EXPECT_EQ(meridant::friedel_canonical({-1, -2, 3}), (Indices{-1, -2, 3}));
}

// This is a brute-force reference for the reflections each centring allows, independent of
// lattice_absent. Any letter not listed allows every reflection. The tests against 0 hold for
// negative sums too, because C++ % leaves remainder 0 for any multiple whatever its sign.
std::function<bool(const Indices&)> centring_of(char lattice) {
  switch (lattice) {
    case 'C':
      return [](const Indices& x) { return (x[0] + x[1]) % 2 == 0; };
    case 'I':
      return [](const Indices& x) { return (x[0] + x[1] + x[2]) % 2 == 0; };
    case 'F':
      return [](const Indices& x) { return (x[0] - x[1]) % 2 == 0 && (x[1] - x[2]) % 2 == 0; };
    case 'A':
      return [](const Indices& x) { return (x[1] + x[2]) % 2 == 0; };
    case 'R':
      return [](const Indices& x) { return (-x[0] + x[1] + x[2]) % 3 == 0; };
    default:
      return [](const Indices&) { return true; };
  }
}

// Each case compares the simulated set with an exhaustive walk over every index triple in a box of
// ±20. The cases cover right-angled, monoclinic, hexagonal and triclinic cells.
TEST(SimulateReflections, AcceptsExactlyTheReflectionsInsideTheLimitsThatTheCentringAllows) {
  struct Case {
    int space_group;
    std::array<double, 6> cell;
  } cases[] = {{16, {20, 24, 28, 90, 90, 90}},    {21, {20, 24, 28, 90, 90, 90}},
               {23, {20, 24, 28, 90, 90, 90}},    {22, {30, 34, 38, 90, 90, 90}},
               {2005, {22, 26, 30, 90, 100, 90}}, {146, {30, 30, 40, 90, 90, 120}},
               {1, {20, 24, 28, 80, 95, 105}}};
  for (const auto& c : cases) {
    GeneratedXFile gen;
    gen.cell = c.cell;
    gen.resolution = {12.0, 3.5};
    const auto pass = simulate_pass(gen, {c.space_group});
    std::set<Indices> simulated;
    for (const auto& r : pass.reflections.list) simulated.insert(r.hkl);
    // The centring comes from the settings the pass chose for the group, not from the case table.
    const auto allowed = centring_of(pass.settings.lattice);
    // With cell edges up to 38 Å and d ≥ 3.5, a right-angled cell needs indices up to about 38 /
    // 3.5 ≈ 11, so 20 leaves room for the oblique cells.
    const int bound = 20;
    int compared = 0;
    for (int h = -bound; h <= bound; ++h)
      for (int k = -bound; k <= bound; ++k)
        for (int l = -bound; l <= bound; ++l) {
          const Indices x{h, k, l};
          if (x == Indices{0, 0, 0}) continue;
          // d comes from the fixture's double-precision q_of, not from the simulation's own
          // arithmetic.
          const double d = 1.0 / meridant_test::norm(meridant_test::q_of(pass.xfile, x));
          // Reflections on a limit may fall either way in single precision.
          if (std::fabs(d - 3.5) < 1e-4 || std::fabs(d - 12.0) < 1e-3) continue;
          // A reflection is expected exactly when it lies within both resolution limits and the
          // centring allows it.
          const bool expected = d >= 3.5 && d <= 12.0 && allowed(x);
          EXPECT_EQ(simulated.count(x) == 1, expected)
              << "group " << c.space_group << " " << h << ' ' << k << ' ' << l;
          compared += expected;
        }
    // This guards against an empty comparison passing.
    EXPECT_GT(compared, 100) << c.space_group;
    // The set's size equal to the number of expected reflections also catches accepted reflections
    // that the box walk never visited.
    EXPECT_EQ(static_cast<int>(simulated.size()), compared) << c.space_group;
  }
}

// For every reflection that crosses the sphere, both crossing angles are checked against the Ewald
// condition, with wavelength 1.5.
TEST(SimulateReflections, BothAnglesPutTheReflectionOnTheEwaldSphere) {
  GeneratedXFile gen;
  gen.cell = {30, 40, 50, 90, 90, 90};
  gen.wavelength = 1.5;
  gen.resolution = {20.0, 2.5};
  const auto pass = simulate_pass(gen, {16});
  int on_sphere = 0;
  for (const auto& r : pass.reflections.list) {
    // kNeverOnSphere marks a reflection whose path never meets the sphere, and it must appear in
    // both angles together.
    if (r.psi1_deg == meridant::kNeverOnSphere) {
      EXPECT_EQ(r.psi2_deg, meridant::kNeverOnSphere);
      continue;
    }
    const auto q = meridant_test::q_of(pass.xfile, r.hkl);
    const double q2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    for (float marked : {r.psi1_deg, r.psi2_deg}) {
      // Angles whose ray misses the detector carry -1000.
      const double psi = marked < 0.0f ? marked + 1000.0 : marked;
      ASSERT_GE(psi, 0.0);
      ASSERT_LT(psi, 360.0);
      const double t = meridant_test::rad(psi);
      // This is the third component of q after turning it by psi about the spindle, the same form
      // as the third row of spindle_rotation. A vector on a sphere of radius 1/λ through the
      // origin satisfies |q|² + 2(q·s)/λ = 0, so this component must equal -λ|q|²/2.
      const double along_beam = -std::sin(t) * q[0] + std::cos(t) * q[2];
      EXPECT_NEAR(along_beam, -1.5 * q2 / 2.0, 2e-5) << r.hkl[0] << r.hkl[1] << r.hkl[2];
      ++on_sphere;
    }
    // The two crossings differ: a reflection enters and leaves the sphere.
    EXPECT_NE(r.psi1_deg, r.psi2_deg);
  }
  // This counts crossing angles, not reflections, and shows the loop did check many of them.
  EXPECT_GT(on_sphere, 1000);
}

// On a flat, untilted detector centred on the beam, a spot lies D·tan 2θ from the centre. It is
// recorded exactly when that distance is below the radius the test assumes.
TEST(SimulateReflections, AnUntiltedCentredDetectorRecordsExactlyTheRaysInsideItsCircle) {
  GeneratedXFile gen;
  gen.cell = {40, 40, 40, 90, 90, 90};
  gen.distance = 150.0;
  gen.beam = {66.2, 66.2};  // MAR130 centre
  gen.resolution = {20.0, 1.6};
  const auto pass = simulate_pass(gen, {195, false, 0.0f, 0.0f, 11});
  const double radius = 66.0, distance = 150.0;
  int recorded = 0, missed = 0;
  for (const auto& r : pass.reflections.list) {
    if (r.psi1_deg == meridant::kNeverOnSphere) continue;
    const double d = 1.0 / meridant_test::norm(meridant_test::q_of(pass.xfile, r.hkl));
    // Bragg's law gives sin θ = λ / 2d, and the default wavelength is 1.
    const double two_theta = 2.0 * std::asin(1.0 / (2.0 * d));
    const double spot_radius = distance * std::tan(two_theta);
    // Spots within 0.05 of the edge are skipped, since rounding may put them on either side.
    if (std::fabs(spot_radius - radius) < 0.05) continue;
    const bool inside = spot_radius < radius;
    for (float psi : {r.psi1_deg, r.psi2_deg}) {
      // A recorded crossing keeps its angle of 0 or more, and a missed one carries the -1000
      // offset.
      EXPECT_EQ(psi >= 0.0f, inside) << d;
      (inside ? recorded : missed) += 1;
    }
  }
  // Both sides of the edge must be populated, or the comparison proves nothing.
  EXPECT_GT(recorded, 100);
  EXPECT_GT(missed, 100);
}

// With no missetting and spindle 0 0 1, the 00l reflections lie on the rotation axis. Turning
// never changes their place, so they never cross the sphere.
TEST(SimulateReflections, AReflectionOnTheSpindleAxisIsNeverRecorded) {
  GeneratedXFile gen;
  gen.cell = {30, 30, 40, 90, 90, 90};
  gen.missetting = {0.0, 0.0, 0.0};  // spindle 0 0 1: c* lies on the spindle
  const auto pass = simulate_pass(gen, {1});
  bool seen = false;
  for (const auto& r : pass.reflections.list) {
    if (r.hkl[0] != 0 || r.hkl[1] != 0) continue;
    seen = true;
    EXPECT_EQ(r.psi1_deg, meridant::kNeverOnSphere);
    EXPECT_EQ(r.psi2_deg, meridant::kNeverOnSphere);
    // The unique table must not mark such a reflection recordable, and the full-turn tally must
    // not count it.
    EXPECT_EQ(pass.unique.recordable[static_cast<size_t>(r.unique)], 0) << r.hkl[2];
    EXPECT_EQ(pass.full_turn.count[static_cast<size_t>(r.unique)], 0) << r.hkl[2];
  }
  EXPECT_TRUE(seen);
}

// Without the anomalous flag, x and -x share an entry whatever the list holds. With the flag, they
// share one only when a listed operation maps x onto -x.
TEST(UniqueIndex, FriedelMatesShareAnEntryUnlessTheAnomalousFlagKeepsThemApart) {
  const auto box = meridant::make_index_box(6, 6, 6);
  const auto p1 = meridant::symmetry_matrices(1, false);
  const auto pg1 = meridant::symmetry_matrices(1, true);
  const auto pg1bar = meridant::symmetry_matrices(2, true);
  const auto pg2 = meridant::symmetry_matrices(3, true);
  for (int h = -3; h <= 3; ++h)
    for (int k = -3; k <= 3; ++k)
      for (int l = -3; l <= 3; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        const Indices x{h, k, l}, minus{-h, -k, -l};
        EXPECT_EQ(meridant::unique_index(x, p1, false, box), meridant::unique_index(minus, p1, false, box));
        EXPECT_NE(meridant::unique_index(x, pg1, true, box), meridant::unique_index(minus, pg1, true, box));
        EXPECT_EQ(meridant::unique_index(x, pg1bar, true, box),
                  meridant::unique_index(minus, pg1bar, true, box));
        // The twofold along b maps (h, k, l) to (-h, k, -l): onto the mate only when k = 0.
        EXPECT_EQ(meridant::unique_index(x, pg2, true, box) == meridant::unique_index(minus, pg2, true, box),
                  k == 0);
      }
}

// The box index orders h slowest, then k, then l. The lowest corner maps to w2 + w3 + 1 rather
// than 1, and the highest corner maps to size.
TEST(UniqueIndex, TheBoxIndexIsLexicographicAndDecodesBack) {
  const auto box = meridant::make_index_box(3, 4, 5);
  EXPECT_EQ(box.index({-3, -4, -5}), box.w2 + box.w3 + 1);
  EXPECT_EQ(box.index({3, 4, 5}), box.size);
  // Raising h by one from the top corner of k and l must still give a larger index, which shows h
  // is the outer digit.
  EXPECT_LT(box.index({1, 4, 5}), box.index({2, -4, -5}));
  EXPECT_LT(box.index({1, 1, 5}), box.index({1, 2, -5}));
  // decode must invert index for mixed signs and for a triple with only l set.
  for (const Indices x : {Indices{-3, 4, 0}, Indices{2, -1, -5}, Indices{0, 0, 1}})
    EXPECT_EQ(box.decode(box.index(x)), x);
}

// Every symmetry equivalent of every accepted reflection must fit the box, or the unique
// index of one reflection would land on another's entry.
void expect_box_holds_all_equivalents(const meridant_test::SimulatedPass& pass) {
  const auto matrices = meridant::symmetry_matrices(pass.settings.symmetry_index, pass.settings.anomalous);
  for (const auto& r : pass.reflections.list) {
    for (const auto& s : matrices) {
      Indices e{};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) e[static_cast<size_t>(i)] += s(i, j) * r.hkl[static_cast<size_t>(j)];
      ASSERT_TRUE(pass.unique.box.contains(e))
          << pass.settings.space_group_name.str() << " " << e[0] << ' ' << e[1] << ' ' << e[2];
    }
    ASSERT_GE(r.unique, 0);
    ASSERT_LT(r.unique, pass.unique.size());
    // box_index maps a position in the unique table to its box entry, which runs from 1 to size.
    const int v = pass.unique.box_index[static_cast<size_t>(r.unique)];
    ASSERT_GE(v, 1);
    ASSERT_LE(v, pass.unique.box.size);
    // The simulation's own indexing (linear per symmetry operation) gives unique_index's entry.
    ASSERT_EQ(v, meridant::unique_index(r.hkl, matrices, pass.settings.anomalous, pass.unique.box))
        << r.hkl[0] << ' ' << r.hkl[1] << ' ' << r.hkl[2];
    // position_of must invert box_index.
    ASSERT_EQ(pass.unique.position_of(v), r.unique);
  }
}

// The box limits must cover what the symmetry operations can reach, not only the indices the
// simulation produced.
TEST(IndexBox, IsWidenedToHoldEverySymmetryEquivalent) {
  GeneratedXFile hexagonal;
  hexagonal.cell = {40, 40, 60, 90, 90, 120};
  hexagonal.resolution = {20.0, 3.0};
  const auto p6 = simulate_pass(hexagonal, {168});
  EXPECT_EQ(p6.unique.box.hmax, p6.unique.box.kmax);
  int largest_sum = 0;
  for (const auto& r : p6.reflections.list)
    largest_sum = std::max(largest_sum, std::abs(r.hkl[0] + r.hkl[1]));
  EXPECT_GE(p6.unique.box.hmax, largest_sum);
  expect_box_holds_all_equivalents(p6);

  // A cell that does not show the fourfold symmetry its group claims: a and b differ.
  GeneratedXFile uneven;
  uneven.cell = {40, 60, 50, 90, 90, 90};
  uneven.resolution = {20.0, 3.0};
  const auto p4 = simulate_pass(uneven, {75});
  // The fourfold exchanges h and k, so the box must give them equal reach even though a and b
  // differ.
  EXPECT_EQ(p4.unique.box.hmax, p4.unique.box.kmax);
  expect_box_holds_all_equivalents(p4);
  const auto cubic = simulate_pass(uneven, {207, true});
  // The cubic threefold permutes all three indices, so l must reach as far as h.
  EXPECT_EQ(cubic.unique.box.hmax, cubic.unique.box.lmax);
  expect_box_holds_all_equivalents(cubic);
  expect_box_holds_all_equivalents(simulate_pass(uneven, {207, false}));
  expect_box_holds_all_equivalents(simulate_pass(hexagonal, {178, true}));
}

TEST(SimulateReflections, TheTableHoldsTheSpacingAndTheFullTurnTheRecordableCount) {
  GeneratedXFile gen;
  gen.cell = {30, 35, 40, 90, 90, 90};
  gen.resolution = {15.0, 3.0};
  const auto pass = simulate_pass(gen, {16});
  std::map<int, int> recorded;  // unique reflection -> recordable observations
  std::map<int, meridant::Indices> first_met;
  for (const auto& r : pass.reflections.list) {
    // Each reflection adds one for each of its two crossings that is recordable, meaning an angle
    // of 0 or more.
    recorded[r.unique] += (r.psi1_deg >= 0.0f) + (r.psi2_deg >= 0.0f);
    first_met.emplace(r.unique, r.hkl);
  }
  // Every unique entry must be met by at least one reflection, and the tally must have exactly one
  // slot per entry.
  ASSERT_EQ(static_cast<int>(recorded.size()), pass.unique.size());
  ASSERT_EQ(pass.full_turn.count.size(), recorded.size());
  for (const auto& [u, n] : recorded) {
    const size_t at = static_cast<size_t>(u);
    EXPECT_EQ(pass.full_turn.count[at], n);
    EXPECT_EQ(pass.unique.recordable[at] == 1, n > 0);
    // d to 0.001 A, of the first reflection met, exactly as nint(1000 d) / 1000.
    const float d = pass.unique.d[at];
    const double exact = 1.0 / meridant_test::norm(meridant_test::q_of(pass.xfile, first_met[u]));
    // The tolerance is half of the 0.001 rounding step, plus slack for single precision.
    EXPECT_NEAR(d, exact, 0.0005 + 1e-6);
    // A value already rounded to 0.001 must round back onto itself.
    EXPECT_EQ(d, static_cast<float>(meridant::nint(1000.0f * d)) / 1000.0f);
    // The stored spacings may pass the resolution limits of 3 and 15 only by half a rounding step.
    EXPECT_GE(d, 2.9995f);
    EXPECT_LE(d, 15.0005f);
  }
  // mmm merges up to eight reflections into one unique entry.
  EXPECT_LT(recorded.size() * 4, pass.reflections.list.size());
}

// Every crossing angle between 10 and 12, both ends included, must appear once among the image
// predictions.
TEST(SimulateReflections, ImagePredictionsAreTheRecordedAnglesInsideTheOscillation) {
  GeneratedXFile gen;
  gen.cell = {50, 50, 50, 90, 90, 90};
  gen.osc_start = 10.0;
  gen.osc_end = 12.0;
  gen.resolution = {20.0, 2.5};
  const auto pass = simulate_pass(gen, {1});
  size_t expected = 0;
  for (const auto& r : pass.reflections.list)
    for (float psi : {r.psi1_deg, r.psi2_deg}) expected += psi >= 10.0f && psi <= 12.0f;
  EXPECT_GT(expected, 50u);
  EXPECT_EQ(pass.image.list.size(), expected);
  EXPECT_EQ(pass.image.dropped, 0);
}

// A 100 Å cell, a 40° range and a close detector give more predictions than kMaxImagePredictions.
// The list is capped at that count, the rest are counted as dropped, and a message reports what is
// kept.
TEST(SimulateReflections, KeepsTheFirstImagePredictionsWhenThereAreTooMany) {
  GeneratedXFile gen;
  gen.cell = {100, 100, 100, 90, 90, 90};
  gen.osc_start = 0.0;
  gen.osc_end = 40.0;
  gen.resolution = {50.0, 2.0};
  gen.distance = 60.0;
  const auto pass = simulate_pass(gen, {1});
  EXPECT_EQ(pass.image.list.size(), static_cast<size_t>(meridant::kMaxImagePredictions));
  EXPECT_GT(pass.image.dropped, 0);
  EXPECT_NE(pass.output.find(" are kept for the new x-file."), std::string::npos);
}

// Each limit stops the run with a common::RunStop, whose lines carry the messages the test checks.
TEST(SimulateReflections, LimitsOfTheArraysStopTheRunWithTheirMessages) {
  GeneratedXFile huge;
  // A 400 Å cell down to 1 Å produces more reflections than the list can hold.
  huge.cell = {400, 400, 400, 90, 90, 90};
  huge.resolution = {100.0, 1.0};
  try {
    simulate_pass(huge, {1});
    FAIL() << "no stop";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.lines,
              (std::vector<std::string>{"ERROR: Too many reflections are simulated.",
                                        "Choose different RESOLUTION limits or use the TURBO option."}));
  }
  // A fourfold axis makes k reach as far as h: the box of a long needle becomes too big.
  GeneratedXFile needle;
  needle.cell = {1000, 10, 10, 90, 90, 90};
  needle.resolution = {50.0, 2.01};
  try {
    simulate_pass(needle, {75});
    FAIL() << "no stop";
  } catch (const common::RunStop& stop) {
    ASSERT_EQ(stop.lines.size(), 5u);
    EXPECT_EQ(stop.lines[0], "       497       497         4");
    // w2 = 995 * 9, w3 = 9, size = w3 + w2 + 995 w2.
    EXPECT_EQ(stop.lines[1], "      8955         9   8919189");
    EXPECT_EQ(stop.lines[2], "ERROR: Maximum values of the indices h k lbecome too big ( 500   7   7).");
    EXPECT_EQ(stop.lines[3], "ADVICE: use TURBO-option.");
    EXPECT_EQ(stop.lines[4], "PROGRAM STOPS.");
  }
  GeneratedXFile nothing;
  // 1/d^2 = 23/100 lies between the limits, and no h^2 + k^2 + l^2 equals 23.
  nothing.resolution = {2.1, 2.05};
  nothing.cell = {10, 10, 10, 90, 90, 90};
  try {
    simulate_pass(nothing, {1});
    FAIL() << "no stop";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.lines.front(), "ERROR: No reflection lies within the resolution limits.");
  }
}

}  // namespace
