// The report files argument 32 names, each in the format its extension picks, and writing them.
#include "corvan/output/report_files.hpp"

#include <fstream>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "corvan/records/run_stop.hpp"

namespace corvan {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  // Checking the size first keeps substr's start inside the text; the match is case-sensitive, so
  // ".JSON" selects the XML format.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

[[noreturn]] void stop_on_file(const std::string& what, const std::string& path) {
  fail({common::free_line(what, path)});
}

}  // namespace

ReportFormat report_format(std::string_view path) {
  if (ends_with(path, ".json")) return ReportFormat::json;
  if (ends_with(path, ".html")) return ReportFormat::html;
  // Any other ending, including no extension at all, selects the XML tables.
  return ReportFormat::dna_tables;
}

std::optional<std::vector<ReportFile>> report_files(const FileNames& file_names) {
  // For example, "a.xml,b.json" gives two files, while "a.xml,,b" or a trailing comma holds an
  // empty name and yields no value.
  const std::string names = file_names.xml_report.str();
  std::vector<ReportFile> files;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = names.find(',', from);
    const std::string name =
        names.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (name.empty()) return std::nullopt;
    // "none" is skipped without ending the parse, so "none" on its own gives an empty list.
    if (name != "none") files.push_back({name, report_format(name)});
    if (comma == std::string::npos) return files;
    from = comma + 1;
  }
}

void write_report_lines(const std::string& path, const std::vector<std::string>& lines,
                        std::string_view what) {
  std::ofstream file;
  // An empty path leaves the stream closed and is reported as a file that cannot be created; trunc
  // replaces old content.
  if (!path.empty()) file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file.is_open()) stop_on_file("*** cannot create the " + std::string(what) + " file", path);
  for (const std::string& line : lines) file << line << '\n';
  file.close();
  // Closing flushes the buffer, so a write error may only show up after close; the check therefore
  // comes last.
  if (file.fail()) stop_on_file("*** cannot write the " + std::string(what) + " file", path);
}

}  // namespace corvan
