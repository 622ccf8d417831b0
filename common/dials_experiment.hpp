// Reads a DIALS experiment list (.expt, JSON): beam, detector panel, goniometer, scan, crystal and profile of
// one experiment.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/dials_frame.hpp"

namespace common {

// A crystal far smaller than any cell's edge or a file with millions of experiments is no
// experiment list DIALS wrote: these bound what the reader takes in.
constexpr std::size_t kDialsPanels = 1024;
constexpr std::size_t kDialsScanImages = 10000000;
// No crystal has an axis shorter than a bond or longer than the largest cells measured (virus
// crystals reach some 1500 A), nor axes within about half a degree of one plane (the cell's
// volume over the product of its edges, 1 for a right-angled cell, is below 0.01 only there):
// such a cell would send every reflection to a resolution no detector sees.
constexpr double kShortestCrystalAxis = 1.0;     // A
constexpr double kLongestCrystalAxis = 10000.0;  // A
constexpr double kFlattestCell = 0.01;
// Panels whose normals differ by more than this, or whose planes lie apart by more than a
// tenth of a pixel, do not form one flat detector.
constexpr double kCoplanarAngleDeg = 0.01;
constexpr double kCoplanarOffsetPixels = 0.1;

struct DialsPanel {
  Vec3d fast_axis{}, slow_axis{}, origin_mm{};
  std::array<int, 2> image_size{};        // fast, slow pixels
  std::array<double, 2> pixel_size_mm{};  // fast, slow
  std::array<double, 2> trusted_range{};  // lowest and highest count the panel trusts
};

struct DialsScan {
  int first_image = 0, last_image = 0;
  double start_deg = 0, width_deg = 0;  // the first image's start and every image's width
  std::vector<double> exposure_time_s;  // per image
};

// One experiment of the list, with the models it names.
struct DialsExperiment {
  std::string path;        // the file, for messages
  std::size_t index = 0;   // its place in the list, counted from 0 as DIALS' id column counts
  std::string identifier;  // empty where the list gives none
  double wavelength = 0;   // A
  Vec3d beam_direction{};  // towards the source
  double polarization_fraction = 0;
  Vec3d polarization_normal{};
  std::vector<DialsPanel> panels;
  Vec3d rotation_axis{};
  Mat33d fixed_rotation = Mat33d::identity();
  Mat33d setting_rotation = Mat33d::identity();
  DialsScan scan;
  std::array<Vec3d, 3> real_axes{};   // a, b, c, A
  std::string hall_symbol;            // the space group as DIALS names it
  std::optional<double> sigma_m_deg;  // the profile model's mosaic spread, where one is given
};

// Reads experiment `chosen` of the list at `path`, or its only experiment when none is chosen.
// Refuses, with one message naming the file and the field and status 1: a file that is no
// JSON or is cut short, a missing or malformed field, a list of several experiments when none
// is chosen (or a choice beyond the list), an experiment without a crystal or a scan, a
// crystal whose axes no crystal has, and a detector of several panels that do not lie in one
// plane.
DialsExperiment read_dials_experiment(const std::string& path,
                                      std::optional<std::size_t> chosen = std::nullopt);

// The geometry of an experiment for the frame conversion (its first panel's plane).
DialsGeometry dials_geometry(const DialsExperiment& experiment);

// An experiment-list argument may choose one experiment by ending in ":N" (N from 0); the name
// is then the part before it. A name that exists as written is taken whole.
struct ExperimentChoice {
  std::string path;
  std::optional<std::size_t> chosen;
};
ExperimentChoice experiment_choice(const std::string& argument);

}  // namespace common
