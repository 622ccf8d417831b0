// Reading a DIALS experiment list in place of an x-file: crystal, beam, camera and first image of one
// experiment.
#pragma once

#include <ostream>

#include "meridant/records/keyword_settings.hpp"
#include "meridant/records/xfile_data.hpp"

namespace meridant {

// The x-files this program reads give the low resolution limit on their RESOLUTION line; an
// experiment list has none, and nothing inside this limit is lost to a beam stop that matters.
constexpr float kExperimentLowResolution = 100.0f;  // A

// Reads the EXPT experiment list of the settings into xfile, as an x-file of the scan's first
// image would give it: the orientation matrix, cell, wavelength, distance and beam through the
// frame conversion corvan uses, the resolution out to the panel's farthest corner, and, when no
// FORMAT was given, the panel as the detector. Prints what it took and completes the settings'
// resolution limits. A list that does not read, several experiments with none chosen, panels in
// several planes, a panel turned from facing the beam or a spindle off normal to it stop the run
// with one line naming the file.
void read_experiment_list(KeywordSettings& settings, XFileData& xfile, std::ostream& out);

}  // namespace meridant
