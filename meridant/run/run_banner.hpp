// The start and end run banners, with the date and CPU-time sources that tests can replace.
#pragma once

#include <functional>
#include <string>

namespace meridant {

// Where a run gets its date and processor time. The date is the system's 24-character form,
// "Wed Jun 30 21:49:08 1993"; CPU time is in seconds.
struct RunClock {
  std::function<std::string()> date_time;
  std::function<double()> cpu_seconds;
};

// The clock of the machine: local date and the processor time of this process.
RunClock system_run_clock();

// " MERIDANT start at Jun 30 21:49:08 1993"
std::string start_banner(const RunClock& clock);
// " MERIDANT ended at Jun 30 21:49:08 1993  0 00:00:01 CPU_time used"
std::string end_banner(const RunClock& clock);

// CPU seconds as days (I3), a blank and hh:mm:ss, rounded to the nearest second.
std::string cpu_time_text(double seconds);

}  // namespace meridant
