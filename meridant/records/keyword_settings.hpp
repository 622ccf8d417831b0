// Everything the keyword input sets: KeywordSettings, its defaults, limits and the detector names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/fixed_text.hpp"

namespace meridant {

constexpr int kMaxCompletenessTargets = 10;
constexpr int kMaxScalepackFiles = 10;
constexpr int kMaxLeapfrogCommands = 25;
constexpr int kMaxOrientationAngles = 10;
constexpr int kMaxUvwDirections = 100;
// The ALIGN step names a direction in three characters an index ("[" 3I3 "]"): larger indices
// would print as asterisks, and a direct-lattice vector a hundred cells long is no mounting axis.
constexpr int kMaxUvwIndex = 99;
constexpr int kMaxResolutionBins = 40;
constexpr int kDefaultResolutionBins = 10;
constexpr int kDefaultNaverage = 2001;
constexpr int kNaverageAfterBadValue = 1001;
constexpr float kResolutionNotGiven = -999.9f;
constexpr float kMaxTurbo = 10.0f;
constexpr float kMaxKappaAlpha =
    90.0f;  // degrees; a kappa axis beyond the normal to the spindle is the same axis reversed

template <std::size_t N>
common::FixedText<N> fixed_text(std::string_view text) {
  common::FixedText<N> t;
  t.assign(text);
  return t;
}

// ALIGN: off, or each direction put along the spindle in turn.
enum class AlignOption { off, on };

// SIMUL: off, or the collection whose observations the simulated scalepack file holds: NFRAME
// frames from the x-file's start, the shortest range of a completeness, or (AUTO) of the
// completeness a full turn gives times the AUTO factor.
enum class SimulMode { off, frames, completeness, automatic };

struct LeapfrogCommand {
  float sweep_deg = 0.0f;
  float step_deg = 0.0f;
  float completeness = 0.0f;  // fraction
};

struct UvwDirection {
  int u = 0, v = 0, w = 0;
};

// The kind of file that gives a pass its crystal: a DENZO x-file or XDS' XPARM.XDS.
enum class CrystalFile { denzo_xfile, xds_xparm };

struct KeywordSettings {
  common::FixedText<132> xfile_name[2];
  CrystalFile crystal_file[2] = {CrystalFile::denzo_xfile, CrystalFile::denzo_xfile};
  bool xfile_given = false;  // an XFILE, X1FILE, XPARM or EXPT was accepted
  // EXPT: a DIALS experiment list (FILE:N chooses experiment N) in place of the first x-file.
  std::string experiment_list;
  int orientation_count = 0;

  bool space_group_given = false;
  int space_group_number = 1;
  common::FixedText<15> space_group_name = fixed_text<15>("P1");
  common::FixedText<15> group_name;  // point group (anomalous) or Laue group
  common::FixedText<15> crystal_system;
  char lattice = 'P';
  int symmetry_index = 1;

  std::vector<float> completeness_targets{1.00f, 0.99f, 0.98f, 0.97f, 0.96f, 0.95f};  // fractions
  int nframe = -1;                                                                    // off
  int nbins = kDefaultResolutionBins;
  int detector_format = 1;    // DIP2000; the codes are in detector_formats.hpp
  bool format_given = false;  // a FORMAT command was read; without one EXPT takes the panel
  common::FixedText<40> psfile_name = fixed_text<40>("meridant.ps");
  int naverage = kDefaultNaverage;                     // odd
  std::vector<common::FixedText<40>> scalepack_files;  // ALREADY MEASURED
  std::vector<LeapfrogCommand> leapfrog;
  bool anomalous = false;
  float resolution_low = kResolutionNotGiven;   // angstrom, the larger number
  float resolution_high = kResolutionNotGiven;  // angstrom
  std::vector<float> orientation_angles_deg;
  float turbo = 1.0f;
  AlignOption align = AlignOption::off;
  bool align_builtin_directions = false;
  std::vector<UvwDirection> uvw;
  // KAPPA: the angle between the omega (spindle) axis and the kappa axis; when given, the ALIGN
  // overview adds the kappa and phi settings of every direction.
  bool kappa_given = false;
  float kappa_alpha_deg = 0.0f;

  SimulMode simul = SimulMode::off;
  float simul_frames = 100.0f;
  float simul_completeness = 0.98f;
  float simul_auto_factor = 0.999f;
  common::FixedText<132> simul_file;

  // JSONFILE: the run's results as JSON for pipelines; empty when not asked for.
  common::FixedText<132> json_file;
};

}  // namespace meridant
