// The space-group table and the symmetry matrices: lookups, and the group laws of every list.
#include "meridant/symmetry/space_groups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using meridant::SymmetryMatrix;

// The function-local static builds the table once, on first use, and all tests share it.
const meridant::SpaceGroupTable& table() {
  static const auto t = meridant::build_space_group_table();
  return t;
}

SymmetryMatrix product(const SymmetryMatrix& a, const SymmetryMatrix& b) { return common::multiply(a, b); }

int determinant(const SymmetryMatrix& m) { return common::determinant(m); }

// This multiplies by the inversion, turning an operation into the one that also takes each
// reflection to its Friedel mate.
SymmetryMatrix negated(SymmetryMatrix m) {
  for (int& e : m.e) e = -e;
  return m;
}

constexpr SymmetryMatrix kIdentity = SymmetryMatrix::identity();

// The lists leave the identity out: index 1 yields an empty list, and with the identity prepended
// its order is 1.
std::vector<SymmetryMatrix> with_identity(int index, bool anomalous) {
  auto list = meridant::symmetry_matrices(index, anomalous);
  list.insert(list.begin(), kIdentity);
  return list;
}

// Taking each operation together with its negative makes two lists compare equal when they agree
// once Friedel mates are merged.
std::set<SymmetryMatrix> up_to_inversion(const std::vector<SymmetryMatrix>& group) {
  std::set<SymmetryMatrix> s;
  for (const auto& m : group) {
    s.insert(m);
    s.insert(negated(m));
  }
  return s;
}

// There are 242 rows: the 230 standard numbers in ascending order, with the other settings,
// numbered above 230, placed among them. For example, 3004, 1004 and 2005 follow 4. Every name
// starts with a lattice letter and fits 15 characters.
TEST(SpaceGroupTable, HoldsTheStandardNumbersInOrderWithTheOtherSettingsBetween) {
  const auto& rows = table().rows;
  ASSERT_EQ(rows.size(), 242u);
  std::vector<int> standard;
  for (const auto& r : rows)
    if (r.number <= 230) standard.push_back(r.number);
  ASSERT_EQ(standard.size(), 230u);
  for (int n = 1; n <= 230; ++n) EXPECT_EQ(standard[static_cast<size_t>(n - 1)], n);
  const int first_numbers[] = {1, 2, 3, 4, 3004, 1004, 2005, 5, 1005, 6};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rows[static_cast<size_t>(i)].number, first_numbers[i]);
  for (const auto& r : rows) {
    EXPECT_NE(std::string("PABCFIR").find(r.name.front()), std::string::npos) << r.name;
    EXPECT_LE(r.name.size(), 15u);
  }
}

// Every list, with the identity added, must be a group: closed under products and holding
// each member's inverse. This catches a mistyped matrix or a missing entry.
void expect_group(const std::vector<SymmetryMatrix>& g, const std::string& what) {
  // Duplicates are checked before closure, because the set would hide them.
  const std::set<SymmetryMatrix> members(g.begin(), g.end());
  EXPECT_EQ(members.size(), g.size()) << what << ": a matrix is listed twice";
  for (const auto& a : g) {
    // An integer matrix with determinant ±1 has an integer inverse, which the membership checks
    // below rely on.
    EXPECT_EQ(std::abs(determinant(a)), 1) << what;
    bool has_inverse = false;
    for (const auto& b : g) {
      EXPECT_TRUE(members.count(product(a, b))) << what << ": not closed";
      // The inverse is found among the members as the b whose product with a is the identity.
      has_inverse = has_inverse || product(a, b) == kIdentity;
    }
    EXPECT_TRUE(has_inverse) << what << ": an inverse is missing";
  }
}

// The sets of indices that rows actually use are tested. Laue lists are taken without the
// anomalous flag and point-group lists with it.
TEST(SymmetryMatrices, EveryLaueAndPointGroupListIsAGroup) {
  std::set<int> laue, point;
  for (const auto& r : table().rows) {
    laue.insert(r.laue_index);
    point.insert(r.point_group_index);
  }
  EXPECT_EQ(laue.size(), 13u);
  EXPECT_EQ(point.size(), 37u);
  for (int i : laue) expect_group(with_identity(i, false), "Laue group " + std::to_string(i));
  for (int i : point) expect_group(with_identity(i, true), "point group " + std::to_string(i));
}

TEST(SymmetryMatrices, LaueListsAreRotationsAndEachPointGroupBelongsToItsLaueGroup) {
  for (const auto& r : table().rows) {
    // Laue lists must hold only proper rotations, with determinant 1.
    for (const auto& m : meridant::symmetry_matrices(r.laue_index, false))
      EXPECT_EQ(determinant(m), 1) << r.laue_group;
    // With Friedel's law the point group and its Laue group relate the same reflections.
    EXPECT_EQ(up_to_inversion(with_identity(r.point_group_index, true)),
              up_to_inversion(with_identity(r.laue_index, false)))
        << r.name;
  }
}

// Orders include the identity. For example, index 32 with the anomalous flag gives 48 operations
// and index 11 without it gives 24.
TEST(SymmetryMatrices, GroupOrdersFollowTheCrystalClasses) {
  struct Case {
    int index;
    bool anomalous;
    size_t order;
  } cases[] = {{1, false, 1},   {2, false, 2},   {3, false, 4},  {4, false, 3}, {5, false, 6},
               {6, false, 12},  {7, false, 4},   {8, false, 8},  {9, false, 6}, {10, false, 12},
               {11, false, 24}, {13, false, 12}, {14, false, 6}, {2, true, 2},  {8, true, 8},
               {15, true, 16},  {27, true, 24},  {32, true, 48}};
  for (const auto& c : cases)
    EXPECT_EQ(with_identity(c.index, c.anomalous).size(), c.order)
        << c.index << (c.anomalous ? " point" : " Laue");
}

// The typed text matches as a prefix, so "P21" finds row 4, which comes before P212121. Capitals
// do not match a stored lower-case letter, so "P21/C" and "I23A" find nothing.
TEST(SpaceGroupLookup, NamesMatchByTypedPrefixAgainstTheStoredCase) {
  struct Case {
    const char* typed;
    int number;  // 0: not found
  } cases[] = {{"P1", 1},    {"P21", 4},  {"C222", 20},   {"P212121", 19}, {"R3", 146}, {"I23A", 0},
               {"P21/C", 0}, {"PMMM", 0}, {"P41212", 92}, {"R32", 155},    {"X1", 0}};
  for (const auto& c : cases) {
    const auto row = meridant::space_group_row_by_name(table(), c.typed);
    if (c.number == 0) {
      EXPECT_FALSE(row) << c.typed;
    } else {
      ASSERT_TRUE(row) << c.typed;
      EXPECT_EQ(table().rows[static_cast<size_t>(*row)].number, c.number) << c.typed;
    }
  }
}

TEST(SpaceGroupLookup, SelectingARowSetsTheGroupThatTheAnomalousFlagAsksFor) {
  // A single settings object is reused, so each lookup must overwrite what the previous one set.
  meridant::KeywordSettings s{};
  ASSERT_TRUE(meridant::find_space_group_by_number(table(), 14, s));
  EXPECT_EQ(s.space_group_name, "P21/c");
  EXPECT_EQ(s.crystal_system, "MONOCLINIC");
  EXPECT_EQ(s.group_name, "2/m");

  ASSERT_TRUE(meridant::find_space_group_by_name(table(), "R3", s));
  EXPECT_EQ(s.space_group_name, "R3 hexa");
  EXPECT_EQ(s.lattice, 'R');
  EXPECT_EQ(s.group_name, "3bar");
  EXPECT_EQ(s.symmetry_index, 4);
  const auto r3 = meridant::symmetry_matrices(s.symmetry_index, false);
  ASSERT_EQ(r3.size(), 2u);  // S8 and S6
  EXPECT_EQ(r3[0], SymmetryMatrix::from_rows({0, 1, 0}, {-1, -1, 0}, {0, 0, 1}));
  EXPECT_EQ(r3[1], SymmetryMatrix::from_rows({-1, -1, 0}, {1, 0, 0}, {0, 0, 1}));

  ASSERT_TRUE(meridant::find_space_group_by_number(table(), 189, s));
  EXPECT_EQ(s.space_group_name, "P-62m");
  EXPECT_EQ(s.group_name, "6/mmm A");
  EXPECT_EQ(s.symmetry_index, 13);
  // 6/mmm A uses list 13, which differs from list 10.
  EXPECT_NE(meridant::symmetry_matrices(13, false), meridant::symmetry_matrices(10, false));

  ASSERT_TRUE(meridant::find_space_group_by_number(table(), 1197, s));
  EXPECT_EQ(s.space_group_name, "I23a");
  EXPECT_EQ(s.lattice, 'I');

  // With the anomalous flag set, the lookup switches to the point group's name and its matrix
  // list.
  s.anomalous = true;
  ASSERT_TRUE(meridant::find_space_group_by_number(table(), 96, s));
  EXPECT_EQ(s.group_name, "PG422");
  EXPECT_EQ(s.symmetry_index, 12);

  const auto before = s.space_group_number;
  // A failed lookup must leave the earlier selection untouched.
  EXPECT_FALSE(meridant::find_space_group_by_number(table(), 231, s));
  EXPECT_EQ(s.space_group_number, before);
}

}  // namespace
