// Space-group symmetry of the crystal through the CCP4 library: asymmetric unit, zones, absences, classes.
#include "corvan/symmetry/space_group.hpp"

#include <ccp4/csymlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "corvan/records/run_stop.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define CORVAN_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVAN_LEAK_CHECKED 1
#endif
#endif
#ifdef CORVAN_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#ifndef CORVAN_SYMINFO_FILE
#define CORVAN_SYMINFO_FILE "/usr/share/ccp4/syminfo.lib"
#endif

namespace corvan {
namespace {

// Longest name worth showing the library; the longest extended Hermann-Mauguin symbol in the
// data file is about 20 characters.
constexpr std::size_t kLongestSpaceGroupName = 30;

// The CCP4 library writes its diagnostics (and, with CLIBD, the name of the data file it
// opens) on standard output, where they would break the printed report; they are
// discarded while a group is looked up, and the run says what went wrong itself.
class LibraryOutputDiscarded {
 public:
  LibraryOutputDiscarded() {
    std::cout.flush();
    std::fflush(stdout);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd < 0) return;
    saved_fd_ = ::dup(STDOUT_FILENO);
    if (saved_fd_ >= 0) ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
  }
  ~LibraryOutputDiscarded() {
    std::fflush(stdout);
    if (saved_fd_ < 0) return;
    ::dup2(saved_fd_, STDOUT_FILENO);
    ::close(saved_fd_);
  }
  LibraryOutputDiscarded(const LibraryOutputDiscarded&) = delete;
  LibraryOutputDiscarded& operator=(const LibraryOutputDiscarded&) = delete;

 private:
  int saved_fd_ = -1;
};

// The library takes the memory of a group before it searches its data file for the name, and
// when the name is not there it returns no group and keeps that memory: 648 bytes that no
// caller ever gets a pointer to, so none can release them. Under the leak checker exactly the
// allocations of one lookup are left out of the leak report, so that a run stopped by an
// unknown name reports clean; every group the library returns is still released and checked.
#ifdef CORVAN_LEAK_CHECKED
using LookupAllocationsUnchecked = __lsan::ScopedDisabler;
#else
struct LookupAllocationsUnchecked {
  LookupAllocationsUnchecked() {}
};
#endif

const char* set_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A name the library may be asked about: printable, not blank, not absurdly long. The
// library matches a blank name to an arbitrary entry of its file, so that never reaches it.
bool plausible_name(std::string_view name) {
  if (name.empty() || name.size() > kLongestSpaceGroupName) return false;
  for (char c : name)
    if (c < '!' || c > '~') {
      if (c != ' ') return false;
    }
  return true;
}

std::string_view without_outer_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string installed_symmetry_data_file() { return CORVAN_SYMINFO_FILE; }

std::string symmetry_data_file() {
  if (const char* file = set_variable("SYMINFO")) return file;
  if (const char* folder = set_variable("CLIBD")) return std::string(folder) + "/syminfo.lib";
  // Neither variable is set (an empty one counts as unset): point the library at the data
  // file of the installed package, found when the program was configured.
  ::setenv("SYMINFO", CORVAN_SYMINFO_FILE, 1);
  return CORVAN_SYMINFO_FILE;
}

SpaceGroupSymmetry::SpaceGroupSymmetry(std::string_view name) {
  const std::string data_file = symmetry_data_file();
  std::error_code ignored;
  if (!std::ifstream(data_file) || std::filesystem::is_directory(data_file, ignored))
    fail({common::free_line("*** cannot read the CCP4 symmetry data file", data_file)});
  const std::string wanted(without_outer_blanks(name));
  const auto unknown = [&] {
    return common::free_line("*** space group", "\"" + wanted + "\"", "is not in the CCP4 symmetry data file",
                             data_file);
  };
  if (!plausible_name(wanted)) fail({unknown()});
  CSym::CCP4SPG* group = nullptr;
  {
    LibraryOutputDiscarded quiet;
    const LookupAllocationsUnchecked unknown_names_leak;
    group = CSym::ccp4spg_load_by_ccp4_spgname(wanted.c_str());
  }
  if (group == nullptr) fail({unknown()});
  group_.reset(group, [](CSym::CCP4SPG* loaded) { CSym::ccp4spg_free(&loaded); });
}

AsuReflection SpaceGroupSymmetry::asu_representative(int h, int k, int l) const {
  AsuReflection r;
  r.isym = CSym::ccp4spg_put_in_asu(group_.get(), h, k, l, &r.h, &r.k, &r.l);
  return r;
}

bool SpaceGroupSymmetry::is_centric(int h, int k, int l) const {
  return CSym::ccp4spg_is_centric(group_.get(), h, k, l) == 1;
}

bool SpaceGroupSymmetry::is_absent(int h, int k, int l) const {
  return CSym::ccp4spg_is_sysabs(group_.get(), h, k, l) == 1;
}

int SpaceGroupSymmetry::epsilon(int h, int k, int l) const {
  const int eps = CSym::ccp4spg_get_multiplicity(group_.get(), h, k, l);
  if (eps <= 0) fail({common::free_line("NO EPSILON ZONE found for reflection", h, k, l)});
  return eps;
}

int SpaceGroupSymmetry::operator_count() const { return group_->nsymop; }
int SpaceGroupSymmetry::primitive_operator_count() const { return group_->nsymop_prim; }
int SpaceGroupSymmetry::laue_group_code() const { return group_->nlaue; }
std::string SpaceGroupSymmetry::laue_group() const { return group_->laue_name; }
std::string SpaceGroupSymmetry::point_group() const { return group_->point_group; }
std::string SpaceGroupSymmetry::name() const { return group_->symbol_xHM; }

std::int32_t crystal_class_for_laue(int laue_code, float beta_deg, std::int32_t previous_class) {
  if (laue_code == kLaueTriclinic) return 6;
  if (laue_code >= kLaueMonoclinicFirst && laue_code <= kLaueMonoclinicLast)
    return beta_deg != 90.0f ? 4 : -4;
  if (laue_code == kLaueOrthorhombic) return 3;
  if (laue_code >= kLaueUniaxialFirst && laue_code <= kLaueUniaxialLast) return 2;
  if (laue_code >= kLaueCubicFirst && laue_code <= kLaueCubicLast) return 1;
  return previous_class;
}

namespace {

enum class RhombohedralSetting { none, hexagonal, rhombohedral };

struct LatticeLetter {
  char letter = ' ';
  float factor = 0;
  RhombohedralSetting setting = RhombohedralSetting::none;
};

[[noreturn]] void unknown_rhombohedral() { fail({common::free_line(" Unknown SPACE GROOP !!!!")}); }

// The lattice letter of a name and its lattice factor; R and H are told apart by the cell,
// since DENZO and MOSFLM write either letter for both settings.
LatticeLetter lattice_letter(char written, const std::array<float, 6>& cell) {
  const float a = cell[0], b = cell[1], c = cell[2], alpha = cell[3], beta = cell[4], gamma = cell[5];
  switch (std::toupper(static_cast<unsigned char>(written))) {
    case 'P':
      return {'P', kPrimitiveLattice};
    case 'I':
      return {'I', kBodyOrFaceCentred};
    case 'A':
      return {'A', kBodyOrFaceCentred};
    case 'B':
      return {'B', kBodyOrFaceCentred};
    case 'C':
      return {'C', kBodyOrFaceCentred};
    case 'F':
      return {'F', kAllFaceCentred};
    case 'R':
    case 'H':
      if (alpha == 90.0f && beta == 90.0f && gamma == 120.0f)
        return {'H', kHexagonalRhombohedral, RhombohedralSetting::hexagonal};
      if (alpha == beta && beta == gamma && a == b && b == c)
        return {'R', kPrimitiveLattice, RhombohedralSetting::rhombohedral};
      unknown_rhombohedral();
    default:
      return {};
  }
}

}  // namespace

SpaceGroupSymmetry setup_space_group(common::FixedText<10>& space_group, const std::array<float, 6>& cell,
                                     std::int32_t& crystal_class, float& lattice_factor) {
  // Only the first symbol of the name is the lattice letter: the a, b, c of glide planes
  // ("P 21/c") must not count as centring.
  std::size_t first = 0;
  while (first < space_group.chars.size() && space_group.chars[first] == ' ') ++first;
  const LatticeLetter lattice =
      first < space_group.chars.size() ? lattice_letter(space_group.chars[first], cell) : LatticeLetter{};
  if (lattice.letter != ' ') space_group.chars[first] = lattice.letter;

  // Looking the name up also checks it: an unknown name ends the run here.
  SpaceGroupSymmetry symmetry(space_group.view());
  if (lattice.letter == ' ')
    fail({common::free_line("*** space group", std::string("\"").append(space_group.str()).append("\""),
                            "has no lattice letter")});
  lattice_factor = lattice.factor;
  crystal_class = crystal_class_for_laue(symmetry.laue_group_code(), cell[4], crystal_class);

  // The operators must fit the setting that the cell chose.
  const int n = symmetry.operator_count();
  if (lattice.setting == RhombohedralSetting::rhombohedral && n != 3 && n != 6) unknown_rhombohedral();
  if (lattice.setting == RhombohedralSetting::hexagonal && n != 9 && n != 18) unknown_rhombohedral();
  return symmetry;
}

Matrix3 reciprocal_basis_from_cell(float a, float b, float c, float alpha, float beta, float gamma) {
  const float ca = std::cos(alpha), cb = std::cos(beta), cg = std::cos(gamma);
  const float sa = std::sin(alpha), sb = std::sin(beta), sg = std::sin(gamma);
  // Cell volume, then the reciprocal lengths and the two reciprocal angles the basis needs.
  const float volume = a * b * c * std::sqrt(1.0f - ca * ca - cb * cb - cg * cg + 2.0f * ca * cb * cg);
  const float a_star = b * c * sa / volume;
  const float b_star = a * c * sb / volume;
  const float c_star = a * b * sg / volume;
  const float cos_beta_star = (ca * cg - cb) / (sa * sg);
  const float cos_gamma_star = (ca * cb - cg) / (sa * sb);
  const float sin_beta_star = std::sqrt(1.0f - cos_beta_star * cos_beta_star);
  const float sin_gamma_star = std::sqrt(1.0f - cos_gamma_star * cos_gamma_star);
  // Column by column: a* along x, b* in the x-y plane, real c along z.
  return {a_star,
          0.0f,
          0.0f,  // column 1
          b_star * cos_gamma_star,
          b_star * sin_gamma_star,
          0.0f,  // column 2
          c_star * cos_beta_star,
          -c_star * sin_beta_star * ca,
          1.0f / c};  // column 3
}

}  // namespace corvan
