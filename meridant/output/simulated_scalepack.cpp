// The simulated scalepack file of SIMUL: every observation of a collection as a reflection line
// whose intensity column holds its spindle angle.
#include "meridant/output/simulated_scalepack.hpp"

#include <fstream>

#include "common/fixed_format.hpp"
#include "meridant/records/run_stop.hpp"

namespace meridant {

using common::F;
using common::I;

// Writes two fixed header lines, the cell and space group, then one line per prediction that falls
// inside the collection and the resolution limits.
int write_simulated_scalepack(const SimulatedScalepack& simul, float start_deg, float end_deg, int frames,
                              std::ostream& out) {
  // The name is printed before the file is opened, so it shows even when the open fails.
  out << "Writing simulations to file:   " << simul.path << "\n\n";
  const auto intervals = collection_intervals(start_deg, end_deg - start_deg, frames);
  // Truncation makes each call replace the file rather than add to it.
  std::ofstream file(simul.path, std::ios::out | std::ios::trunc);
  if (!file.is_open()) fail({"ERROR: The SIMUL file " + simul.path + " can not be written.", "PROGRAM STOPS"});
  const XFileData& x = *simul.xfile;
  const KeywordSettings& s = *simul.settings;
  file << "    1\n -985\n";
  file << common::line(F{x.cell.a, 10, 3}, F{x.cell.b, 10, 3}, F{x.cell.c, 10, 3}, F{x.cell.alpha, 10, 3},
                       F{x.cell.beta, 10, 3}, F{x.cell.gamma, 10, 3}, " ", s.space_group_name.str())
       << '\n';
  int written = 0;
  for (const Prediction& p : simul.predictions->list) {
    if (!in_collection(p.psi_deg, intervals)) continue;
    // The unique representative stands for every observation of its reflection.
    const Indices hkl = simul.unique->box.decode(simul.unique->box_index[static_cast<size_t>(p.unique)]);
    const Vector3 q = multiply(x.orientation, Vector3{static_cast<float>(hkl[0]), static_cast<float>(hkl[1]),
                                                      static_cast<float>(hkl[2])});
    // d is the inverse length of the reflection's reciprocal vector M·h: a length of 0.5 gives d =
    // 2.0 Å.
    const float d = 1.0f / length(q);
    if (d < s.resolution_high || d > s.resolution_low) continue;
    // The spindle angle psi fills the intensity column, followed by the fixed text 99.9 and d.
    file << common::line(I{hkl[0], 4}, I{hkl[1], 4}, I{hkl[2], 4}, F{p.psi_deg, 8, 1}, "    99.9", F{d, 8, 2})
         << '\n';
    ++written;
  }
  // The stream state is checked once, after every line has been written.
  if (!file.good()) fail({"ERROR: The SIMUL file " + simul.path + " can not be written.", "PROGRAM STOPS"});
  return written;
}

}  // namespace meridant
