// A simulated orientation pass of a generated crystal, run stage by stage in-process.
#pragma once

#include <sstream>
#include <string>
#include <utility>

#include "meridant/input/xfile.hpp"
#include "meridant/records/keyword_settings.hpp"
#include "meridant/simulation/coverage.hpp"
#include "meridant/simulation/detector_model.hpp"
#include "meridant/simulation/predictions.hpp"
#include "meridant/simulation/reflection_simulation.hpp"
#include "meridant/symmetry/space_groups.hpp"
#include "tests/meridant/xfile_fixture.hpp"

namespace meridant_test {

// Keeps each stage's result of one pass. The output field holds every message the reading and
// simulation stages wrote.
struct SimulatedPass {
  meridant::KeywordSettings settings{};
  meridant::XFileData xfile{};
  meridant::DetectorModel detector{};
  meridant::SimulatedReflections reflections{};
  meridant::UniqueReflections unique{};
  meridant::Tally full_turn{};
  meridant::ImagePredictions image{};
  std::string output;
};

struct PassChoice {
  int space_group = 1;
  bool anomalous = false;
  float resolution_low = 0.0f;  // 0: the x-file's limits
  float resolution_high = 0.0f;
  int detector_format = 1;
};

inline SimulatedPass simulate_pass(const GeneratedXFile& gen, const PassChoice& choice) {
  // Built once per process and shared by every call.
  static const auto table = meridant::build_space_group_table();
  ScratchDir dir;
  SimulatedPass p;
  p.settings.anomalous = choice.anomalous;
  p.settings.detector_format = choice.detector_format;
  meridant::find_space_group_by_number(table, choice.space_group, p.settings);
  // Only a positive low limit overrides the x-file's limits, and the high limit is then taken as
  // given.
  if (choice.resolution_low > 0.0f) {
    p.settings.resolution_low = choice.resolution_low;
    p.settings.resolution_high = choice.resolution_high;
  }
  // The file name goes into the first slot, and read_xfile below is asked for pass 1.
  p.settings.xfile_name[0].assign(dir.write("pass.x", xfile_text(gen)));
  std::ostringstream out;
  // One stream collects the messages of reading and of simulation, in order.
  meridant::read_xfile(1, p.settings, p.xfile, out);
  // Set up after reading, since it takes the x-file data.
  p.detector = meridant::setup_detector(p.settings.detector_format, p.xfile);
  meridant::Simulation sim = meridant::simulate_reflections(p.xfile, p.settings, p.detector, out);
  p.reflections = std::move(sim.reflections);
  p.unique = std::move(sim.unique);
  p.full_turn = std::move(sim.full_turn);
  p.image = std::move(sim.image);
  p.output = out.str();
  return p;
}

// Reflection vector q = M . (h, k, l) in double precision from the matrix the program read.
inline std::array<double, 3> q_of(const meridant::XFileData& x, const meridant::Indices& hkl) {
  // Zero-initialised, then summed over j. For example, hkl (1, 0, 0) gives the first column of the
  // orientation matrix.
  std::array<double, 3> q{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      q[static_cast<size_t>(i)] += static_cast<double>(x.orientation(i, j)) * hkl[static_cast<size_t>(j)];
  return q;
}

// Euclidean length of a 3-vector.
inline double norm(const std::array<double, 3>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}  // namespace meridant_test
