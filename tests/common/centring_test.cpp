// Lattice centring: the reflection conditions, the points per cell and each program's letters.
#include "common/centring.hpp"

#include <gtest/gtest.h>

namespace {

using common::Centring;

TEST(Centring, ReflectionConditionsOfEachLattice) {
  struct Case {
    Centring centring;
    int h, k, l;
    bool allowed;
  } cases[] = {
      {Centring::P, 1, 0, 0, true},          {Centring::A, 1, 1, 0, false},
      {Centring::A, 1, 1, 1, true},          {Centring::B, 1, 1, 0, false},
      {Centring::B, 1, 0, 1, true},          {Centring::C, 1, 0, 0, false},
      {Centring::C, 1, 1, 5, true},          {Centring::I, 1, 1, 1, false},
      {Centring::I, 1, 1, 0, true},          {Centring::F, 1, 1, 1, true},
      {Centring::F, 2, 0, 0, true},          {Centring::F, 1, 1, 0, false},
      {Centring::F, -1, 2, 3, false},        {Centring::R_obverse, 1, 0, 1, true},
      {Centring::R_obverse, 1, 0, 0, false}, {Centring::R_obverse, -1, 0, 1, false},
      {Centring::R_obverse, 1, 0, 4, true},  {Centring::R_obverse, 0, 1, 2, true},
      {Centring::R_obverse, 0, 0, 1, false}, {Centring::R_obverse, 0, 0, 3, true},
      {Centring::R_obverse, 2, -1, 0, true},
  };
  // The enum value and the indices are streamed so that a failing case can be told apart from the
  // others.
  for (const auto& c : cases)
    EXPECT_EQ(common::reflection_allowed(c.centring, c.h, c.k, c.l), c.allowed)
        << static_cast<int>(c.centring) << ": " << c.h << ' ' << c.k << ' ' << c.l;
}

// Over a box of whole periods, a centred lattice keeps exactly one reflection in as many as
// it has lattice points per cell.
TEST(Centring, EachLatticeKeepsOneReflectionInItsPointsPerCell) {
  for (Centring c :
       {Centring::P, Centring::A, Centring::B, Centring::C, Centring::I, Centring::F, Centring::R_obverse}) {
    int kept = 0, all = 0;
    // Twelve values per axis, -6 to 5, span whole periods of both the mod-2 and the mod-3
    // conditions, so the box holds 1728 reflections and the ratio comes out exact.
    for (int h = -6; h < 6; ++h)
      for (int k = -6; k < 6; ++k)
        for (int l = -6; l < 6; ++l) {
          ++all;
          if (common::reflection_allowed(c, h, k, l)) ++kept;
        }
    // For F, with 4 points per cell, 432 kept times 4 gives the 1728 counted.
    EXPECT_EQ(kept * common::lattice_points_per_cell(c), all) << static_cast<int>(c);
  }
}

// One letter can name different lattices: 'H' is primitive for meridant but obverse R for corvan,
// which also takes lower case and maps a blank to P.
TEST(Centring, EachProgramsLettersNameTheirLattices) {
  EXPECT_EQ(common::meridant_centring('P'), Centring::P);
  EXPECT_EQ(common::meridant_centring('C'), Centring::C);
  EXPECT_EQ(common::meridant_centring('F'), Centring::F);
  EXPECT_EQ(common::meridant_centring('R'), Centring::R_obverse);
  EXPECT_EQ(common::meridant_centring('H'), Centring::P);
  EXPECT_EQ(common::corvan_centring('h'), Centring::R_obverse);
  EXPECT_EQ(common::corvan_centring('H'), Centring::R_obverse);
  EXPECT_EQ(common::corvan_centring('R'), Centring::P);  // rhombohedral axes: primitive
  EXPECT_EQ(common::corvan_centring('i'), Centring::I);
  EXPECT_EQ(common::corvan_centring(' '), Centring::P);
}

}  // namespace
