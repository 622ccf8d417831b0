// Sequential reading of a text input file, line by line, with the line number kept for messages.
#include "corvan/inputs/text_file.hpp"

#include <filesystem>
#include <system_error>

namespace corvan {

TextFile::TextFile(const std::string& path, std::size_t max_length) : path_(path), max_length_(max_length) {
  std::error_code ignored;
  // A folder opens as a stream on Linux but reads as empty; it is no input file.
  if (std::filesystem::is_directory(path, ignored)) return;
  stream_.open(path);
  open_ = stream_.is_open();
}

TextFile::Read TextFile::next(std::string& line) {
  if (!open_) return Read::failed;
  if (!std::getline(stream_, line)) return stream_.bad() ? Read::failed : Read::end_of_file;
  ++line_number_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > max_length_) line.resize(max_length_);
  return Read::line;
}

}  // namespace corvan
