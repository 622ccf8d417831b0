// The built-in space-group table and the symmetry matrices of the Laue and point groups.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "common/geometry.hpp"
#include "meridant/records/keyword_settings.hpp"

namespace meridant {

constexpr int kSpaceGroupRows = 242;

struct SpaceGroupRow {
  int number = 0;
  std::string_view name;  // as stored, case included
  int point_group_index = 0;
  std::string_view point_group;
  int laue_index = 0;
  std::string_view laue_group;
  std::string_view crystal_system;
};

struct SpaceGroupTable {
  std::array<SpaceGroupRow, kSpaceGroupRows> rows{};
};

// Integer matrix acting on the index column: (h', k', l') = S . (h, k, l); s(row, column).
using SymmetryMatrix = common::Mat33<int>;

SpaceGroupTable build_space_group_table();

// The first row with exactly this number.
std::optional<int> space_group_row_by_number(const SpaceGroupTable& table, int number);
// The first row, in table order, whose stored name begins with the typed characters (which
// the keyword input has turned to upper case, so names with lower-case letters never match).
std::optional<int> space_group_row_by_name(const SpaceGroupTable& table, std::string_view typed);

// Select a row into the settings: number, name, crystal system, lattice letter, and the point
// group (anomalous on) or the Laue group (off) as group name and symmetry_index. Returns
// false and leaves the settings unchanged when no row matches.
bool find_space_group_by_number(const SpaceGroupTable& table, int number, KeywordSettings& settings);
bool find_space_group_by_name(const SpaceGroupTable& table, std::string_view typed,
                              KeywordSettings& settings);

// The matrices of the group besides the identity, in the order they are held and printed:
// the Laue-group list with the anomalous flag off, the point-group list with it on.
std::vector<SymmetryMatrix> symmetry_matrices(int symmetry_index, bool anomalous);

}  // namespace meridant
