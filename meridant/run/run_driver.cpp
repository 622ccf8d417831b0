// The meridant run: keyword input, one pass per crystal orientation, run banners.
#include "meridant/run/run_driver.hpp"

#include <exception>
#include <new>
#include <string>

#include "common/run_stop.hpp"
#include "meridant/input/crystal_setting.hpp"
#include "meridant/input/keyword_input.hpp"
#include "meridant/input/xfile.hpp"
#include "meridant/output/postscript_pages.hpp"
#include "meridant/output/redundancy_tables.hpp"
#include "meridant/output/search_report.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/simulation/coverage.hpp"
#include "meridant/simulation/detector_model.hpp"
#include "meridant/simulation/predictions.hpp"
#include "meridant/simulation/range_search.hpp"
#include "meridant/simulation/reflection_simulation.hpp"
#include "meridant/symmetry/space_groups.hpp"

namespace meridant {
namespace {

constexpr const char* kRotationFile = "allrot.dat";

// The crystal setting of a pass: x-file, TURBO, matrix check and the setting prints.
void set_up_crystal(int pass, KeywordSettings& settings, XFileData& xfile, DetectorModel& detector,
                    PostScriptFile& page, std::ostream& out) {
  read_xfile(pass, settings, xfile, out);
  if (settings.turbo > 1.0f) turbo_scale(settings.turbo, xfile, out);
  check_orientation_matrix(xfile, settings, out);
  detector = setup_detector(settings.detector_format, xfile);

  out << "open_psfile\n";
  open_ps_file(pass, settings, page);
  out << "start_orientation\n";
  print_crystal_setting(xfile.oscillation_start_deg, SettingAngle::oscillation_start, xfile, settings, out);
  if (!settings.orientation_angles_deg.empty()) {
    for (float phi : settings.orientation_angles_deg)
      print_crystal_setting(phi, SettingAngle::orientation, xfile, settings, out);
    write_rotation_file(xfile, kRotationFile, out);
  }
}

// One crystal orientation: crystal setting, simulation, the full-turn and NFRAME tables, and
// the search for every completeness target.
void run_orientation_pass(int pass, KeywordSettings& settings, std::ostream& out) {
  XFileData xfile{};
  DetectorModel detector{};
  PostScriptFile page{};
  set_up_crystal(pass, settings, xfile, detector, page, out);

  SimulatedReflections reflections{};
  UniqueReflectionTable unique{};
  ImagePredictions image{};
  simulate_reflections(xfile, settings, detector, reflections, unique, image, out);

  ShellEdges shells{};
  make_shells(settings.resolution_high, settings.resolution_low, settings.nbins, shells);
  const TableCounts full_turn = count_unique_reflections(unique, shells);
  const CoverageTotals totals = coverage_totals(full_turn);
  print_table_360(full_turn, totals, shells, out);

  const KnownReflections known{};
  Predictions predictions{};
  const CountReset selected = select_predictions(reflections, known, unique, predictions);
  print_prediction_selection(predictions, selected, out);
  if (settings.nframe > 0) {
    print_not_simulated(reset_counts(known, unique), out);
    const RangeCoverage collection = count_range(xfile.oscillation_start_deg, xfile.oscillation_end_deg,
                                                 settings.nframe, predictions, shells, unique);
    print_range_table(collection, shells, out);
  }

  const SearchPass search{&settings, &predictions, &known, &totals, &shells};
  for (float target : settings.completeness_targets) {
    const SearchResult result = search_completeness(target, search, unique);
    print_search(result, shells, out);
    draw_search_page(result, page);
    if (result.stop) throw *result.stop;
  }
  close_ps_file(page);
}

void run_passes(std::istream& in, std::ostream& out) {
  const SpaceGroupTable table = build_space_group_table();
  KeywordSettings settings{};
  read_keywords(in, table, settings, out);
  run_orientation_pass(1, settings, out);
  if (settings.orientation_count == 2) {
    out << "\nTWO-SWEEP OPTION\nnow calculating strategy for 2nd crystal orientation\n\n";
    run_orientation_pass(2, settings, out);
  }
}

}  // namespace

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

std::vector<std::string> help_lines() {
  return {
      " meridant finds the spindle start angles and rotation ranges that reach a wanted",
      " completeness and redundancy, from a DENZO x-file.",
      "",
      " usage: meridant < KEYWORD_FILE",
      "",
      " It takes no arguments: keyword commands are read from standard input, one per line",
      " (a line starting with > is a comment), and the tables are printed on standard output.",
      " Keywords (the first four letters count): XFILE, X1FILE, X2FILE, SPACE GROUP, COMPLETENESS,",
      " NFRAMES, NBINS, FORMAT, PSFILE, NAVERAGE, ALREADY MEASURED, LEAPFROG, ANOMALOUS,",
      " RESOLUTION, ORIENTATION, TURBO, ALIGN, UVW, SIMUL.",
      "",
      " meridant --help prints this text, meridant --version the version.",
  };
}

}  // namespace meridant
