// The report files argument 32 names, each in the format its extension picks, and writing them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvan/records/run_state.hpp"

namespace corvan {

// ".json" the plan as JSON, ".html" a report for a browser, any other name the dna_tables XML.
enum class ReportFormat { dna_tables, json, html };

struct ReportFile {
  std::string path;
  ReportFormat format = ReportFormat::dna_tables;
};

ReportFormat report_format(std::string_view path);

// The names of argument 32, separated by commas, in the order given; "none" names no file, alone
// or in the list. No value when a name between commas is empty (the run is then refused).
std::optional<std::vector<ReportFile>> report_files(const FileNames& file_names);

// Replaces the file `path` by `lines`, one per line. A file that cannot be created or written
// ends the run with "*** cannot create the <what> file <path>" or "*** cannot write ...".
void write_report_lines(const std::string& path, const std::vector<std::string>& lines,
                        std::string_view what);

}  // namespace corvan
