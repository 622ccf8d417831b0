// Run banners: the date without its weekday and the CPU time as days hh:mm:ss.
#include "meridant/run/run_banner.hpp"

#include <gtest/gtest.h>

#include "tests/meridant/run_helpers.hpp"

namespace {

// The cases show the rounding and carries: 0.49 s rounds down to zero, 59.5 s rounds up to a full
// minute, 86399.6 s rounds to 86400 s and carries into one day, and 3725.4 s is 1 h 2 min 5 s. A
// count of 1000 days does not fit the three-character day field and shows as asterisks.
TEST(CpuTimeText, RoundsToTheSecondAndCarriesIntoMinutesHoursAndDays) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {0.0, "  0 00:00:00"},
      {0.49, "  0 00:00:00"},
      {59.5, "  0 00:01:00"},
      {3725.4, "  0 01:02:05"},
      {86399.6, "  1 00:00:00"},
      {90061.0, "  1 01:01:01"},
      {864000.0 * 100, "*** 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(meridant::cpu_time_text(c.seconds), c.text) << c.seconds;
}

// The fixed clock's CPU time of 3725.4 s appears at the end of the end banner as "  0 01:02:05",
// the same text as in the case above.
TEST(RunBanner, StartShowsTheDateAndEndAddsTheCpuTime) {
  const auto clock = meridant_test::fixed_clock();
  EXPECT_EQ(meridant::start_banner(clock), meridant_test::kStartBanner);
  EXPECT_EQ(meridant::end_banner(clock), meridant_test::kEndBanner);
}

// Positions 3, 13 and 16 fit the "Www Mmm dd hh:mm:ss yyyy" layout: a space after the weekday and
// colons between the hours, minutes and seconds.
TEST(RunBanner, TheSystemDateHasTheTwentyFourCharacterForm) {
  const std::string date = meridant::system_run_clock().date_time();
  ASSERT_EQ(date.size(), 24u) << date;
  EXPECT_EQ(date[3], ' ');
  EXPECT_EQ(date[13], ':');
  EXPECT_EQ(date[16], ':');
}

}  // namespace
