// What one corvan run reads before it plans: the records the readers' values make, held constant.
#pragma once

#include "corvan/records/run_state.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace corvan {

// The records of the run as the input stage leaves them: the detector per image, the beam and
// the test image's measurement, the crystal as read, the options, targets, limits and file
// names. Built once from the readers' values; every later stage only reads it.
struct RunContext {
  ExperimentRecord experiment;
  RunParameters parameters;
  TestData test_data;           // the crystal as read; the statistics stage fits its model on a copy
  SpaceGroupSymmetry symmetry;  // of the crystal's space group
  RunOptions options;
  CollectionTargets targets;
  CollectionLimits limits;
  FileNames file_names;
};

}  // namespace corvan
