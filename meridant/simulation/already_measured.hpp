// Reflections already measured: the scalepack files of ALREADY MEASURED, each observation
// turned into its unique reflection so that the searches count it as known.
#pragma once

#include <ostream>

#include "meridant/records/keyword_settings.hpp"
#include "meridant/records/xfile_data.hpp"
#include "meridant/simulation/predictions.hpp"
#include "meridant/simulation/reflection_simulation.hpp"

namespace meridant {

// Reads every scalepack file of the settings in command order, printing what it reads; a
// file whose third line holds no cell and space group is skipped. Stops the run for a file
// that cannot be opened or read, or a reflection line that does not fit its format.
KnownReflections read_already_measured(const KeywordSettings& settings, const XFileData& xfile,
                                       const IndexBox& box, std::ostream& out);

}  // namespace meridant
