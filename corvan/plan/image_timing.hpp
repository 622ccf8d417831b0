// What a stretch of rotation costs in time on a detector with its read-out overheads.
#pragma once

#include "corvan/records/run_state.hpp"

namespace corvan {

// Time (s) of `length_deg` degrees taken as images of `width_deg` with `exposure_s` each
// (length/width images, not rounded). A time parameter of 0 means a detector that reads out
// after each exposure; any other value is the dead time per image of a detector that exposes
// the next image while it reads out the last, so a read-out longer than the exposure holds up
// every image but the last.
float stretch_time(float length_deg, float width_deg, float exposure_s, const ExperimentRecord& experiment);

}  // namespace corvan
