// The plan as a dna_tables XML document for the beamline automation that drives the collection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvan/records/run_state.hpp"
#include "corvan/records/plan_result.hpp"

namespace corvan {

constexpr int kXmlLineLength = 100;  // table, list and item lines are padded to this length
constexpr int kXmlNameLength = 30;
constexpr int kXmlNumberField = 20;  // the field a number is written into before it is trimmed
constexpr int kXmlTextField = 30;

// The report is wanted unless its file name is "none" (blank-padded comparison).
bool xml_report_wanted(const FileNames& file_names);

// The document's lines, without line ends.
std::vector<std::string> xml_report_lines(const CollectionTargets& targets,
                                          const ExperimentRecord& experiment, const TestData& test_data,
                                          const RunParameters& parameters, const RunOptions& options,
                                          const PlanResult& plan);

// Writes the document to the file named by xml_report, replacing what it held; nothing when the
// name is "none". A file that cannot be created or written ends the run with a message naming it.
void write_xml_report(const CollectionTargets& targets, const ExperimentRecord& experiment,
                      const TestData& test_data, const RunParameters& parameters,
                      const CollectionLimits& limits, const RunOptions& options, const FileNames& file_names,
                      const PlanResult& plan);
// The same document to the file `path`, whatever argument 32 named it in.
void write_xml_report(const std::string& path, const CollectionTargets& targets,
                      const ExperimentRecord& experiment, const TestData& test_data,
                      const RunParameters& parameters, const RunOptions& options, const PlanResult& plan);

// A real as an item value: Fw.d, widened as far as the number field allows when the integer part
// needs more room, trimmed; w asterisks when it is not finite or does not fit even so.
std::string xml_real(double value, int w, int d);
// Text made safe for element content and quoted attribute values: markup characters become entity
// references, bytes above 127 are read as ISO-8859-1 (the report's character set) and become
// character references, and control characters, which XML does not allow, become U+FFFD.
std::string xml_escaped(std::string_view text);

}  // namespace corvan
