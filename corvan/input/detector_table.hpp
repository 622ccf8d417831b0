// The detector table: the lookup of one detector's constants by its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvan/records/run_state.hpp"

namespace corvan {

constexpr std::size_t kTableLineLength = 1024;  // longer lines are cut
constexpr int kTableHeaderLines = 4;            // skipped whatever they hold
constexpr std::size_t kDetectorNameLength = 15;
constexpr std::size_t kDetectorKindLength = 7;  // word 2: must be there, not used
constexpr std::size_t kNumberWordLength = 32;
constexpr std::size_t kCornerCodeLength = 2;
constexpr int kDetectorRowWords = 17;

// Reading-order code 1..8 of the two corner codes (upper case, exactly), 0 when unknown.
std::int32_t reading_order_code(std::string_view first_corner, std::string_view second_corner);

// The constants of the detector named in the table at `path`. Every failure ends the run
// with status 1.
DetectorConstants read_detector_table(const std::string& path, std::string_view detector_name);

}  // namespace corvan
