// The completeness plot: the shortest rotation reaching each of eleven completeness levels, per start angle.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "corvan/records/coverage_tables.hpp"
#include "corvan/records/plan_result.hpp"

namespace corvan {

constexpr int kMaxScanRange = 270;  // degrees a start-angle scan looks ahead

// covered[s - 1][r - 1]: unique reflections recorded by the r degrees from start degree s
// (only odd s are scanned; the rest stay 0).
using CoveredTable = std::array<std::array<std::int32_t, kMaxScanRange>, kDegrees>;

// The shortest range from each odd start degree reaching each completeness level of the plot.
MinimalRanges minimal_ranges(const CoveredTable& covered, std::int32_t achievable);

std::vector<std::string> complit_plot_lines(const CoveredTable& covered, std::int32_t achievable,
                                            float achievable_fraction);
std::vector<std::string> complit_plot_lines(const MinimalRanges& ranges, float achievable_fraction);

void write_complit_plot(const CoveredTable& covered, std::int32_t achievable, float achievable_fraction,
                        const std::string& name);
void write_complit_plot(const MinimalRanges& ranges, float achievable_fraction, const std::string& name);

}  // namespace corvan
