// Fixed-column reading of Fw.d and Iw fields, free-format numbers and blank-padded texts.
#include "common/fixed_input.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using common::read_F;
using common::read_I;

// Each reader takes the line, the field's first column counted from 1, its width and, for reals,
// the implied decimals. It gives an empty optional when the field does not read, so each
// dereference here also requires a value. In "xx -2.25yy", columns 3 to 8 hold " -2.25".
TEST(FixedInput, RealFieldsHonourWrittenPointImpliedDecimalsAndBlanks) {
  EXPECT_DOUBLE_EQ(*read_F("  1.5", 1, 5, 3), 1.5);    // a written point overrides d
  EXPECT_DOUBLE_EQ(*read_F("  150", 1, 5, 2), 1.50);   // no point: two implied decimals
  EXPECT_DOUBLE_EQ(*read_F("xx -2.25yy", 3, 6, 0), -2.25);
  EXPECT_DOUBLE_EQ(*read_F(" 15E1", 1, 5, 1), 15.0);   // 1.5 x 10
  EXPECT_DOUBLE_EQ(*read_F("1.5", 1, 8, 2), 1.5);      // a short line reads blanks
  EXPECT_DOUBLE_EQ(*read_F("", 1, 8, 2), 0.0);         // an all-blank field is zero
  // D marks the exponent as E does, and the written point makes d = 0 irrelevant.
  EXPECT_DOUBLE_EQ(*read_F(" 1.0D-2", 1, 7, 0), 0.01);
  EXPECT_FALSE(read_F("  abc", 1, 5, 2));
  EXPECT_FALSE(read_F(" 1.2.3", 1, 6, 2));
}

// These are the same fields as read_F takes, except that any exponent makes the reading fail: E, D
// or a bare sign after the digits as in "1.5-3".
TEST(FixedInput, FixedPointFieldsReadAsRealFieldsButRefuseExponents) {
  struct Case {
    const char* line;
    int col, w, d;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"  1.5", 1, 5, 3, 1.5},       {"  150", 1, 5, 2, 1.50},     {"xx -2.25yy", 3, 6, 0, -2.25},
      {"", 1, 8, 2, 0.0},            {"   00792", 1, 8, 0, 792.0},  {"   00792e+22", 1, 12, 0, std::nullopt},
      {" 15E1", 1, 5, 1, std::nullopt}, {" 1.0D-2", 1, 7, 0, std::nullopt}, {"  1.5-3", 1, 7, 1, std::nullopt},
      {"  abc", 1, 5, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::read_fixed_point(c.line, c.col, c.w, c.d), c.value) << c.line;
    // Where there is no exponent both readings agree.
    if (c.value) {
      EXPECT_EQ(read_F(c.line, c.col, c.w, c.d), c.value) << c.line;
    }
  }
}

// Blanks inside the field are dropped, so "1 5  " reads as 15; twenty nines overflow an int and
// give no value.
TEST(FixedInput, IntegerFieldsIgnoreBlanksAndRefuseLetters) {
  EXPECT_EQ(*read_I("1 5  ", 1, 5), 15);
  EXPECT_EQ(*read_I("   -7", 1, 5), -7);
  EXPECT_EQ(*read_I("12345678", 3, 3), 345);
  EXPECT_FALSE(read_I("  1x5", 1, 5));
  EXPECT_FALSE(read_I(" 1.5 ", 1, 5));
  EXPECT_FALSE(read_I("99999999999999999999", 1, 20));
}

// Blanks around the number are allowed; text after it, an empty string, nan or a value beyond a
// double give no value.
TEST(FixedInput, FreeFormatNumbersRejectTrailingText) {
  EXPECT_DOUBLE_EQ(*common::parse_real(" 1.5 "), 1.5);
  EXPECT_DOUBLE_EQ(*common::parse_real("-.5e2"), -50.0);
  EXPECT_DOUBLE_EQ(*common::parse_real("3"), 3.0);
  EXPECT_DOUBLE_EQ(*common::parse_real("2.D0"), 2.0);
  EXPECT_FALSE(common::parse_real("1.5mm"));
  EXPECT_FALSE(common::parse_real(""));
  EXPECT_FALSE(common::parse_real("nan"));
  EXPECT_FALSE(common::parse_real("1e999"));
  EXPECT_EQ(*common::parse_int("+42"), 42);
  EXPECT_FALSE(common::parse_int("4.2"));
}

TEST(PaddedText, TrailingBlanksDoNotCount) {
  EXPECT_TRUE(common::padded_equal("none", "none    "));
  EXPECT_FALSE(common::padded_equal("none", " none"));
  EXPECT_EQ(common::trimmed_length("ab  "), 2u);
  EXPECT_EQ(common::padded("abcdef", 3), "abc");
  EXPECT_EQ(common::padded("ab", 4), "ab  ");
}

}  // namespace
