// Running meridant in-process on keyword text, with a fixed clock, and looking at its lines.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "meridant/run/run_driver.hpp"

namespace meridant_test {

inline meridant::RunClock fixed_clock() {
  return {[] { return std::string("Tue Mar  3 09:05:07 2026"); }, [] { return 3725.4; }};
}

inline const std::string kStartBanner = " MERIDANT start at Mar  3 09:05:07 2026";
inline const std::string kEndBanner = " MERIDANT ended at Mar  3 09:05:07 2026  0 01:02:05 CPU_time used";

struct RunResult {
  std::string text;
  std::vector<std::string> lines;
  int status = -1;

  // Position of the first line equal to text at or after from, or -1.
  int find(const std::string& line, int from = 0) const {
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
      if (lines[static_cast<size_t>(i)] == line) return i;
    return -1;
  }
  bool has(const std::string& line) const { return find(line) >= 0; }
  // Lines that contain the fragment.
  int count_containing(const std::string& fragment) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(fragment) != std::string::npos;
    }));
  }
  const std::string& last() const { return lines.back(); }
};

inline RunResult run_meridant_on(const std::string& keywords) {
  std::istringstream in(keywords);
  std::ostringstream out;
  RunResult r;
  r.status = meridant::run_meridant(in, out, fixed_clock());
  r.text = out.str();
  std::istringstream lines(r.text);
  for (std::string l; std::getline(lines, l);) r.lines.push_back(l);
  return r;
}

// The range of each "Shortest oscillation range possible:" block of a run: the number after the
// colon two lines below the heading.
inline std::vector<double> shortest_ranges(const RunResult& r) {
  std::vector<double> ranges;
  for (int at = r.find("Shortest oscillation range possible:"); at >= 0;
       at = r.find("Shortest oscillation range possible:", at + 1)) {
    const std::string& line = r.lines[static_cast<std::size_t>(at + 2)];
    ranges.push_back(std::stod(line.substr(line.find(':') + 1)));
  }
  return ranges;
}

}  // namespace meridant_test
