// Crystal setting: reciprocal cell, TURBO, zero-setting matrix, matrix check and axis angles.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "meridant/records/frame.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/records/xfile_data.hpp"

namespace meridant {

constexpr float kMatrixRebuildTolerance = 0.000001f;  // summed squared difference, 1/A^2
constexpr int kRotationFileLastAngle = 180;           // allrot.dat: phi 0, 1, ..., 180

// Reciprocal cell of a direct cell (degrees converted with the factor 0.0174533).
ReciprocalCell reciprocal_cell(const UnitCell& cell);
// Whether the cell angles close into a positive volume.
bool reciprocal_cell_exists(const UnitCell& cell);

// Divides the cell volume by the TURBO factor F: edges over F^(1/3), matrix times F^(1/3).
void turbo_scale(float turbo, XFileData& xfile, std::ostream& out);

// B0: the reciprocal axes a*, b*, c* as columns, placed in the internal rows that the
// goniostat axes give. Stops the run for an axis pair that is not supported.
Matrix3 zero_setting_matrix(const ReciprocalCell& reciprocal, const AxisTriple& spindle,
                            const AxisTriple& vertical, std::string_view crystal_system);

// Rebuilds M from the x-file's reciprocal cell, axes and missetting angles, prints both and
// warns when they differ (as they do after TURBO, which scales M but not the x-file's cell).
void check_orientation_matrix(const XFileData& xfile, const KeywordSettings& settings, std::ostream& out);

// The angle (degrees, 0..90) between a unit-vector component's axis and the vector, folded so
// that a direction and its opposite give the same angle.
float folded_axis_angle(float component);

// The setting print at spindle angle phi: the start angle of the oscillation (with the space
// group and the symmetry-related axes) or an ORIENTATION angle.
enum class SettingAngle { oscillation_start, orientation };
void print_crystal_setting(float phi_deg, SettingAngle kind, const XFileData& xfile,
                           const KeywordSettings& settings, std::ostream& out);

// allrot.dat: for phi = 0 .. 180 degrees the folded angles of a*, b*, c* with the laboratory
// axes Y, X, Z.
void write_rotation_file(const XFileData& xfile, const std::string& path, std::ostream& out);

}  // namespace meridant
