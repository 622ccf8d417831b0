// Reads SCALEPACK .sca files: merged test reflections, with or without anomalous pairs.
#pragma once

#include <ostream>
#include <string>

#include "corvan/records/run_state.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace corvan {

constexpr std::size_t kScaLineLength = 100;  // longer lines are cut
constexpr int kScaHeaderLines = 3;           // two ignored lines, then the cell and space group
// The cell SCALEPACK refined and the cell of the x-file of the same crystal agree to a few
// tenths of a percent; a parameter further apart belongs to another crystal or setting, and
// the reflections' resolutions would no longer be those the plan's crystal predicts.
constexpr double kScaCellTolerance = 0.01;

// The test reflections of a .sca file. The cell of line 3 gives
// each reflection's 1/d^2 and anisotropy terms; the lattice factor, crystal class and the
// epsilon factors come from the crystal set up from the x-file. A Friedel pair is merged to
// the mean of its mates; a mate counts only when its sigma is positive, so that a missing mate
// (written with sigma -1 or 0) does not halve the intensity of the other. Every fault of the
// file ends the run (status 1) naming the file and the line, among them an intensity or sigma
// beyond what the format's eight columns hold. A cell that differs from the x-file's
// (`test_data.cell`) by more than kScaCellTolerance draws a warning on `warnings`.
TestReflectionList read_sca_file(const std::string& name, const TestData& test_data,
                                 const SpaceGroupSymmetry& symmetry, std::ostream& warnings);

}  // namespace corvan
