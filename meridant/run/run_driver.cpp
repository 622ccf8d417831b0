// The meridant run: keyword input, one pass per crystal orientation, run banners.
#include "meridant/run/run_driver.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "meridant/input/crystal_setting.hpp"
#include "meridant/input/experiment_list.hpp"
#include "meridant/input/keyword_input.hpp"
#include "meridant/input/xfile.hpp"
#include "meridant/input/xparm.hpp"
#include "meridant/output/align_report.hpp"
#include "meridant/output/json_results.hpp"
#include "meridant/output/new_xfile.hpp"
#include "meridant/output/postscript_pages.hpp"
#include "meridant/output/redundancy_tables.hpp"
#include "meridant/output/result_files.hpp"
#include "meridant/output/search_report.hpp"
#include "meridant/output/simulated_scalepack.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/records/run_stop.hpp"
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

// The crystal of a pass: its x-file (TURBO applied) and the detector.
struct Crystal {
  XFileData xfile;
  DetectorModel detector;
};

// EXPT takes the place of the first x-file.
bool from_experiment_list(int pass, const KeywordSettings& settings) {
  return pass == 1 && !settings.experiment_list.empty();
}

// The crystal setting of a pass: x-file (or experiment list), TURBO, matrix check and the
// setting prints.
Crystal set_up_crystal(int pass, KeywordSettings& settings, PostScriptFile& page, std::ostream& out) {
  Crystal c;
  const bool from_experiment = from_experiment_list(pass, settings);
  if (from_experiment)
    read_experiment_list(settings, c.xfile, out);
  else if (settings.crystal_file[pass - 1] == CrystalFile::xds_xparm)
    read_xparm(pass, settings, c.xfile, out);
  else
    read_xfile(pass, settings, c.xfile, out);
  if (settings.turbo > 1.0f) turbo_scale(settings.turbo, c.xfile, out);
  // An experiment list gives the matrix itself, no missetting angles to rebuild it from.
  if (!from_experiment) check_orientation_matrix(c.xfile, settings, out);
  c.detector = setup_detector(settings.detector_format, c.xfile);

  out << "open_psfile\n";
  open_ps_file(pass, settings, page, out);
  out << "start_orientation\n";
  print_crystal_setting(c.xfile.oscillation_start_deg, SettingAngle::oscillation_start, c.xfile, settings,
                        out);
  if (!settings.orientation_angles_deg.empty()) {
    for (float phi : settings.orientation_angles_deg)
      print_crystal_setting(phi, SettingAngle::orientation, c.xfile, settings, out);
    write_rotation_file(c.xfile, kRotationFile, out);
  }
  return c;
}

// What the simulation of a crystal setting and the counts that need no search make; once made,
// only read.
struct SimulatedPass {
  Simulation sim{};
  ShellEdges shells{};
  CoverageTotals full_turn{};  // of the 360-degree table, before any known reflections
  CoverageTotals totals{};     // what the searches aim at
  KnownTally known{};          // the known observations (ALREADY MEASURED), where every count starts
  Predictions predictions{};

  SearchPass search(const KeywordSettings& settings) const {
    return {&settings, &predictions, &sim.unique, &known, &totals, &shells};
  }
};

// What the searches of a pass found beyond what they print and draw: the shortest range of the
// last completeness search that found one, and each search's result as the ALIGN overview shows it.
struct PassSearches {
  RangeSolution last_shortest{0.0f, 0.0f, kNoRangeYet};
  std::vector<float> completeness_deg;
  std::vector<float> leapfrog_deg;
};

// A completeness search, its report and its line in the result file; with a simulated file, its
// table writes the file. The page, if any, is drawn by the caller.
SearchResult search_and_report(float target, const KeywordSettings& settings, const SimulatedPass& p,
                               std::ostream& out, const SimulatedScalepack* simul = nullptr) {
  SearchResult result = search_completeness(target, p.search(settings));
  print_search(result, p.shells, out, simul);
  if (result.table)
    append_result_line(kSearchResultFile, result.shortest.start_deg, result.shortest.end_deg,
                       result.table->counts.completeness_total, out);
  return result;
}

// The reflections already measured, shown with the full turn and alone; returns what the
// searches then aim at: the completeness that includes them.
CoverageTotals show_already_measured(const SimulatedPass& p, std::ostream& out) {
  const TableCounts with_known =
      count_unique_reflections(p.sim.unique, add_tallies(p.sim.full_turn, p.known.tally), p.shells);
  print_already_measured_table(0, with_known, p.shells, out);
  CoverageTotals totals = p.full_turn;
  totals.observable = with_known.covered_total;
  totals.missing = with_known.missing_total;
  print_not_simulated(p.known.coverage, out);
  print_already_measured_table(1, count_unique_reflections(p.sim.unique, p.known.tally, p.shells), p.shells,
                               out);
  return totals;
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

// The simulation of a crystal setting, the full-turn table, the known observations and the
// recordable observations in spindle order. With write_xfile the new x-file is written; with json
// the full-turn table goes to it too. recycled, a pass no longer wanted, lends its storage to the
// new one and is not read.
SimulatedPass simulate_pass(int pass, const KeywordSettings& settings, const Crystal& c, bool write_xfile,
                            SimulatedPass recycled, std::ostream& out, JsonResults* json = nullptr) {
  SimulatedPass p{simulate_reflections(c.xfile, settings, c.detector, out, std::move(recycled.sim))};
  // The new x-file is the x-file with the predictions put in: XPARM.XDS gives none to copy.
  if (write_xfile && settings.crystal_file[pass - 1] == CrystalFile::denzo_xfile)
    write_new_xfile(pass, settings, c.xfile, c.detector, p.sim.image, out);

  p.shells = make_shells(settings.resolution_high, settings.resolution_low, settings.nbins);
  const TableCounts full_turn = count_unique_reflections(p.sim.unique, p.sim.full_turn, p.shells);
  p.full_turn = coverage_totals(full_turn);
  p.totals = p.full_turn;
  print_table_360(full_turn, p.totals, p.shells, out);
  if (json) json->add_full_turn(full_turn, p.totals, p.shells);
  KnownReflections known;
  if (!settings.scalepack_files.empty())
    known = read_already_measured(settings, c.xfile, p.sim.unique.box, out);
  p.known = count_known(known, p.sim.unique);
  if (known.files_given) p.totals = show_already_measured(p, out);

  p.predictions = select_predictions(p.sim.reflections, std::move(recycled.predictions));
  print_prediction_selection(p.predictions, p.known.coverage, out);
  return p;
}

// The NFRAME table and the search for every completeness target and every LEAPFROG command.
// With a page, each search draws its page; with json, each search's result goes to it before a
// stop the search met ends the run.
PassSearches search_pass(const KeywordSettings& settings, const Crystal& c, const SimulatedPass& p,
                         PostScriptFile* page, std::ostream& out, JsonResults* json = nullptr) {
  if (settings.nframe > 0) {
    print_not_simulated(p.known.coverage, out);
    const RangeCoverage collection =
        count_range(c.xfile.oscillation_start_deg, c.xfile.oscillation_end_deg, settings.nframe,
                    p.predictions, p.sim.unique, p.known.tally, p.shells);
    print_range_table(collection, p.shells, out);
  }
  PassSearches found;
  for (float target : settings.completeness_targets) {
    const SearchResult result = search_and_report(target, settings, p, out);
    if (result.shortest_found) found.last_shortest = result.shortest;
    if (page) draw_search_page(result, *page);
    if (json) json->add_search(result, p.shells);
    found.completeness_deg.push_back(align_result(result));
    if (result.stop) fail(*result.stop);
  }
  for (const LeapfrogCommand& command : settings.leapfrog) {
    const LeapfrogResult result = leapfrog_search(command, p.search(settings));
    print_leapfrog(result, p.shells, out);
    if (page) draw_leapfrog_page(result, *page);
    if (json) json->add_leapfrog(result, p.shells);
    found.leapfrog_deg.push_back(align_result(result));
    if (result.stop) fail(*result.stop);
  }
  return found;
}

// One crystal orientation, as the SIMUL and ALIGN steps take it up.
struct OrientationPass {
  Crystal crystal;
  SimulatedPass simulated;
  PassSearches found;
};

// Runs a step that draws into page and closes the file after it, also when the step stops the
// run: a stopped run leaves every PostScript file it opened whole, with the pages drawn before
// the stop (a page a stopped search was drawing is finished) and its closing "restore".
template <class Step>
void with_ps_file(PostScriptFile& page, Step step) {
  try {
    step();
  } catch (...) {
    close_ps_file(page);
    throw;
  }
  close_ps_file(page);
}

// One crystal orientation: crystal setting, then the chain of simulation, tables and searches,
// with its page, new x-file and, with json, its results; recycled lends its storage to the
// simulation.
OrientationPass run_orientation_pass(int pass, KeywordSettings& settings, SimulatedPass recycled,
                                     JsonResults* json, std::ostream& out) {
  PostScriptFile page{};
  OrientationPass made;
  if (json) json->begin_pass(pass);
  with_ps_file(page, [&] {
    made.crystal = set_up_crystal(pass, settings, page, out);
    // The new x-file rewrites the x-file read; an experiment list has none to rewrite.
    made.simulated = simulate_pass(pass, settings, made.crystal, !from_experiment_list(pass, settings),
                                   std::move(recycled), out, json);
    made.found = search_pass(settings, made.crystal, made.simulated, &page, out, json);
  });
  return made;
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

// The ALIGN step on the crystal of the last pass, into the file of pass digit 0: each direction
// in turn is put along the spindle and the chain of a pass run on it, without pages or files;
// then the overviews (also into json, if any) and the ALIGN pages. Each direction's pass lends
// its storage to the next (the first gets recycled's).
void align_directions_on_spindle(const KeywordSettings& settings, AlignDirections& directions,
                                 const Crystal& mounted, SimulatedPass recycled, PostScriptFile& page,
                                 JsonResults* json, std::ostream& out) {
  open_ps_file(0, settings, page, out);
  // The zero-setting matrix of the cell the passes used: after TURBO, the scaled one.
  const Matrix3 b0 = zero_setting_matrix(reciprocal_cell(mounted.xfile.cell), mounted.xfile.spindle_axis,
                                         mounted.xfile.vertical_axis, settings.crystal_system.view());
  const Matrix3 b_inverse = inverse_or_identity(b0);
  out << "ALIGN\n";
  for (AlignDirection& d : directions.list) {
    const Alignment a = compute_alignment(d.u, d.v, d.w, b_inverse, out);
    d.unit = a.unit;
    out << "The shortest spindle range will be calculated for a crystal\n";
    out << common::line("with the direct lattice vector [", I{d.u, 3}, I{d.v, 3}, I{d.w, 3},
                        "] alligned along the spindle axis.")
        << '\n';
    out << common::line("This corresponds to crystal rotx ", F{a.rotx_deg, 8, 3}, " roty ",
                        F{a.roty_deg, 8, 3}, " rotz ", F{a.rotz_deg, 8, 3})
        << '\n';
    Crystal aligned = mounted;
    aligned.xfile.orientation = multiply(
        rot_spindle(a.rotx_deg), multiply(rot_axis1(a.roty_deg), multiply(rot_axis3(a.rotz_deg), b0)));
    // As the x-file's missetting angles A1, A2, A3 rebuild the matrix: rot_spindle(A3) rot_axis1(A2)
    // rot_axis3(A1).
    aligned.xfile.missetting_deg = {a.rotz_deg, a.roty_deg, a.rotx_deg};
    SimulatedPass simulated = simulate_pass(0, settings, aligned, false, std::move(recycled), out);
    const PassSearches found = search_pass(settings, aligned, simulated, nullptr, out);
    recycled = std::move(simulated);
    std::copy(found.completeness_deg.begin(), found.completeness_deg.end(), d.completeness_deg.begin());
    std::copy(found.leapfrog_deg.begin(), found.leapfrog_deg.end(), d.leapfrog_deg.begin());
  }
  // The mounted crystal gives the kappa settings.
  print_align_overview(directions, settings, mounted.xfile.orientation, out);
  if (json) json->add_align(directions, settings, mounted.xfile.orientation);
  draw_align_pages(directions, settings, b_inverse, page);
}

// The ALIGN step with its file closed after it, also when the step stops the run.
void align_step(const KeywordSettings& settings, AlignDirections& directions, const Crystal& mounted,
                SimulatedPass recycled, JsonResults* json, std::ostream& out) {
  PostScriptFile page{};
  with_ps_file(page, [&] {
    align_directions_on_spindle(settings, directions, mounted, std::move(recycled), page, json, out);
  });
}

// The SIMUL step on the first pass: the table of the chosen collection writes every observation
// into the simulated scalepack file. Its search draws no page: the pass's file is closed.
void simul_step(const KeywordSettings& settings, const OrientationPass& first, std::ostream& out) {
  const XFileData& xfile = first.crystal.xfile;
  const SimulatedPass& p = first.simulated;
  const SimulatedScalepack simul{settings.simul_file.str(), &p.predictions, &p.sim.unique, &xfile, &settings};
  float c = 0.0f;
  RangeSolution shortest = first.found.last_shortest;
  if (settings.simul == SimulMode::frames) {
    print_not_simulated(p.known.coverage, out);
    const int frames = nint(settings.simul_frames);
    const float start = xfile.oscillation_start_deg, end = xfile.oscillation_end_deg;
    const int written = write_simulated_scalepack(simul, start, end, frames, out);
    const RangeCoverage collection =
        count_range(start, end, frames, p.predictions, p.sim.unique, p.known.tally, p.shells);
    print_range_table(collection, p.shells, out, &written);
  } else {
    c = settings.simul == SimulMode::automatic ? settings.simul_auto_factor * p.full_turn.completeness
                                               : settings.simul_completeness;
    print_not_simulated(p.known.coverage, out);
    out << common::line("SIMUL AUTO option used. Will calculate a redundancy table for ",
                        common::F{100.0f * c, 6, 2}, "% completeness")
        << '\n';
    const SearchResult result = search_and_report(c, settings, p, out, &simul);
    if (result.shortest_found) shortest = result.shortest;
    if (result.stop) fail(*result.stop);
  }
  append_result_line(kSimulResultFile, shortest.start_deg, shortest.end_deg, c, out);
  out << '\n';
}

// The passes, the SIMUL step and the ALIGN step of a run whose keywords are read.
void run_steps(KeywordSettings& settings, JsonResults* json, std::ostream& out) {
  AlignDirections directions{};
  if (settings.align == AlignOption::on) directions = align_directions(settings, out);
  OrientationPass last = run_orientation_pass(1, settings, {}, json, out);
  if (settings.simul != SimulMode::off) simul_step(settings, last, out);
  // A pass no longer wanted lends its storage to the next simulation. The ALIGN step works on
  // the crystal of the last pass.
  if (settings.orientation_count == 2) {
    out << "\nTWO-SWEEP OPTION\nnow calculating strategy for 2nd crystal orientation\n\n";
    last = run_orientation_pass(2, settings, std::move(last.simulated), json, out);
  }
  if (settings.align == AlignOption::on)
    align_step(settings, directions, last.crystal, std::move(last.simulated), json, out);
}

void run_passes(std::istream& in, std::ostream& out) {
  const SpaceGroupTable table = build_space_group_table();
  KeywordSettings settings{};
  read_keywords(in, table, settings, out);
  JsonResults results;
  JsonResults* json = settings.json_file == "" ? nullptr : &results;
  // A stop leaves the JSON file of what finished before it, marked unfinished.
  try {
    run_steps(settings, json, out);
  } catch (...) {
    if (json) write_json_results(settings.json_file.str(), results, false, out);
    throw;
  }
  if (json) write_json_results(settings.json_file.str(), results, true, out);
}

}  // namespace

int run_meridant(std::istream& in, std::ostream& out, const RunClock& clock) {
  out << start_banner(clock) << '\n';
  int status = 0;
  try {
    run_passes(in, out);
  } catch (const common::RunStop& stop) {
    for (const auto& line : stop.lines) out << line << '\n';
    status = stop.exit_status;
  } catch (const std::bad_alloc&) {
    out << "ERROR: Not enough memory for this run; use smaller RESOLUTION limits or the TURBO option.\n";
    status = kStopStatus;
  }
  out << end_banner(clock) << '\n';
  out.flush();
  return status;
}

int run_meridant(std::istream& in, std::ostream& out) { return run_meridant(in, out, system_run_clock()); }

std::vector<std::string> help_lines() {
  return {
      " meridant finds the spindle start angles and rotation ranges that reach a wanted",
      " completeness and redundancy, from a DENZO x-file, a DIALS experiment list or XDS'",
      " XPARM.XDS.",
      "",
      " usage: meridant < KEYWORD_FILE",
      "",
      " It takes no arguments: keyword commands are read from standard input, one per line",
      " (a line starting with > is a comment), and the tables are printed on standard output.",
      " Keywords (the first four letters count): XFILE, X1FILE, X2FILE, EXPT, XPARM, SPACE GROUP,",
      " COMPLETENESS, NFRAMES, NBINS, FORMAT, PSFILE, NAVERAGE, ALREADY MEASURED, LEAPFROG, ANOMALOUS,",
      " RESOLUTION, ORIENTATION, TURBO, ALIGN, UVW, SIMUL, KAPPA, JSONFILE.",
      "",
      " meridant --help prints this text, meridant --version the version.",
  };
}

}  // namespace meridant
