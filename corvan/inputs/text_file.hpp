// Sequential reading of a text input file, line by line, with the line number kept for messages.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace corvan {

class TextFile {
 public:
  enum class Read { line, end_of_file, failed };

  // Opens the file for reading; lines longer than max_length are cut to it.
  TextFile(const std::string& path, std::size_t max_length);

  // False when the file does not exist, cannot be read or is a folder.
  bool is_open() const { return open_; }
  // The next line without its line end (a carriage return before it is dropped too).
  Read next(std::string& line);
  // Number of the line last read, counted from 1.
  int line_number() const { return line_number_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::size_t max_length_;
  std::ifstream stream_;
  bool open_ = false;
  int line_number_ = 0;
};

}  // namespace corvan
