// Edit-descriptor output as a Fortran runtime prints it, and list-directed items.
#include "common/fixed_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using common::format_E;
using common::format_F;
using common::format_I;

struct RealCase {
  double value;
  int w, d;
  const char* expected;
};

TEST(FixedFormat, FieldsOfRealsRoundAsTheBinaryValueAndFitTheirWidth) {
  const RealCase cases[] = {
      {0.125, 5, 2, " 0.12"},      // an exact binary half rounds to even
      {0.135, 5, 2, " 0.14"},      // 0.135 is stored slightly above the half
      {0.5, 4, 2, "0.50"},         // room for the leading zero
      {0.5, 3, 2, ".50"},          // no room: the zero goes
      {-0.04, 5, 1, " -0.0"},      // a negative value rounding to zero keeps its sign
      {-0.04, 3, 1, "-.0"},
      {-0.4, 2, 0, "**"},
      {2.5, 5, 0, "   2."},
      {12345.0, 6, 2, "******"},
      {-1.0, 8, 3, "  -1.000"},
      {99.996, 6, 2, "100.00"},
      {99.996, 5, 2, "*****"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_F(c.value, c.w, c.d), c.expected) << c.value << " F" << c.w << "." << c.d;
}

TEST(FixedFormat, ExponentFieldsCarryAFractionalMantissa) {
  const RealCase cases[] = {
      {1234.5, 12, 4, "  0.1234E+04"},  // exact tie to even
      {0.0, 12, 4, "  0.0000E+00"},
      {1234.5, 10, 4, "0.1234E+04"},
      {1234.5, 9, 4, ".1234E+04"},
      {-1234.5, 9, 4, "*********"},
      {0.99996, 12, 4, "  0.1000E+01"},  // the carry moves into the exponent
      {1.0e120, 12, 4, "  0.1000+121"},  // three-digit exponents drop the letter
      {-1.0e-120, 12, 4, " -0.1000-119"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_E(c.value, c.w, c.d), c.expected) << c.value << " E" << c.w << "." << c.d;
}

// A value fits its field when it prints as a number: F4.2 holds 9.99 and 9.994, not 9.996
// (10.00) nor -9.9 (-9.90); the largest it prints is 9.99, F8.1's 999999.9.
TEST(FixedFormat, AValueFitsItsFieldUpToTheLargestItPrints) {
  EXPECT_TRUE(common::fits_F(9.99, 4, 2));
  EXPECT_TRUE(common::fits_F(9.994, 4, 2));
  EXPECT_FALSE(common::fits_F(9.996, 4, 2));
  EXPECT_FALSE(common::fits_F(-9.9, 4, 2));
  EXPECT_FALSE(common::fits_F(std::nan(""), 8, 1));
  EXPECT_EQ(common::largest_F(4, 2), "9.99");
  EXPECT_EQ(common::largest_F(8, 1), "999999.9");
  EXPECT_EQ(common::largest_F(9, 2), "999999.99");
}

TEST(FixedFormat, NonFiniteRealsPrintAsAsterisks) {
  EXPECT_EQ(format_F(std::numeric_limits<double>::quiet_NaN(), 6, 2), "******");
  EXPECT_EQ(format_E(std::numeric_limits<double>::infinity(), 10, 3), "**********");
}

TEST(FixedFormat, IntegersAndTexts) {
  EXPECT_EQ(format_I(1000, 3), "***");
  EXPECT_EQ(format_I(-999, 4), "-999");
  EXPECT_EQ(format_I(-1, 2), "-1");
  EXPECT_EQ(format_I(0, 3), "  0");
  EXPECT_EQ(common::format_A("abcdefg", 5), "abcde");
  EXPECT_EQ(common::format_A("ab", 5), "   ab");
  EXPECT_EQ(common::format_L(true, 3), "  T");
}

TEST(FixedFormat, LineJoinsDescriptorsAndQuotedTexts) {
  using namespace common;
  const std::string line = Line() << " shell" << I{3, 4} << X{2} << F{1.5, 6, 2} << A{"x", 3} << A{"abc"};
  EXPECT_EQ(line, " shell   3    1.50  xabc");
}

TEST(FixedFormat, FreeLinesStartWithABlankAndUseShortReals) {
  using common::FreeLine;
  EXPECT_EQ(static_cast<std::string>(FreeLine() << "*** total data coll.time cannot be > then" << 3600.0 << "s"),
            " *** total data coll.time cannot be > then 3600.0 s");
  EXPECT_EQ(static_cast<std::string>(FreeLine() << -1LL), " -1");
  EXPECT_EQ(common::list_item(0.1f), "0.1");
  EXPECT_EQ(common::list_item(2.5), "2.5");
  EXPECT_EQ(common::list_item(1.0e-5), "1.0E-05");
  EXPECT_EQ(common::list_item(1.0e20), "1.0E+20");
}

}  // namespace
