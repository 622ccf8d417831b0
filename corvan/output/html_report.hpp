// The plan as one self-contained HTML page: what to set at the beamline, the printed tables, the plots.
#pragma once

#include <string>
#include <vector>

#include "corvan/records/plan_result.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

// The lines of the four Plotmtv plots of the run, drawn on the page as inline SVG.
struct ReportPlots {
  std::vector<std::string> phimax;
  std::vector<std::string> complit;
  std::vector<std::string> error;
  std::vector<std::string> wilson;
};

// The page: the plan summary (start angle, rotation range, wedges with width, exposure or dose
// and distance), then the tables of the printed report with the same values and decimals, then
// the plots. No script, style sheet, font or image is fetched from anywhere.
std::vector<std::string> html_report_lines(const CollectionTargets& targets,
                                           const ExperimentRecord& experiment, const TestData& test_data,
                                           const RunParameters& parameters, const CollectionLimits& limits,
                                           const RunOptions& options, const PlanResult& plan,
                                           const ReportPlots& plots);

// Writes the page to `path`, replacing what it held; a file that cannot be created or written
// ends the run with a message naming it.
void write_html_report(const std::string& path, const CollectionTargets& targets,
                       const ExperimentRecord& experiment, const TestData& test_data,
                       const RunParameters& parameters, const CollectionLimits& limits,
                       const RunOptions& options, const PlanResult& plan, const ReportPlots& plots);

}  // namespace corvan
