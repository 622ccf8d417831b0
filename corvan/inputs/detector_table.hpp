// The detector table: word splitting of text lines and the lookup of one detector's constants.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/fixed_text.hpp"
#include "corvan/records/run_state.hpp"

namespace corvan {

constexpr std::size_t kTableLineLength = 1024;  // longer lines are cut
constexpr int kTableHeaderLines = 4;            // skipped whatever they hold
constexpr std::size_t kDetectorNameLength = 15;
constexpr std::size_t kDetectorKindLength = 7;  // word 2: must be there, not used
constexpr std::size_t kNumberWordLength = 32;
constexpr std::size_t kCornerCodeLength = 2;
constexpr int kDetectorRowWords = 17;
constexpr float kOverloadLevel = 65000.0f;  // 16-bit pixels saturate here

// get_word results.
constexpr int kWordFound = 1;
constexpr int kTooFewWords = 0;
constexpr int kWordTooLong = -1;

// True for the characters that make up words ("!" to "}"); every other character, blanks,
// tabs, "~", DEL and bytes of 128 and above, separates words.
constexpr bool is_word_character(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 33 && code <= 125;
}

// Copies word n (counted from 1) of the line into the field, blank-padded. Returns
// kWordFound; kTooFewWords when the line has fewer than n words (the field is not cleared,
// characters of other words may have been copied into it); kWordTooLong when word n does not
// fit (the field holds its first characters).
int get_word(int n, std::string_view line, std::span<char> field);

template <std::size_t N>
int get_word(int n, std::string_view line, common::FixedText<N>& field) {
  return get_word(n, line, std::span<char>(field.chars));
}

// Number of words of a line, by the same separators.
int word_count(std::string_view line);

// Reading-order code 1..8 of the two corner codes (upper case, exactly), 0 when unknown.
std::int32_t reading_order_code(std::string_view first_corner, std::string_view second_corner);

// Finds the detector in the table at `path` and fills the detector constants of the record.
// Every failure ends the run with status 1.
void read_detector_table(const std::string& path, std::string_view detector_name,
                         ExperimentRecord& experiment);

}  // namespace corvan
