// The built-in standard mean intensity of protein crystals over 1/d^2 and its 300-shell grid.
#pragma once

#include <array>
#include <cstdint>

namespace corvan {

constexpr int kCurvePoints = 300;

// The grid in 1/d^2 (A^-2): 0.0090 at point 1, then steps of 0.0041 except the steps that
// leave the points listed here, which are 0.0040; point 300 is 1.2325 (about 10.5 A to 0.90 A).
constexpr std::array<int, 24> kShortStepPoints = {6,   18,  31,  43,  56,  69,  81,  94,  107, 119, 132, 144,
                                                  157, 170, 182, 195, 208, 220, 233, 245, 258, 271, 283, 296};

// standard_s2(k) of point k = 1..300, exact to four decimals before rounding to float.
float standard_s2(int k);
// standard_intensity(k) of point k = 1..301; the 301st value 0.0 closes the curve.
float standard_intensity(int k);

// Shells of equal width centred on the grid points, all in single precision.
struct CurveGrid {
  float step;        // (standard_s2(300) - standard_s2(1)) / 299
  float lower_edge;  // lo: standard_s2(1) - step/2
  float upper_edge;  // hi0: standard_s2(300) + step/2
};
const CurveGrid& curve_grid();

// Position of s2 on the grid in shell widths from the lower edge, (s2 - lo) / step.
float grid_position(float s2);

// Shell m = trunc((s2 - lo)/step) + 1 of s2, kept within 1..300: values at or beyond the upper
// edge belong to the last shell and values more than a shell below the grid to the first.
std::int32_t curve_shell(float s2);

// The standard intensity at s2, interpolated from the centre of the shell of s2 towards the
// next point (extrapolating below the centre); the curve falls to 0.0 one step after its last
// point and stays there.
float standard_intensity_at(float s2);

}  // namespace corvan
