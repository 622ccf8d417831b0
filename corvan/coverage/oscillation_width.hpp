// How wide an oscillation may be before the spot of a reflection runs into a neighbour's spot.
#pragma once

#include <array>

#include "corvan/records/run_state.hpp"
#include "corvan/records/plan_result.hpp"

namespace corvan {

using ShellWidths = PerShell<float>;  // degrees

// Index differences the spot-overlap search compares with one reflection. The x-file reader
// refuses lattices beyond kLatticePoints, which keeps the box of any crystal below this (an
// 800 A cubic cell to 2.3 A needs 5e4); a larger box belongs to a lattice of needles or plates
// and would take the search hours over the plan's 50 shells and 181 angles.
constexpr double kLargestOverlapSearchBox = 1.0e5;

// Whether the index difference (dh, dk, dl) joins two reflections that both exist for the
// centring of the lattice named by its letter (P, A, B, C, I, F; H: hexagonal axes of an
// obverse rhombohedral lattice; R: rhombohedral axes, primitive).
bool lattice_vector_allowed(char letter, int dh, int dk, int dl);

// The lattice letter of a space-group name: its first non-blank character.
char lattice_letter_of(const common::FixedText<10>& space_group);

// The orientation at spindle angle phi (radians): every column turns about the spindle (y) axis.
Matrix3 rotate_orientation(float phi_rad, const Matrix3& orientation);

// The edge of shell `shell` (1..50) as 1/d (1/A).
float shell_edge_d_star(const ShellGrid& grid, int shell);

// The detector distance (pixels) that puts 1/d = d_star 10 pixels inside the detector's
// half-width; 0 for a resolution that no flat detector facing the beam can record (2 theta of
// 90 degrees or more, or beyond the Ewald limit).
float edge_distance_px(float d_star, float wavelength, const ExperimentRecord& experiment);

// The widest oscillation (degrees) without overlapping spots for each shell 1..n, at spindle
// angle phi_deg and detector distance distance_px. Entries beyond n are left at 0. A search
// box beyond kLargestOverlapSearchBox ends the run (common::RunStop, status 1).
ShellWidths overlap_width(float phi_deg, const TestData& test_data, const ShellGrid& grid,
                          const RunParameters& parameters, const ExperimentRecord& experiment, int n,
                          float distance_px);

// The plan's shell grid, taken from the test image's, with the resolution of each shell's
// outer edge and the detector distance that puts that edge 10 pixels inside the detector.
ShellGrid shell_grid(const RunParameters& parameters, const ExperimentRecord& experiment);

// The widest oscillation without overlapping spots over the spindle angles 0..180 degrees, for
// data to 10, 20, ..., 50 shells, each at the distance of its outer shell.
WidthTable max_width_table(const ShellGrid& grid, const ExperimentRecord& experiment, const TestData& test_data,
                           const RunParameters& parameters);

}  // namespace corvan
