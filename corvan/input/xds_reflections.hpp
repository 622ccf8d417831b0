// Reads XDS' unmerged reflection files, INTEGRATE.HKL and XDS_ASCII.HKL: header keys and records.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvan {

// No sweep of today's detectors gives more reflection records than this; a file holding more
// is refused rather than filling the memory.
constexpr std::size_t kXdsRecords = 20000000;
// Records of the files are short (INTEGRATE.HKL's 21 items take some 180 characters); longer
// lines are cut, and then hold another number of items than the header declares.
constexpr std::size_t kXdsLineLength = 1024;
constexpr int kXdsItems = 100;

// One reflection as the file gives it. Intensities are after XDS' Lorentz-polarisation
// correction; position is the detector coordinate of the centre (pixels from XDS' first pixel
// centre at 1) and the frame coordinate, where the file gives them.
struct XdsRecord {
  std::array<int, 3> hkl{};
  double intensity = 0;
  double sigma = 0;
  std::optional<std::array<double, 3>> position;
};

// What the file holds: its records with a positive sigma, how many rejected ones it left out,
// and the profile widths INTEGRATE.HKL's header gives (degrees, standard deviations).
struct XdsReflectionFile {
  std::string path;
  bool integrate_file = false;  // !OUTPUT_FILE=INTEGRATE.HKL
  std::vector<XdsRecord> records;
  int rejected = 0;  // records whose negative sigma marks them rejected
  std::optional<double> reflecting_range_esd_deg;
  std::optional<double> beam_divergence_esd_deg;
};

// Reads INTEGRATE.HKL or XDS_ASCII.HKL: the header's keys pick the columns, the records read
// in XDS' fixed columns (which always leave a blank before each field) or in free format. A
// record with a negative sigma is one XDS rejected: it is left out, counted, and a warning on
// `warnings` says how many. Refused, with one line naming the file (and line) and status 1: a
// merged file (MERGE=TRUE: the planner needs every observation), a file cut before
// !END_OF_HEADER or before !END_OF_DATA, a record with another count of items than the header
// declares, a header without the items H, K, L, IOBS and SIGMA(IOBS), an item that does not
// read.
XdsReflectionFile read_xds_reflections(const std::string& path, std::ostream& warnings);

}  // namespace corvan
