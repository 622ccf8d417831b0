// The printed plan: crystal, resolution limit, rotation range, time per resolution, wedges, prediction.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "corvan/records/run_state.hpp"
#include "corvan/records/plan_result.hpp"

namespace corvan {

// The report's lines, without line ends. Lines are written as composed (no carriage-control blank);
// the plus-minus sign of the resolution line is the ISO-8859-1 byte 0xB1.
std::vector<std::string> text_report_lines(const CollectionTargets& targets,
                                           const ExperimentRecord& experiment, const TestData& test_data,
                                           const RunParameters& parameters, const CollectionLimits& limits,
                                           const RunOptions& options, const PlanResult& plan);

// Writes the report to `out` (standard output in a run). Changes nothing in the records.
void write_text_report(const CollectionTargets& targets, const ExperimentRecord& experiment,
                       const TestData& test_data, const RunParameters& parameters,
                       const CollectionLimits& limits, const RunOptions& options, const FileNames& file_names,
                       const PlanResult& plan, std::ostream& out);

}  // namespace corvan
