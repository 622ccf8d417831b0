// Fortran's NINT in meridant's frame: halves away from zero, exactly as the library's lround.
#include "meridant/records/frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(Nint, RoundsHalvesAwayFromZero) {
  struct Case {
    float x;
    int n;
  } cases[] = {{0.5f, 1},         {-0.5f, -1}, {1.5f, 2}, {-2.5f, -3},           {0.49999997f, 0},
               {-0.49999997f, 0}, {-0.0f, 0},  {2.4f, 2}, {8388607.5f, 8388608}, {-99.5f, -100}};
  for (const auto& c : cases) EXPECT_EQ(meridant::nint(c.x), c.n) << c.x;
}

TEST(Nint, AgreesWithTheLibraryRoundingEverywhereItIsDefined) {
  // Values near 2^30 and ±2e9, still inside int's range.
  std::vector<float> xs{1073741824.0f, -1073741824.0f, 1073741760.0f, 2.0e9f, -2.0e9f};
  std::mt19937 random(3);
  std::uniform_real_distribution<float> wide(-2.0e9f, 2.0e9f), narrow(-1000.0f, 1000.0f);
  for (int i = 0; i < 100000; ++i) {
    xs.push_back(wide(random));
    // Halves and their neighbours, where rounding decides.
    const float half = std::round(narrow(random)) + 0.5f;
    // Each half and its float neighbours toward zero and away from zero, whatever its sign.
    for (const float x : {half, std::nextafter(half, 0.0f), std::nextafter(half, 2.0f * half)})
      xs.push_back(x);
  }
  // lround returns long, so the result is narrowed to int for the comparison.
  for (const float x : xs) EXPECT_EQ(meridant::nint(x), static_cast<int>(std::lround(x))) << x;
}

}  // namespace
