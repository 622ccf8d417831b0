// Standard intensity curve, resolution shells of the test data and the fit observation rows.
#include "corvan/statistics/shell_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "corvan/statistics/standard_intensity_curve.hpp"

namespace {

using corvan::curve_grid;
using corvan::ShellTable;
using corvan::standard_intensity;
using corvan::standard_intensity_at;
using corvan::standard_s2;
using corvan::TestReflectionList;

TEST(StandardIntensityCurve, GridHasItsTwentyFourShortStepsAndEndsAt1_2325) {
  EXPECT_EQ(standard_s2(1), 0.0090f);
  EXPECT_EQ(standard_s2(300), 1.2325f);
  int short_steps = 0;
  for (int k = 1; k < 300; ++k) {
    const int step = static_cast<int>(std::lround((standard_s2(k + 1) - standard_s2(k)) * 1e5));
    ASSERT_TRUE(step == 410 || step == 400) << k;
    if (step == 400) {
      ++short_steps;
      EXPECT_NE(std::find(corvan::kShortStepPoints.begin(), corvan::kShortStepPoints.end(), k),
                corvan::kShortStepPoints.end());
    }
  }
  EXPECT_EQ(short_steps, 24);
  // Every point is its four-decimal value, rounded once to single precision.
  for (int k = 1; k <= 300; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(standard_s2(k)));
    EXPECT_EQ(standard_s2(k), std::strtof(text, nullptr)) << k;
  }
  const float step = (1.2325f - 0.0090f) / 299.0f;
  EXPECT_EQ(curve_grid().step, step);
  EXPECT_EQ(curve_grid().lower_edge, 0.0090f - step / 2.0f);
  EXPECT_EQ(curve_grid().upper_edge, 1.2325f + step / 2.0f);
}

TEST(StandardIntensityCurve, TableValuesAtBothEndsAndTheClosingZero) {
  EXPECT_EQ(standard_intensity(1), 117970.00f);
  EXPECT_EQ(standard_intensity(12), 139655.38f);  // the maximum near 5.5 A
  EXPECT_EQ(standard_intensity(150), 13157.92f);
  EXPECT_EQ(standard_intensity(300), 6934.17f);
  EXPECT_EQ(standard_intensity(301), 0.0f);
}

TEST(StandardIntensityCurve, InterpolatesFromTheShellCentreAndNeverLeavesTheCurve) {
  const float step = curve_grid().step;
  // At a centre the table value; a quarter step above it a quarter of the way to the next.
  EXPECT_FLOAT_EQ(standard_intensity_at(standard_s2(40)), standard_intensity(40));
  EXPECT_FLOAT_EQ(standard_intensity_at(standard_s2(40) + 0.25f * step),
                  standard_intensity(40) + 0.25f * (standard_intensity(41) - standard_intensity(40)));
  // Below the centre the same line is extrapolated (not the line from the point below).
  EXPECT_FLOAT_EQ(standard_intensity_at(standard_s2(40) - 0.25f * step),
                  standard_intensity(40) - 0.25f * (standard_intensity(41) - standard_intensity(40)));
  // The last shell runs down towards the closing zero ...
  EXPECT_NEAR(standard_intensity_at(standard_s2(300) + 0.5f * step), 0.5f * standard_intensity(300), 0.01f);
  // ... and the curve stays at zero beyond it, however fine the detector reaches.
  EXPECT_EQ(standard_intensity_at(standard_s2(300) + step), 0.0f);
  EXPECT_EQ(standard_intensity_at(2.0f), 0.0f);
  EXPECT_EQ(standard_intensity_at(1e30f), 0.0f);
  // Far below the grid the first shell's line is extrapolated.
  EXPECT_GT(standard_intensity_at(0.0f), standard_intensity(1));
  EXPECT_EQ(corvan::curve_shell(-1.0f), 1);
  EXPECT_EQ(corvan::curve_shell(curve_grid().upper_edge), 300);
}

// A reflection list written inline: (s2, intensity, sigma) per reflection.
struct R {
  float s2, intensity, sigma;
};
std::unique_ptr<TestReflectionList> list_of(std::initializer_list<R> reflections) {
  auto list = std::make_unique<TestReflectionList>();
  for (const R& r : reflections) {
    corvan::TestReflection& t = list->items.emplace_back();
    t.s2 = r.s2;
    t.intensity = r.intensity;
    t.sigma = r.sigma;
    t.aniso_terms = {r.s2 / 3, r.s2 / 3, r.s2 / 3, 0, 0, 0};
  }
  return list;
}

constexpr float kNoLimit = 10.0f;

TEST(BuildShellTable, DataBelowTwelveAngstromLeaveNoShell) {
  auto list = list_of(
      {{1.0f / 200.0f, 100, 10}, {1.0f / 150.0f, 100, 10}, {curve_grid().lower_edge * 0.999f, 100, 10}});
  ShellTable table{};
  EXPECT_EQ(corvan::build_shell_table(*list, kNoLimit, table), 0);
  EXPECT_EQ(list->count(), 0);
  EXPECT_LT(table.last_shell, table.first_shell);
}

TEST(BuildShellTable, CompactsTheListInOrderAndDropsTheShellHoldingTheDataEdge) {
  // Reflections at the centres of shells 2, 1, 4 and 3, with two below the grid in between.
  auto list = list_of({{standard_s2(2), 20, 1},
                       {0.001f, 99, 1},
                       {standard_s2(1), 10, 1},
                       {standard_s2(4), 40, 1},
                       {0.002f, 99, 1},
                       {standard_s2(3), 30, 1}});
  ShellTable table{};
  const int usable = corvan::build_shell_table(*list, kNoLimit, table);
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->items[0].intensity, 20);
  EXPECT_EQ(list->items[1].intensity, 10);
  EXPECT_EQ(list->items[2].intensity, 40);
  EXPECT_EQ(list->items[3].intensity, 30);
  EXPECT_EQ(table.s2_lowest, standard_s2(1));
  // The shell that holds the largest s2 (shell 4) is left out: shells 1..3 remain.
  EXPECT_EQ(table.first_shell, 1);
  EXPECT_EQ(table.last_shell, 3);
  EXPECT_EQ(usable, 3);
  EXPECT_EQ(table.s2_upper, curve_grid().lower_edge + 3 * curve_grid().step);
  EXPECT_EQ(table.count(3), 1);
  EXPECT_EQ(table.mean_intensity(3), 30);
}

TEST(BuildShellTable, ThreeUsableShellsAreEnoughAndTwoAreNot) {
  auto three = list_of(
      {{standard_s2(10), 5, 1}, {standard_s2(11), 5, 1}, {standard_s2(12), 5, 1}, {standard_s2(13), 5, 1}});
  auto two = list_of({{standard_s2(10), 5, 1}, {standard_s2(11), 5, 1}, {standard_s2(12), 5, 1}});
  ShellTable table{};
  EXPECT_EQ(corvan::build_shell_table(*three, kNoLimit, table), 3);
  EXPECT_EQ(table.first_shell, 10);
  ShellTable other{};
  EXPECT_EQ(corvan::build_shell_table(*two, kNoLimit, other), 2);
}

TEST(BuildShellTable, OuterShellsBelowIOverSigmaTwoAreTrimmedFromTheTopOnly) {
  struct Case {
    float top_intensity;  // of shell 5, sigma 1
    int last_shell;
  };
  // Shells 1..5 and a reflection in shell 6 that closes the range; shells 3 and 4 are weak.
  // A top shell at I/sigma 2.0 stays; at 1.99 it goes, and shells 4 and 3 go after it.
  for (const Case c : {Case{2.0f, 5}, Case{1.99f, 2}}) {
    auto list = list_of({{standard_s2(1), 10, 1},
                         {standard_s2(2), 10, 1},
                         {standard_s2(3), 1, 1},
                         {standard_s2(4), 1.5f, 1},
                         {standard_s2(5), c.top_intensity, 1},
                         {standard_s2(6), 10, 1}});
    ShellTable table{};
    const int usable = corvan::build_shell_table(*list, kNoLimit, table);
    EXPECT_EQ(table.last_shell, c.last_shell) << c.top_intensity;
    EXPECT_EQ(usable, c.last_shell) << c.top_intensity;
    EXPECT_EQ(table.s2_upper, curve_grid().lower_edge + static_cast<float>(c.last_shell) * curve_grid().step);
  }
}

TEST(BuildShellTable, GapsInsideTheRangeStayButDoNotCount) {
  // Shell 3 empty, shell 5 with a zero mean (excluded), shell 2 weak: none shortens the range.
  auto list = list_of({{standard_s2(1), 10, 1},
                       {standard_s2(2), 0.5f, 1},
                       {standard_s2(4), 10, 1},
                       {standard_s2(5), 3, 1},
                       {standard_s2(5), -3, 1},
                       {standard_s2(6), 10, 1},
                       {standard_s2(7), 10, 1}});
  ShellTable table{};
  const int usable = corvan::build_shell_table(*list, kNoLimit, table);
  EXPECT_EQ(table.first_shell, 1);
  EXPECT_EQ(table.last_shell, 6);
  EXPECT_EQ(table.count(3), 0);
  EXPECT_EQ(table.excluded(5), corvan::kExcludedShell);
  EXPECT_EQ(table.count(5), 2);
  EXPECT_EQ(table.mean_sigma(5), 1.0f);
  EXPECT_FALSE(corvan::shell_usable(table, 3));
  EXPECT_FALSE(corvan::shell_usable(table, 5));
  EXPECT_EQ(usable, 4);  // shells 1, 2, 4 and 6
}

TEST(BuildShellTable, DataBeyondTheGridFillTheLastShellAndNoFurther) {
  const float hi0 = curve_grid().upper_edge;
  auto list = list_of({{standard_s2(297), 10, 1},
                       {standard_s2(298), 10, 1},
                       {standard_s2(299), 10, 1},
                       {standard_s2(300), 10, 1},
                       {hi0, 30, 1},
                       {1.30f, 99, 1},
                       {1.8f, 99, 1}});
  ShellTable table{};
  EXPECT_EQ(corvan::build_shell_table(*list, 2.0f, table), 4);
  EXPECT_EQ(table.last_shell, 300);
  EXPECT_EQ(table.s2_upper, hi0);
  EXPECT_EQ(table.first_shell, 297);
  // The reflection exactly on the grid's upper edge belongs to the last shell; those beyond it
  // are neither binned nor fitted.
  EXPECT_EQ(table.count(300), 2);
  EXPECT_EQ(table.mean_intensity(300), 20.0f);
  corvan::FitObservations rows;
  EXPECT_EQ(corvan::fit_observations(*list, table, true, 1, rows), 5);
  EXPECT_EQ(table.s2_fit_max, hi0);
  // A limit inside the data cuts there instead.
  ShellTable limited{};
  corvan::build_shell_table(*list, standard_s2(299), limited);
  EXPECT_EQ(limited.last_shell, 298);
}

TEST(FitObservations, RowsTakeEveryReflectionOfTheRangeAsObserved) {
  auto list = list_of({{standard_s2(1), 10, 1},
                       {standard_s2(2), 10, 1},
                       {standard_s2(3), -4, 1},
                       {standard_s2(3), 0, 1},
                       {standard_s2(4), 10, 1},
                       {standard_s2(5), 10, 1}});
  list->items[1].aniso_terms = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  ShellTable table{};
  ASSERT_EQ(corvan::build_shell_table(*list, kNoLimit, table), 3);  // shell 3 excluded (mean -2)
  corvan::FitObservations rows;
  // Anisotropic rows: (I, S(s2), t_1..t_N); negative and zero intensities enter unchanged,
  // also from the excluded shell; the reflection in shell 5 is outside the range.
  ASSERT_EQ(corvan::fit_observations(*list, table, false, -4, rows), 5);
  EXPECT_EQ(rows.width, 6);
  EXPECT_EQ(rows.intensity(2), -4.0);
  EXPECT_EQ(rows.intensity(3), 0.0);
  EXPECT_EQ(rows.standard(1), static_cast<double>(standard_intensity_at(standard_s2(2))));
  EXPECT_EQ(rows.term(1, 3), static_cast<double>(0.4f));
  EXPECT_EQ(table.s2_fit_max, standard_s2(4));
  // Isotropic rows carry s2 as their single term.
  ASSERT_EQ(corvan::fit_observations(*list, table, true, -4, rows), 5);
  EXPECT_EQ(rows.width, 3);
  EXPECT_EQ(rows.term(4, 0), static_cast<double>(standard_s2(4)));
}

}  // namespace
