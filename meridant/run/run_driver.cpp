// The meridant run: keyword input, one pass per crystal orientation, run banners.
#include "meridant/run/run_driver.hpp"

#include <exception>
#include <new>
#include <string>

#include "common/run_stop.hpp"
#include "meridant/input/crystal_setting.hpp"
#include "meridant/input/keyword_input.hpp"
#include "meridant/input/xfile.hpp"
#include "common/fixed_format.hpp"
#include "meridant/output/align_report.hpp"
#include "meridant/output/new_xfile.hpp"
#include "meridant/output/postscript_pages.hpp"
#include "meridant/output/redundancy_tables.hpp"
#include "meridant/output/result_files.hpp"
#include "meridant/output/search_report.hpp"
#include "meridant/output/simulated_scalepack.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/simulation/align_directions.hpp"
#include "meridant/simulation/already_measured.hpp"
#include "meridant/simulation/coverage.hpp"
#include "meridant/simulation/detector_model.hpp"
#include "meridant/simulation/leapfrog_search.hpp"
#include "meridant/simulation/predictions.hpp"
#include "meridant/simulation/range_search.hpp"
#include "meridant/simulation/reflection_simulation.hpp"
#include "meridant/symmetry/space_groups.hpp"

namespace meridant {
namespace {

using common::F;
using common::I;

constexpr const char* kRotationFile = "allrot.dat";

// The crystal setting of a pass: x-file, TURBO, matrix check and the setting prints.
void set_up_crystal(int pass, KeywordSettings& settings, XFileData& xfile, DetectorModel& detector,
                    PostScriptFile& page, std::ostream& out) {
  read_xfile(pass, settings, xfile, out);
  if (settings.turbo > 1.0f) turbo_scale(settings.turbo, xfile, out);
  check_orientation_matrix(xfile, settings, out);
  detector = setup_detector(settings.detector_format, xfile);

  out << "open_psfile\n";
  open_ps_file(pass, settings, page, out);
  out << "start_orientation\n";
  print_crystal_setting(xfile.oscillation_start_deg, SettingAngle::oscillation_start, xfile, settings, out);
  if (!settings.orientation_angles_deg.empty()) {
    for (float phi : settings.orientation_angles_deg)
      print_crystal_setting(phi, SettingAngle::orientation, xfile, settings, out);
    write_rotation_file(xfile, kRotationFile, out);
  }
}

// What a pass leaves for the SIMUL step after it.
struct PassState {
  XFileData xfile{};
  DetectorModel detector{};
  SimulatedReflections reflections{};
  UniqueReflectionTable unique{};
  ImagePredictions image{};
  ShellEdges shells{};
  CoverageTotals full_turn{};  // of the 360-degree table, before any known reflections
  CoverageTotals totals{};     // what the searches aim at
  KnownReflections known{};
  Predictions predictions{};
  RangeSolution last_shortest{0.0f, 0.0f, kNoRangeYet};  // of the last completeness search
};

// A completeness search, its report and its line in the result file; with a simulated file, its
// table writes the file. The page, if any, is drawn by the caller.
SearchResult search_and_report(float target, const SearchPass& search, PassState& p, std::ostream& out,
                               const SimulatedScalepack* simul = nullptr) {
  const SearchResult result = search_completeness(target, search, p.unique);
  print_search(result, p.shells, out, simul);
  if (result.shortest_found) p.last_shortest = result.shortest;
  if (result.table)
    append_result_line(kSearchResultFile, result.shortest.start_deg, result.shortest.end_deg,
                       result.table->counts.completeness_total, out);
  return result;
}

// The reflections already measured: read, counted into the full turn, and shown alone. The
// searches then aim at the completeness that includes them.
void take_already_measured(const KeywordSettings& settings, PassState& p, std::ostream& out) {
  p.known = read_already_measured(settings, p.xfile, p.unique.box, out);
  add_known_observations(p.known, p.unique);
  const TableCounts with_known = count_unique_reflections(p.unique, p.shells);
  print_already_measured_table(0, with_known, p.shells, out);
  p.totals.observable = with_known.covered_total;
  p.totals.missing = with_known.missing_total;
  print_not_simulated(reset_counts(p.known, p.unique), out);
  print_already_measured_table(1, count_unique_reflections(p.unique, p.shells), p.shells, out);
}

// What a search reached, as the ALIGN overview shows it: the shortest range, 0 for a target met
// without rotation, kNotReached otherwise.
float align_result(const SearchResult& r) {
  if (r.end == SearchEnd::met_at_once) return 0.0f;
  return r.end == SearchEnd::searched && r.shortest_found ? r.shortest.range_deg : kNotReached;
}
float align_result(const LeapfrogResult& r) {
  if (r.end == LeapfrogEnd::met_at_once) return 0.0f;
  return (r.end == LeapfrogEnd::searched || r.end == LeapfrogEnd::not_possible) && r.shortest_found
             ? r.shortest.range_deg
             : kNotReached;
}

// The chain of a pass from the simulation on: the full-turn and NFRAME tables, the search for
// every completeness target and every LEAPFROG command. With a page, each search draws its page
// and the new x-file is written; in the ALIGN scan (scanned set) nothing is drawn or written and
// each search's shortest range becomes the direction's result.
void simulate_and_search(int pass, KeywordSettings& settings, PassState& p, PostScriptFile* page,
                         AlignDirection* scanned, std::ostream& out) {
  simulate_reflections(p.xfile, settings, p.detector, p.reflections, p.unique, p.image, out);
  if (page) write_new_xfile(pass, settings, p.xfile, p.detector, p.image, out);

  make_shells(settings.resolution_high, settings.resolution_low, settings.nbins, p.shells);
  const TableCounts full_turn = count_unique_reflections(p.unique, p.shells);
  p.full_turn = coverage_totals(full_turn);
  p.totals = p.full_turn;
  print_table_360(full_turn, p.totals, p.shells, out);
  if (!settings.scalepack_files.empty()) take_already_measured(settings, p, out);

  const CountReset selected = select_predictions(p.reflections, p.known, p.unique, p.predictions);
  print_prediction_selection(p.predictions, selected, out);
  if (settings.nframe > 0) {
    print_not_simulated(reset_counts(p.known, p.unique), out);
    const RangeCoverage collection = count_range(p.xfile.oscillation_start_deg, p.xfile.oscillation_end_deg,
                                                 settings.nframe, p.predictions, p.shells, p.unique);
    print_range_table(collection, p.shells, out);
  }

  const SearchPass search{&settings, &p.predictions, &p.known, &p.totals, &p.shells};
  for (size_t t = 0; t < settings.completeness_targets.size(); ++t) {
    const SearchResult result = search_and_report(settings.completeness_targets[t], search, p, out);
    if (page) draw_search_page(result, *page);
    if (scanned) scanned->completeness_deg[t] = align_result(result);
    if (result.stop) throw *result.stop;
  }
  for (size_t c = 0; c < settings.leapfrog.size(); ++c) {
    const LeapfrogResult result = leapfrog_search(settings.leapfrog[c], search, p.unique);
    print_leapfrog(result, p.shells, out);
    if (page) draw_leapfrog_page(result, *page);
    if (scanned) scanned->leapfrog_deg[c] = align_result(result);
    if (result.stop) throw *result.stop;
  }
}

// One crystal orientation: crystal setting, then the chain of simulation, tables and searches.
void run_orientation_pass(int pass, KeywordSettings& settings, PassState& p, std::ostream& out) {
  PostScriptFile page{};
  set_up_crystal(pass, settings, p.xfile, p.detector, page, out);
  simulate_and_search(pass, settings, p, &page, nullptr, out);
  close_ps_file(page);
}

// The directions to align: those given with UVW, then with ALIGN ALL the built-in ones; those
// that would pass the list's capacity are left out, and the run says how many.
AlignDirections align_directions(const KeywordSettings& settings, std::ostream& out) {
  AlignDirections directions = given_directions(settings.uvw);
  if (settings.align_builtin_directions) build_align_directions(settings, directions);
  if (directions.dropped > 0)
    out << common::line("WARNING: At maximum ", I{kMaxAlignDirections, 3}, " directions can be aligned; ",
                        I{directions.dropped, 4}, " built-in directions are not scanned.")
        << '\n';
  return directions;
}

// The ALIGN step on the crystal of the last pass: each direction in turn is put along the
// spindle and the chain of a pass run on it; then the overviews and the ALIGN pages.
void align_step(KeywordSettings& settings, AlignDirections& directions, PassState& p, std::ostream& out) {
  PostScriptFile page{};
  open_ps_file(0, settings, page, out);
  // The zero-setting matrix of the cell the passes used: after TURBO, the scaled one.
  const Matrix3 b0 = zero_setting_matrix(reciprocal_cell(p.xfile.cell), p.xfile.spindle_axis,
                                         p.xfile.vertical_axis, settings.crystal_system.view());
  const Matrix3 b_inverse = inverse_or_identity(b0);
  const Matrix3 datum = p.xfile.orientation;  // the mounted crystal, for the kappa settings
  out << "ALIGN\n";
  for (AlignDirection& d : directions.list) {
    const Alignment a = compute_alignment(d.u, d.v, d.w, b_inverse, out);
    d.unit = a.unit;
    out << "The shortest spindle range will be calculated for a crystal\n";
    out << common::line("with the direct lattice vector [", I{d.u, 3}, I{d.v, 3}, I{d.w, 3},
                        "] alligned along the spindle axis.")
        << '\n';
    out << common::line("This corresponds to crystal rotx ", F{a.rotx_deg, 8, 3}, " roty ", F{a.roty_deg, 8, 3},
                        " rotz ", F{a.rotz_deg, 8, 3})
        << '\n';
    p.xfile.orientation = multiply(rot_spindle(a.rotx_deg), multiply(rot_axis1(a.roty_deg),
                                                                        multiply(rot_axis3(a.rotz_deg), b0)));
    // As the x-file's missetting angles A1, A2, A3 rebuild the matrix: rot_spindle(A3) rot_axis1(A2) rot_axis3(A1).
    p.xfile.missetting_deg = {a.rotz_deg, a.roty_deg, a.rotx_deg};
    simulate_and_search(0, settings, p, nullptr, &d, out);
  }
  print_align_overview(directions, settings, datum, out);
  draw_align_pages(directions, settings, b_inverse, page);
  close_ps_file(page);
}

// The SIMUL step on the first pass: the table of the chosen collection writes every observation
// into the simulated scalepack file. Its search draws no page: the pass's file is closed.
void simul_step(const KeywordSettings& settings, PassState& p, std::ostream& out) {
  const SimulatedScalepack simul{settings.simul_file.str(), &p.predictions, &p.unique.box, &p.xfile, &settings};
  const std::string mode = settings.simul_mode.str();
  float c = 0.0f;
  if (mode == "NFRAM") {
    print_not_simulated(reset_counts(p.known, p.unique), out);
    const int frames = nint(settings.simul_frames);
    const float start = p.xfile.oscillation_start_deg, end = p.xfile.oscillation_end_deg;
    const int written = write_simulated_scalepack(simul, start, end, frames, out);
    const RangeCoverage collection = count_range(start, end, frames, p.predictions, p.shells, p.unique);
    print_range_table(collection, p.shells, out, &written);
  } else {
    c = mode == "AUTO" ? settings.simul_auto_factor * p.full_turn.completeness : settings.simul_completeness;
    print_not_simulated(reset_counts(p.known, p.unique), out);
    out << common::line("SIMUL AUTO option used. Will calculate a redundancy table for ", common::F{100.0f * c, 6, 2},
                        "% completeness")
        << '\n';
    const SearchPass search{&settings, &p.predictions, &p.known, &p.totals, &p.shells};
    const SearchResult result = search_and_report(c, search, p, out, &simul);
    if (result.stop) throw *result.stop;
  }
  append_result_line(kSimulResultFile, p.last_shortest.start_deg, p.last_shortest.end_deg, c, out);
  out << '\n';
}

void run_passes(std::istream& in, std::ostream& out) {
  const SpaceGroupTable table = build_space_group_table();
  KeywordSettings settings{};
  read_keywords(in, table, settings, out);
  AlignDirections directions{};
  if (settings.align == kAlignOn) directions = align_directions(settings, out);
  // The ALIGN step works on the crystal of the last pass.
  PassState last{};
  run_orientation_pass(1, settings, last, out);
  if (settings.simul_on) simul_step(settings, last, out);
  if (settings.orientation_count == 2) {
    out << "\nTWO-SWEEP OPTION\nnow calculating strategy for 2nd crystal orientation\n\n";
    last = PassState{};
    run_orientation_pass(2, settings, last, out);
  }
  if (settings.align == kAlignOn) align_step(settings, directions, last, out);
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
      " RESOLUTION, ORIENTATION, TURBO, ALIGN, UVW, SIMUL, KAPPA.",
      "",
      " meridant --help prints this text, meridant --version the version.",
  };
}

}  // namespace meridant
