// Reads MOSFLM test data: the parameter file, the background per resolution, the intensity files.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "corvan/input/background_analysis.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

constexpr std::size_t kMosflmLineLength = 100;            // parameter and background lines
constexpr std::size_t kMosflmIntensityLineLength = 1024;  // intensity lines
constexpr std::size_t kMosflmKeywordLength = 32;
constexpr std::size_t kMosflmDetectorWordLength = 32;
constexpr int kMosflmKeywords = 19;
constexpr const char* kMosflmStartLine = "# parameter file for CORVAN";
constexpr const char* kMosflmEndLine = "# end of parameter file for CORVAN";

// The measurement box of MOSFLM (RASTER): NXS x NYS cells, a rim of NRX and NRY background
// cells and corners of NC cells cut off diagonally.
struct MeasurementBox {
  int nxs = 0, nys = 0, nc = 0, nrx = 0, nry = 0;
};

struct MeasurementBoxCells {
  int background = 0;  // n_bg
  int spot = 0;        // n_spot
};

// Spot and background cells of the box.
MeasurementBoxCells count_box_cells(const MeasurementBox& box);

// The input stage of input type m: of the two files, the one that starts with the start line is
// the parameter file, the other the background file. Gives the beam, geometry, spot shape and
// background measurement and the crystal, as the image analysis does for the DENZO types, with
// the detector's read offset per read. Warnings go to `warnings`; every fault of the files
// ends the run (status 1) naming the file.
TestExposureAnalysis read_mosflm_parameters(const std::string& first, const std::string& second,
                                            const DetectorConstants& detector, const TestExposure& exposure,
                                            std::ostream& warnings);

// The test reflections of the intensity files in turn: each intensity corrected for the air on
// its path, times the lattice factor, over epsilon.
TestReflectionList read_mosflm_intensities(const std::vector<std::string>& names,
                                           const DetectorConstants& detector,
                                           const TestExposureAnalysis& exposure);

// The reflections of one intensity file, after those of the files before it.
void append_mosflm_intensities(const std::string& name, const DetectorConstants& detector,
                               const TestExposureAnalysis& exposure, TestReflectionList& reflections);

}  // namespace corvan
