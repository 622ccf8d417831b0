// The meridant run: keyword input, one pass per crystal orientation, run banners.
#include "meridant/input/run_driver.hpp"

#include <exception>
#include <new>
#include <string>

#include "common/run_stop.hpp"
#include "meridant/input/crystal_setting.hpp"
#include "meridant/input/keyword_input.hpp"
#include "meridant/input/keyword_settings.hpp"
#include "meridant/input/xfile.hpp"
#include "meridant/simulation/detector_model.hpp"
#include "meridant/simulation/space_groups.hpp"

namespace meridant {
namespace {

// Both passes write their rotation output under this one name.
constexpr const char* kRotationFile = "allrot.dat";

// One crystal orientation: its x-file, crystal setting and detector.
void run_orientation_pass(int pass, KeywordSettings& settings, std::ostream& out) {
  XFileData xfile{};
  read_xfile(pass, settings, xfile, out);
  // Scaling comes before the matrix check and the detector setup, so both see the scaled x-file; a
  // factor of 1 or less leaves it as read.
  if (settings.turbo > 1.0f) turbo_scale(settings.turbo, xfile, out);
  check_orientation_matrix(xfile, settings, out);
  const DetectorModel detector = setup_detector(settings.detector_format, xfile);
  (void)detector;

  out << "open_psfile\n";
  out << "start_orientation\n";
  print_crystal_setting(xfile.oscillation_start_deg, SettingAngle::oscillation_start, xfile, settings, out);
  // The rotation file is written only when at least one orientation angle was given, after one
  // setting per angle in input order.
  if (!settings.orientation_angles_deg.empty()) {
    for (float phi : settings.orientation_angles_deg)
      print_crystal_setting(phi, SettingAngle::orientation, xfile, settings, out);
    write_rotation_file(xfile, kRotationFile, out);
  }
}

void run_passes(std::istream& in, std::ostream& out) {
  const SpaceGroupTable table = build_space_group_table();
  // One settings object serves both passes: resolution limits copied from the first x-file count
  // as main-input limits in the second pass.
  KeywordSettings settings{};
  read_keywords(in, table, settings, out);
  run_orientation_pass(1, settings, out);
  // Any count other than 2 gives a single pass.
  if (settings.orientation_count == 2) {
    out << "\nTWO-SWEEP OPTION\nnow calculating strategy for 2nd crystal orientation\n\n";
    run_orientation_pass(2, settings, out);
  }
}

}  // namespace

// Always returns 0. A RunStop prints its lines and the end banner still follows; exceptions other
// than these two pass up without the end banner.
int run_meridant(std::istream& in, std::ostream& out, const RunClock& clock) {
  out << start_banner(clock) << '\n';
  try {
    run_passes(in, out);
  } catch (const common::RunStop& stop) {
    for (const auto& line : stop.lines) out << line << '\n';
  } catch (const std::bad_alloc&) {
    out << "ERROR: Not enough memory for this run; use smaller RESOLUTION limits or the TURBO option.\n";
  }
  out << end_banner(clock) << '\n';
  out.flush();
  return 0;
}

int run_meridant(std::istream& in, std::ostream& out) { return run_meridant(in, out, system_run_clock()); }

}  // namespace meridant
