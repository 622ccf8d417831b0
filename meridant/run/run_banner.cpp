// The start and end run banners, with the date and CPU-time sources that tests can replace.
#include "meridant/run/run_banner.hpp"

#include <cmath>
#include <ctime>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"

namespace meridant {
namespace {

constexpr int kDateLength = 24;    // "Wed Jun 30 21:49:08 1993"
constexpr int kWeekdayLength = 4;  // "Wed " is not printed
constexpr long long kSecondsPerDay = 86400;

// The date without its weekday: month, day, time and year in 20 characters.
std::string banner_date(const RunClock& clock) {
  const std::string date = common::padded(clock.date_time(), kDateLength);
  return date.substr(kWeekdayLength);
}

std::string two_digits(long long n) { return common::format_I(n / 10 % 10, 1) + common::format_I(n % 10, 1); }

}  // namespace

RunClock system_run_clock() {
  RunClock clock;
  clock.date_time = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
    return std::string(text);
  };
  clock.cpu_seconds = [] { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; };
  return clock;
}

std::string cpu_time_text(double seconds) {
  const long long total = std::llround(seconds > 0.0 ? seconds : 0.0);
  const long long days = total / kSecondsPerDay;
  const long long rest = total % kSecondsPerDay;
  return common::line(common::I{days, 3}, " ", two_digits(rest / 3600), ":", two_digits(rest / 60 % 60), ":",
                      two_digits(rest % 60));
}

std::string start_banner(const RunClock& clock) { return " MERIDANT start at " + banner_date(clock); }

std::string end_banner(const RunClock& clock) {
  return " MERIDANT ended at " + banner_date(clock) + cpu_time_text(clock.cpu_seconds()) + " CPU_time used";
}

}  // namespace meridant
