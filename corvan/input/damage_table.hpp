// The radiation-damage file: decay coefficients per resolution row, spread over the plan's shells.
#pragma once

#include <array>
#include <cstddef>
#include <ostream>

#include "common/fixed_text.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

constexpr std::size_t kDamageLineLength = 1024;  // longer lines are cut
constexpr std::size_t kDamageWordLength = 32;    // a number's field, as the detector table reads them
// Beyond this exponent the crystal is taken as burnt out: a fixed residue of 1e-4 is left.
constexpr float kBurntOutExponent = 6.9f;
constexpr float kBurntOutFactor = 0.0001f;

// Decay coefficients per shell (coefficients(j) is shell j, column k at index k - 1). The
// coefficients multiply the accumulated full-beam exposure time of the crystal, not a dose:
// column 1 is per second, column 2 per second squared; further columns are carried along.
struct DamageTable {
  PerShell<std::array<float, kDamageColumns>> coefficients{};
};
constexpr int kPerSecondColumn = 0;
constexpr int kPerSecondSquaredColumn = 1;

// The coefficients of the damage file (all zero when the name is "none"); shell j has its
// centre at s2_min + (j - 0.5) s2_step. Rows interpolate linearly in 1/d^2 and extrapolate
// from the last two rows beyond the last; shells below the first row take the first row.
// A file that holds fewer rows than it declares uses the rows it holds, with a warning on
// `err`. Every other fault of the file ends the run (common::RunStop, status 1).
DamageTable read_damage_table(const common::FixedText<kFileNameLength>& damage_file, float s2_min,
                              float s2_step, std::ostream& err);

// Fraction of the intensity of shell j (1..50) left after `exposure_s` seconds of full-beam
// exposure: exp(-(c1 t + c2 t^2)), 1e-4 beyond an exponent of 6.9, and never above 1 (a
// table that lets the crystal grow stronger is read as no damage).
float damage_factor(int shell, float exposure_s, const DamageTable& table);

}  // namespace corvan
