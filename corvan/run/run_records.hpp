// Everything one corvan run keeps from start to end: the eight records and the test reflections.
#pragma once

#include "corvan/records/run_state.hpp"
#include "corvan/records/plan_result.hpp"

namespace corvan {

// Everything one run keeps from start to end: the eight records and the test reflections,
// owned by the run driver and handed to the stages by reference.
struct RunRecords {
  ExperimentRecord experiment;
  RunParameters parameters;
  TestData test_data;
  RunOptions options;
  CollectionTargets targets;
  CollectionLimits limits;
  FileNames file_names;
  PlanResult plan;
  TestReflectionList reflections;
};

}  // namespace corvan
