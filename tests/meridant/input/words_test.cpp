// Words and numbers of keyword and x-file lines.
#include "meridant/input/words.hpp"

#include <gtest/gtest.h>

namespace {

using meridant::split_numbers;
using meridant::split_words;

TEST(SplitNumbers, AMinusSignStartsANewNumberExceptAfterAnExponentLetter) {
  struct Case {
    const char* line;
    std::vector<std::string_view> numbers;
  } cases[] = {
      {"    0.3110 0 1 0-1-1-1", {"0.3110", "0", "1", "0", "-1", "-1", "-1"}},
      {"-0.00965033     0.01816734    -0.00125260", {"-0.00965033", "0.01816734", "-0.00125260"}},
      {" 1.5E-03 2.0e-1 3.0D-2 4.0d-5", {"1.5E-03", "2.0e-1", "3.0D-2", "4.0d-5"}},
      {" 12.5-3.25", {"12.5", "-3.25"}},
      {" 999  10  10", {"999", "10", "10"}},
      {"\t1-2\t--3 ", {"1", "-2", "-", "-3"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_numbers(c.line), c.numbers) << c.line;
}

// Tabs and runs of blanks count as one separator, leading and trailing blanks yield no empty
// words, and a line of 45 words shows the cut at forty.
TEST(SplitWords, BlanksAndTabsSeparateAndAtMostFortyWordsAreKept) {
  EXPECT_EQ(split_words("  SPACE\tGROUP  P212121 "),
            (std::vector<std::string_view>{"SPACE", "GROUP", "P212121"}));
  std::string many;
  // Builds " w0 w1 ... w44", 45 words, so the kept forty end at w39 and w40 to w44 are dropped.
  for (int i = 0; i < 45; ++i) many += " w" + std::to_string(i);
  const auto words = split_words(many);
  ASSERT_EQ(words.size(), 40u);
  EXPECT_EQ(words.back(), "w39");
}

TEST(ToUpper, OnlyLowerCaseLettersChange) { EXPECT_EQ(meridant::to_upper("p21/c-3m_x9"), "P21/C-3M_X9"); }

// Only blanks at the end are left out, so "P 21 21 21   " counts up to the last "1", 10
// characters, and an all-blank line counts 0.
TEST(TrimmedLength, TrailingBlanksDoNotCount) {
  EXPECT_EQ(meridant::trimmed_length("P 21 21 21   "), 10u);
  EXPECT_EQ(meridant::trimmed_length("   "), 0u);
}

}  // namespace
