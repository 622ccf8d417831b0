// Reads DENZO x-files: orientation, reflections, profile mask and trailer keywords.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "corvan/records/run_state.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace corvan {

constexpr std::size_t kXFileLineLength = 100;  // longer lines are cut
constexpr int kXFileTerminator = 999;          // columns 1-4 of the line that ends the reflections
constexpr int kBackgroundCell = 1;             // profile-mask cell values
constexpr int kSpotCell = 2;
constexpr float kMaxPartialityFactor = 2.5f;  // less than 40 % recorded: too uncertain to use
constexpr float kMosaicityWidthRatio = 2.0f;  // mosaicity above twice the width draws a warning
constexpr float kShortestCellEdge = 1.0f;     // A: shorter than any bond, no crystal's axis
// Cell and orientation matrix of one x-file agree to the file's digits; a cell that differs
// more than this from the cell the matrix implies belongs to another crystal or setting.
constexpr double kCellMatrixTolerance = 0.01;

// One reflection line as the header pass keeps it (the image analysis uses these).
struct XFileSpot {
  float u = 0;  // predicted centre, first image coordinate, pixels
  float v = 0;  // predicted centre, second image coordinate, pixels
  float intensity = 0;
  float second_intensity = 0;
  float sigma = 0;
  float scale = 0;  // x-file intensity units per image count
};

// The profile mask of DENZO: 1 background cell, 2 spot cell, other values neither.
struct ProfileMask {
  int width = 0;   // m_x: cells per mask line (characters)
  int height = 0;  // m_y: number of mask lines
  // Cells not given in the file stay background.
  std::array<std::int8_t, kProfileMaskSize* kProfileMaskSize> cells = filled_with_background();

  // Cell (a, b), both counted from 1: mask line a, character b of that line.
  int cell(int a, int b) const { return cells[index(a, b)]; }
  void set_cell(int a, int b, int value) { cells[index(a, b)] = static_cast<std::int8_t>(value); }

 private:
  static std::size_t index(int a, int b) {
    return static_cast<std::size_t>(a - 1) * kProfileMaskSize + static_cast<std::size_t>(b - 1);
  }
  static std::array<std::int8_t, kProfileMaskSize * kProfileMaskSize> filled_with_background() {
    std::array<std::int8_t, kProfileMaskSize * kProfileMaskSize> c{};
    c.fill(kBackgroundCell);
    return c;
  }
};

// The spindle range of one image, degrees. A negative value in the file has 360 added, so a
// range across 0 ("-0.50 to 0.50") is stored as 359.5 to 0.5 and handled cyclically.
struct OscillationRange {
  float start = 0;
  float end = 0;

  float width() const;                    // end - start, plus 360 when negative
  float from_start(float phi_deg) const;  // phi - start, brought into [0, 360)
  bool contains(float phi_deg) const { return from_start(phi_deg) <= width(); }
};

// What the header pass reads: the beam and the crystal, and for the image analysis the spots,
// the profile mask, the beam position and the oscillation range.
struct XFileHeader {
  std::string path;  // the x-file read, for messages
  BeamGeometry beam;
  TestData crystal;             // the model is the statistics stage's to fit
  SpaceGroupSymmetry symmetry;  // of the crystal's space group
  std::vector<XFileSpot> spots;
  ProfileMask mask;
  float beam_x_mm = 0;
  float beam_y_mm = 0;
  OscillationRange oscillation;
};

// Header pass over the first x-file: orientation, distance (pixels) and wavelength, every
// reflection's image columns, the profile mask and the trailer keywords; then sets up the
// space group and the reciprocal basis. Spot half-axes missing from the file are taken from
// the mask (with a warning on `warnings`), which needs the detector's pixel size.
// Every failure ends the run with status 1.
XFileHeader read_xfile_header(const std::string& name, const DetectorConstants& detector,
                              std::ostream& warnings);

// The cell (a, b, c in A, alpha, beta, gamma in degrees) that an orientation matrix implies:
// its columns are the reciprocal axes, so the rows of its inverse are the real axes. Empty for a
// singular matrix.
std::optional<std::array<double, 6>> cell_of_orientation(const Matrix3& orientation);

// Reciprocal-lattice points within 1/d = d_star of the lattice of an orientation matrix:
// the sphere's volume over the reciprocal cell's.
double lattice_points_within(const Matrix3& orientation, double d_star);

// The highest resolution (1/d, 1/A) on the image: no spot lies farther from the beam than half
// the image's larger side, wherever the beam is.
double image_edge_d_star(const DetectorConstants& detector, float distance_px, float wavelength);

// Reflection pass over one x-file: appends its accepted reflections, corrected for
// partiality, to the list of the files before it, and returns the file's wavelength.
float read_one_xfile(const std::string& name, const SpaceGroupSymmetry& symmetry, const TestData& test_data,
                     TestReflectionList& reflections, std::ostream& warnings);

// The test reflections of all x-files, and the wavelength of the last one, which the plan
// takes over the first file's.
struct XFileReflections {
  TestReflectionList reflections;
  float wavelength = 0;  // A
};

// Reflection pass over every x-file in turn; ends the run when no reflection is accepted from
// all of them.
XFileReflections read_xfile_reflections(const std::vector<std::string>& xfile_names,
                                        const TestData& test_data, const SpaceGroupSymmetry& symmetry,
                                        std::ostream& warnings);

// Angular width (degrees) over which a reflection with reciprocal vector s (laboratory frame,
// y along the spindle) passes through the Ewald sphere for a crystal of the given mosaicity;
// empty when the reflection lies so close to the spindle axis that the width is undefined.
std::optional<float> reflection_width(float mosaicity_deg, float wavelength, const std::array<float, 3>& s);

// Factor from the recorded to the full intensity of a partial reflection centred at phi_deg,
// for a triangular profile of full width W; empty when the profile lies wholly inside the
// range (the reflection is then not partial by this image).
std::optional<float> partiality_factor(const OscillationRange& range, float phi_deg, float width_w);

// A factor above the limit (or not a number) means too little of the reflection was recorded.
inline bool usable_partiality_factor(float factor) { return factor <= kMaxPartialityFactor; }

}  // namespace corvan
