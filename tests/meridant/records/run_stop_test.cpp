// meridant's stop: every message on standard output and status 0, the lines exactly as given.
#include "meridant/records/run_stop.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MeridantStop, FailCarriesTheLinesToStandardOutputWithStatusZero) {
  const std::vector<std::string> lines = {"ERROR: Unexpected end of the denzo x-file.", "PROGRAM STOPS."};
  try {
    meridant::fail(lines);
    FAIL() << "no stop";
  } catch (const common::RunStop& stop) {
    EXPECT_EQ(stop.lines, lines);
    EXPECT_EQ(stop.stream, common::Stream::standard_output);
    EXPECT_EQ(stop.exit_status, 0);
  }
  // The stop a search keeps for later is the same stop.
  const common::RunStop kept = meridant::run_stop(lines);
  EXPECT_EQ(kept.lines, lines);
  EXPECT_EQ(kept.stream, common::Stream::standard_output);
  EXPECT_EQ(kept.exit_status, 0);
}

}  // namespace
