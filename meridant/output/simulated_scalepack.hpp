// The simulated scalepack file of SIMUL: every observation of a collection as a reflection line
// whose intensity column holds its spindle angle.
#pragma once

#include <ostream>
#include <string>

#include "meridant/records/keyword_settings.hpp"
#include "meridant/records/xfile_data.hpp"
#include "meridant/simulation/coverage.hpp"
#include "meridant/simulation/predictions.hpp"
#include "meridant/simulation/reflection_simulation.hpp"

namespace meridant {

// What the file is made from.
struct SimulatedScalepack {
  std::string path;
  const Predictions* predictions = nullptr;
  const UniqueReflections* unique = nullptr;
  const XFileData* xfile = nullptr;
  const KeywordSettings* settings = nullptr;
};

// Names the file, writes it for the collection from start over frames times (end - start)
// degrees and returns the number of reflection lines written. A file that cannot be written
// ends the run.
int write_simulated_scalepack(const SimulatedScalepack& simul, float start_deg, float end_deg, int frames,
                              std::ostream& out);

}  // namespace meridant
