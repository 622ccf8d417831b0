// The built-in standard mean intensity of protein crystals over 1/d^2 and its 300-shell grid.
#include "corvan/statistics/standard_intensity_curve.hpp"

#include <algorithm>
#include <cmath>

namespace corvan {
namespace {

constexpr int kFirstPointTenThousandths = 90;  // 0.0090 A^-2
constexpr int kLongStep = 41;                  // 0.0041 A^-2
constexpr int kShortStep = 40;                 // 0.0040 A^-2

// The grid in whole ten-thousandths of A^-2, so that every point is its exact decimal.
constexpr std::array<int, kCurvePoints> grid_ten_thousandths() {
  // The loop turns the integer grid into point values. With the first 5 steps long, index 5 holds
  // 90 + 5*41 = 295. Index 6 is listed as a short step, so it holds 295 + 40 = 335, which is
  // 0.0335 A^-2. Over the whole grid, 275 long and 24 short steps give 90 + 11275 + 960 = 12325.
  std::array<int, kCurvePoints> grid{};
  grid[0] = kFirstPointTenThousandths;
  for (int k = 1; k < kCurvePoints; ++k) {
    // Index k is point k + 1, so the step from index k - 1 to k leaves point k. That is why the
    // 1-based point numbers of kShortStepPoints are searched with k directly.
    const bool short_step =
        std::find(kShortStepPoints.begin(), kShortStepPoints.end(), k) != kShortStepPoints.end();
    grid[static_cast<std::size_t>(k)] =
        grid[static_cast<std::size_t>(k - 1)] + (short_step ? kShortStep : kLongStep);
  }
  return grid;
}

// The grid is built at compile time. The assertion below fails the build if the step list no
// longer adds up to the last point.
constexpr std::array<int, kCurvePoints> kGrid = grid_ten_thousandths();
static_assert(kGrid[kCurvePoints - 1] == 12325, "the grid ends at 1.2325 A^-2");

// Mean intensity at the grid points; the 301st value closes the curve at zero.
// Row k holds points k to k + 9.
// clang-format off
constexpr std::array<float, kCurvePoints + 1> kStandardIntensity = {
    117970.00f, 100512.02f, 80882.99f, 62948.52f, 57507.76f, 61357.43f, 72234.06f, 89858.95f, 109460.93f, 126917.04f,  // 1
    137405.06f, 139655.38f, 137483.22f, 133394.88f, 129394.33f, 125762.62f, 121035.29f, 116051.80f, 110836.08f, 104613.30f,  // 11
    97322.05f, 89836.30f, 83216.19f, 78146.27f, 73459.67f, 69471.02f, 65299.64f, 61581.44f, 58510.61f, 55865.18f,  // 21
    53658.79f, 52101.02f, 51070.42f, 50092.04f, 49350.72f, 48151.91f, 47058.91f, 46675.41f, 46597.68f, 45924.05f,  // 31
    46080.67f, 45937.62f, 46096.02f, 45896.96f, 45990.09f, 46123.29f, 46343.52f, 45936.54f, 45715.70f, 45109.16f,  // 41
    44549.13f, 43634.82f, 43566.09f, 43451.02f, 42696.29f, 41173.98f, 39972.75f, 39166.63f, 38020.37f, 36810.99f,  // 51
    35497.31f, 34194.91f, 32992.74f, 31586.00f, 30211.49f, 29119.82f, 28151.56f, 27386.41f, 26232.78f, 25235.69f,  // 61
    24318.24f, 23707.95f, 22821.91f, 22182.10f, 21694.74f, 21236.89f, 20733.12f, 20323.29f, 20073.40f, 19932.16f,  // 71
    19631.48f, 19223.19f, 18920.27f, 18557.66f, 18134.79f, 17926.92f, 17909.14f, 17908.37f, 17781.65f, 17634.25f,  // 81
    17607.76f, 17273.97f, 17132.12f, 16953.24f, 16883.56f, 16615.09f, 16435.38f, 16423.14f, 16351.83f, 16278.81f,  // 91
    15998.30f, 15795.75f, 15589.19f, 15561.38f, 15467.07f, 15476.59f, 15332.00f, 15028.96f, 14745.99f, 14509.14f,  // 101
    14445.93f, 14254.64f, 14111.92f, 13900.48f, 13785.53f, 13686.09f, 13464.85f, 13304.16f, 13084.09f, 13114.88f,  // 111
    13089.60f, 13244.09f, 13117.40f, 13140.63f, 13031.73f, 12999.48f, 12835.46f, 12954.44f, 12937.75f, 12936.30f,  // 121
    12825.83f, 12995.08f, 12994.03f, 13036.26f, 13006.77f, 13057.59f, 13010.02f, 12891.71f, 12966.08f, 13114.42f,  // 131
    13119.47f, 13065.75f, 13052.75f, 13214.62f, 13376.88f, 13386.04f, 13244.18f, 13225.62f, 13203.18f, 13157.92f,  // 141
    13058.34f, 13089.55f, 13236.27f, 13356.93f, 13294.08f, 13322.51f, 13356.88f, 13574.70f, 13741.79f, 13988.01f,  // 151
    14126.93f, 14226.78f, 14096.91f, 14083.93f, 14170.34f, 14351.65f, 14494.58f, 14485.08f, 14514.43f, 14622.69f,  // 161
    14725.60f, 14840.91f, 14869.14f, 14947.93f, 15039.33f, 15069.90f, 15058.23f, 14892.12f, 14829.18f, 14854.61f,  // 171
    14911.04f, 14950.72f, 15113.78f, 15211.77f, 15205.70f, 15024.02f, 14926.86f, 14948.21f, 14968.50f, 14961.65f,  // 181
    14880.74f, 14853.40f, 14715.40f, 14625.75f, 14476.20f, 14315.36f, 14115.84f, 14177.43f, 14214.17f, 13756.13f,  // 191
    13478.94f, 13409.52f, 13313.30f, 13191.08f, 13068.23f, 13143.24f, 13034.02f, 12844.79f, 12565.63f, 12494.13f,  // 201
    12431.33f, 12224.26f, 12045.23f, 11934.92f, 11999.31f, 12092.72f, 12073.93f, 12000.39f, 11492.28f, 11340.67f,  // 211
    11261.28f, 11170.41f, 11033.55f, 10920.56f, 10805.26f, 10749.54f, 10633.94f, 10553.67f, 10396.85f, 10345.90f,  // 221
    10439.53f, 10444.08f, 10338.73f, 10137.36f, 10024.37f, 9960.44f, 9843.07f, 9813.85f, 9774.96f, 9722.90f,  // 231
    9668.75f, 9489.76f, 9437.47f, 9337.85f, 9232.36f, 9143.00f, 8946.20f, 9061.58f, 8927.71f, 8833.82f,  // 241
    8559.50f, 8737.79f, 8741.25f, 8734.72f, 8730.01f, 8553.07f, 8567.20f, 8448.91f, 8348.45f, 8372.74f,  // 251
    8420.62f, 8534.40f, 8515.74f, 8391.37f, 8376.13f, 8364.01f, 8370.61f, 8053.08f, 7885.55f, 7949.57f,  // 261
    8098.68f, 8009.88f, 7884.85f, 7912.11f, 7977.09f, 8038.60f, 7984.88f, 7943.62f, 8002.79f, 7840.15f,  // 271
    7771.71f, 7704.84f, 7606.40f, 7499.03f, 7380.20f, 7353.04f, 7373.83f, 7386.30f, 7445.31f, 7298.76f,  // 281
    7163.55f, 6936.29f, 6920.41f, 6888.47f, 7020.13f, 6991.49f, 6970.27f, 6894.09f, 6915.41f, 6934.17f,  // 291
    0.0f,
};
// clang-format on

constexpr CurveGrid make_grid() {
  // The ends are divided as doubles and then rounded to float once, so first and last are the
  // nearest floats to 0.0090 and 1.2325.
  const float first = static_cast<float>(kGrid.front() / 10000.0);
  const float last = static_cast<float>(kGrid.back() / 10000.0);
  // The step is the mean spacing 1.2235 / 299, about 0.0040920, between the short and long steps.
  // The equal-width shells therefore lie exactly on the grid points only at the ends and drift
  // slightly off them in between. Their edges come to about 0.006954 and 1.234546.
  const float step = (last - first) / static_cast<float>(kCurvePoints - 1);
  return CurveGrid{step, first - step / 2.0f, last + step / 2.0f};
}

constexpr CurveGrid kCurveGrid = make_grid();

}  // namespace

// k must lie in 1..300. The value is divided in double precision before the single rounding to
// float.
float standard_s2(int k) { return static_cast<float>(kGrid[static_cast<std::size_t>(k - 1)] / 10000.0); }

// k may reach 301, the closing zero that standard_intensity_at interpolates towards from point
// 300.
float standard_intensity(int k) { return kStandardIntensity[static_cast<std::size_t>(k - 1)]; }

const CurveGrid& curve_grid() { return kCurveGrid; }

// s2 = 0.0090 gives (0.0090 - 0.006954) / 0.0040920, about 0.5, the middle of shell 1. Whole
// numbers fall on shell edges.
float grid_position(float s2) { return (s2 - kCurveGrid.lower_edge) / kCurveGrid.step; }

std::int32_t curve_shell(float s2) {
  const float position = grid_position(s2);
  // Compare before converting: a position far off the grid (or not a number) must not reach
  // the integer conversion, and no shell outside the curve may ever be addressed.
  if (!(position >= 0.0f)) return 1;
  // Every s2 at or above the upper edge, about 1.2345, goes to shell 300.
  if (position >= static_cast<float>(kCurvePoints)) return kCurvePoints;
  // Truncation puts s2 = 0.0131 at position about 1.5 and so in shell 2.
  return static_cast<std::int32_t>(position) + 1;
}

float standard_intensity_at(float s2) {
  const std::int32_t m = curve_shell(s2);
  // The fraction is measured from the listed point of shell m, not the shell centre, and can be
  // negative. For s2 = 0.0100: shell 1, fraction (0.0100 - 0.0090) / 0.0040920, about 0.244. The
  // result is 117970 - 17458 * 0.244, about 113710. Below the first point nothing caps the
  // fraction, so the curve rises by extrapolation.
  float fraction = (s2 - standard_s2(m)) / kCurveGrid.step;
  // Past the closing zero one step after the last point the curve stays at zero instead of
  // being extrapolated to negative intensities.
  if (m == kCurvePoints) fraction = std::min(fraction, 1.0f);
  return standard_intensity(m) + (standard_intensity(m + 1) - standard_intensity(m)) * fraction;
}

}  // namespace corvan
