// Space-group symmetry of the crystal through the CCP4 library: asymmetric unit, zones, absences, classes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/fixed_text.hpp"
#include "corvan/records/run_state.hpp"

namespace CSym {
struct ccp4_spacegroup_;  // the CCP4 library's space-group record (CCP4SPG)
}

namespace corvan {

// Laue-group codes of the CCP4 library.
constexpr int kLaueTriclinic = 3;        // -1
constexpr int kLaueMonoclinicFirst = 4;  // 2/m
constexpr int kLaueMonoclinicLast = 5;   // 2/m, other unique axis
constexpr int kLaueOrthorhombic = 6;     // mmm
constexpr int kLaueUniaxialFirst = 7;    // 4/m ... 6/mmm: tetragonal, trigonal, hexagonal
constexpr int kLaueUniaxialLast = 13;
constexpr int kLaueCubicFirst = 14;  // m-3
constexpr int kLaueCubicLast = 15;   // m-3m

// A reflection moved into the reciprocal asymmetric unit. isym is the number of the symmetry
// operation used: odd when (h, k, l) is the Bijvoet-positive mate of the representative,
// even when it is the negative one (Friedel's law applied).
struct AsuReflection {
  int h = 0;
  int k = 0;
  int l = 0;
  int isym = 0;
};

// The symmetry of one space group as the CCP4 library knows it, looked up by name.
// Set up from a name the way the x-file or MOSFLM reader delivers it ("P41", "p 21 21 21",
// "H3", "R32"); case and blanks between the symbols do not matter.
//
// The library reads its symmetry data file named by the environment variable SYMINFO, or
// syminfo.lib in the folder named by CLIBD; when neither is set the file of the installed
// CCP4 package is used. A data file that cannot be read, or a name that the file does not
// know, ends the run with one line on standard error and exit status 1 (common::RunStop).
//
// Loading a group parses the whole data file, so a run loads its group once, where the
// crystal is read, and hands the value on; copies share the library's table, which no one
// changes. A default-made value holds no group (a record before its crystal is read) and
// must not be asked anything.
class SpaceGroupSymmetry {
 public:
  SpaceGroupSymmetry() = default;
  explicit SpaceGroupSymmetry(std::string_view name);

  // Representative of (h, k, l) in the reciprocal asymmetric unit of the Laue group.
  AsuReflection asu_representative(int h, int k, int l) const;
  // Centric reflections have a restricted phase and no Bijvoet partner distinct from a mate.
  bool is_centric(int h, int k, int l) const;
  // Systematically absent by the screw axes, glide planes or lattice centring.
  bool is_absent(int h, int k, int l) const;
  // Epsilon factor: the number of operations (centring included) that leave (h, k, l)
  // unchanged, so that the mean intensity of the zone is epsilon times the general one.
  // A reflection outside every epsilon zone ends the run ("NO EPSILON ZONE found ...").
  int epsilon(int h, int k, int l) const;

  int operator_count() const;            // all operations, centring included
  int primitive_operator_count() const;  // operations of the primitive cell
  int laue_group_code() const;           // kLaue... codes above
  std::string laue_group() const;        // e.g. "4/m"
  std::string point_group() const;       // e.g. "PG4"
  std::string name() const;              // extended Hermann-Mauguin symbol, e.g. "P 41"

 private:
  std::shared_ptr<CSym::ccp4_spacegroup_> group_;  // read only, though the library's calls take it plain
};

// The symmetry data file that the CCP4 library will read (SYMINFO, else CLIBD/syminfo.lib,
// else the installed file, which is then named to the library through SYMINFO).
std::string symmetry_data_file();
// The data file of the CCP4 package installed where the program was configured.
std::string installed_symmetry_data_file();

// Lattice factors: lattice points per conventional cell.
constexpr float kPrimitiveLattice = 1.0f;       // P, and R in rhombohedral axes
constexpr float kBodyOrFaceCentred = 2.0f;      // I, A, B, C
constexpr float kAllFaceCentred = 4.0f;         // F
constexpr float kHexagonalRhombohedral = 3.0f;  // R in hexagonal axes (H)

// Normalises the lattice letter of the name (upper case; R or H chosen by the cell: H for
// a hexagonal cell 90/90/120, R for a rhombohedral cell a = b = c, alpha = beta = gamma),
// sets the lattice factor and the crystal class of the B-factor model from the Laue group,
// and checks the name against the CCP4 symmetry data. Cell lengths in A, angles in degrees.
// Ends the run (status 1) on an unknown name or an R/H name whose cell fits neither setting.
// Returns the group's symmetry, for every later stage of the run.
SpaceGroupSymmetry setup_space_group(common::FixedText<10>& space_group, const std::array<float, 6>& cell,
                                     std::int32_t& crystal_class, float& lattice_factor);

// Crystal class of the anisotropic B-factor model for a Laue-group code: 6 triclinic,
// 4 monoclinic with beta not 90 degrees, -4 monoclinic with beta 90, 3 orthorhombic,
// 2 uniaxial, 1 cubic; any other code leaves the class as it was.
std::int32_t crystal_class_for_laue(int laue_code, float beta_deg, std::int32_t previous_class);

// Reciprocal basis B of the cell (angles in radians), column by column, so that B (h, k, l)
// is the reciprocal vector of a reflection in an orthogonal crystal frame (a* along x,
// c along z) and |B (h, k, l)|^2 = 1/d^2.
Matrix3 reciprocal_basis_from_cell(float a, float b, float c, float alpha, float beta, float gamma);

}  // namespace corvan
