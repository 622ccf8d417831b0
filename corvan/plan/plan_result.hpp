// The collection plan of one run: shell grid, coverage, sectors, candidates, final plan, prediction.
#pragma once

#include <array>
#include <cstdint>

namespace corvan {

constexpr int kSectors = 72;        // rotation sectors of 5 degrees
constexpr int kSamples = 40;        // sample points per shell and sector (20 pairs)
constexpr int kVolumeBins = 2000;   // equal-volume bins of reciprocal space
constexpr int kReflectionSlots = 200000;

struct PlanResult {
  float phi_start = 0;  // degrees
  float phi_end = 0;
  float s2_max = 0;
  float s2_min = 0;
  float s2_step = 0;
};

}  // namespace corvan
