// The plan as JSON for pipelines: the values of the printed and the XML report, as numbers.
#pragma once

#include <string>

#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// The document, indented, without a final line end. Every number is the value the reports print,
// unrounded: the shortest decimal that reads back as the same single-precision value (values of
// the double-precision fit as they are); a value that is not finite is null. Units are in the
// field names (_A angstrom, _deg degrees, _s seconds, _mm millimetres, _percent, _A2 square
// angstrom); README.md lists the fields.
std::string json_report_text(const CollectionTargets& targets, const ExperimentRecord& experiment,
                             const TestData& test_data, const RunParameters& parameters,
                             const CollectionLimits& limits, const RunOptions& options,
                             const PlanResult& plan);

// Writes the document to `path`, replacing what it held; a file that cannot be created or
// written ends the run with a message naming it.
void write_json_report(const std::string& path, const CollectionTargets& targets,
                       const ExperimentRecord& experiment, const TestData& test_data,
                       const RunParameters& parameters, const CollectionLimits& limits,
                       const RunOptions& options, const PlanResult& plan);

}  // namespace corvan
