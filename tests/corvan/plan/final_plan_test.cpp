// Final plan: the best candidate within the allowed time, the requested resolution, and the
// user's own width and exposure with their checks.
#include "corvan/plan/final_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_stop.hpp"
#include "corvan/plan/image_timing.hpp"

namespace {

using namespace corvan;

// Test fixture holding every input that select_final_plan reads, plus the plan record it writes
// into; each test builds a fresh one and changes only the fields it needs.
struct FinalPlan {
  CollectionTargets targets;
  ExperimentRecord experiment;
  CollectionLimits limits;
  RunOptions options;
  // The run reads grid, rotation, sectors and wedges from this record and writes final_plan back
  // into the same record.
  std::unique_ptr<PlanResult> plan = std::make_unique<PlanResult>();
  std::ostringstream err;

  // Three candidates over 0..20 degrees (4 sectors) with totals 100, 200 and 400 s.
  FinalPlan() {
    // With the time option the candidates are compared by total_time: a limit of 250 s admits the
    // totals 100 and 200 but not 400, so shell 2 is expected.
    options.plan_option = corvan::PlanOption::minimal_time;
    experiment.read_time_per_image = 1.0f;
    limits.max_total_time = 250.0f;
    PlanResult& p = *plan;
    p.rotation.phi_start = 0.0f;
    p.rotation.phi_end = 20.0f;
    // With s2 = s2_min + shell * s2_step, the outer edge of shell 1 is 1/sqrt(1/144 + 0.004),
    // about 9.56 A.
    p.grid.s2_min = 1.0f / 144.0f;
    p.grid.s2_step = 0.004f;
    p.sectors.sector_count = 4;
    // Candidates sit at array index 0..2 but are reported as shells 1..3, so chosen_shell 2 copies
    // the values stored at index 1.
    p.wedges.candidates.candidate_count = 3;
    const float totals[] = {100.0f, 200.0f, 400.0f};
    for (std::size_t k = 0; k < 3; ++k) {
      p.wedges.total_time[k] = totals[k];
      p.wedges.total_exposure[k] = totals[k] / 2.0f;
      // Each candidate gets its own slowdown (1, 2, 3), so the copied value shows which index was
      // taken.
      p.wedges.slowdown[k] = 1.0f + static_cast<float>(k);
      for (std::size_t i = 0; i < 4; ++i) {
        p.wedges.candidates.cand_width[k][i] = 0.5f;
        // Speed and exposure agree with the 0.5 degree width: for index 1, 0.5 / 0.5 deg/s = 1.0 s
        // per image.
        p.wedges.candidates.cand_speed[k][i] = 1.0f / static_cast<float>(k + 1);
        p.wedges.candidates.cand_exposure[k][i] = 0.5f * static_cast<float>(k + 1);
        p.wedges.candidates.cand_time[k][i] = totals[k] / 4.0f;
        // Four 5 degree sectors tile 0..20 exactly, so the last one ends at phi_end.
        p.wedges.candidates.cand_start[k][i] = 5.0f * static_cast<float>(i);
        p.wedges.candidates.cand_end[k][i] = 5.0f * static_cast<float>(i + 1);
        // Only the third sector is flagged; the flags are three characters, with "No " padded by a
        // space, and are compared as strings.
        p.wedges.candidates.cand_overlap[k][i].assign(i == 2 ? "Yes" : "No ");
      }
    }
    // A limit of 1 degree everywhere keeps the user widths of 0.5 to 0.8 from overlapping unless a
    // test lowers a single entry.
    for (auto& row : p.sectors.width_limit) row.fill(1.0f);
  }

  // Warnings go to err; a fatal stop leaves final_plan unassigned because the call throws.
  void run() {
    plan->final_plan = select_final_plan(plan->grid, plan->rotation, plan->sectors, plan->wedges, targets,
                                         experiment, limits, options, err);
  }
  // Resolution in A at the outer edge of a shell, for example outer_d(1) is about 9.56 and
  // outer_d(0) would be the 12 A edge.
  float outer_d(int shell) const {
    return 1.0f / std::sqrt(static_cast<float>(shell) * plan->grid.s2_step + plan->grid.s2_min);
  }

  // A stop must arrive as a common::RunStop with status 1 meant for standard error; its message
  // lines are returned so callers can compare them whole.
  std::vector<std::string> stop_lines() {
    try {
      run();
    } catch (const common::RunStop& stop) {
      EXPECT_EQ(stop.exit_status, 1);
      EXPECT_EQ(stop.stream, common::Stream::standard_error);
      return stop.lines;
    }
    // A normal return is a non-fatal failure, and the empty vector it returns makes the caller's
    // comparison fail too.
    ADD_FAILURE() << "the step returned";
    return {};
  }
};

TEST(OptimisedPlan, TheHighestCandidateWithinTheTimeIsCopied) {
  FinalPlan f;
  f.run();
  // 200 s is the largest total under 250 s, so shell 2 is chosen and its values come from index 1.
  EXPECT_EQ(f.plan->final_plan.chosen_shell, 2);
  EXPECT_EQ(f.plan->final_plan.time_limited, 'n');
  EXPECT_EQ(f.plan->final_plan.plan_total_time, 200.0f);
  EXPECT_EQ(f.plan->final_plan.plan_total_exposure, 100.0f);
  EXPECT_EQ(f.plan->final_plan.plan_slowdown, 2.0f);
  // Sector 2 of candidate index 1 has speed 1/2 and exposure 0.5 * 2.
  EXPECT_EQ(f.plan->final_plan.plan_speed[1], 0.5f);
  EXPECT_EQ(f.plan->final_plan.plan_exposure[3], 1.0f);
  EXPECT_EQ(f.plan->final_plan.plan_end[3], 20.0f);
  EXPECT_TRUE(f.plan->final_plan.plan_overlap[2] == "Yes");
}

TEST(OptimisedPlan, ARequestedResolutionLowersTheChoiceOrMarksTheTimeAsTheLimit) {
  FinalPlan lower;
  // A request exactly at shell 1's edge is met by shell 1, which also fits in time, so time is not
  // the limit.
  lower.targets.requested_resolution = lower.outer_d(1);
  lower.run();
  EXPECT_EQ(lower.plan->final_plan.chosen_shell, 1);
  EXPECT_EQ(lower.plan->final_plan.time_limited, 'n');

  FinalPlan higher;
  // Shell 3 would meet the request but its 400 s exceeds 250 s, so shell 2 is kept and
  // time_limited becomes 'y'.
  higher.targets.requested_resolution = higher.outer_d(3);
  higher.run();
  EXPECT_EQ(higher.plan->final_plan.chosen_shell, 2);
  EXPECT_EQ(higher.plan->final_plan.time_limited, 'y');
}

TEST(OptimisedPlan, TheRequestedTimeReplacesTheMaximalTimeWhenPositive) {
  FinalPlan f;
  // 450 s replaces the 250 s maximum, so the 400 s candidate now fits.
  f.targets.requested_time = 450.0f;
  f.run();
  EXPECT_EQ(f.plan->final_plan.chosen_shell, 3);
  FinalPlan fallback;
  // A negative request is ignored and the 250 s maximum still applies.
  fallback.targets.requested_time = -1.0f;
  fallback.run();
  EXPECT_EQ(fallback.plan->final_plan.chosen_shell, 2);
}

TEST(OptimisedPlan, WithoutTheTimeOptionTheExposureTotalsCount) {
  FinalPlan f;
  f.options.plan_option = corvan::PlanOption::minimal_dose;  // exposures 50, 100, 200 s
  f.run();
  EXPECT_EQ(f.plan->final_plan.chosen_shell, 3);
}

TEST(OptimisedPlan, NothingWithinTheTimeOrAResolutionBeyondTheDataEndsTheRun) {
  FinalPlan f;
  // Even the cheapest candidate, at 100 s, exceeds 50 s.
  f.limits.max_total_time = 50.0f;
  EXPECT_EQ(f.stop_lines(), std::vector<std::string>{" ***any data cannot be measured for the given time!"});
  FinalPlan coarse;
  // 10.06 A is coarser than the coarsest candidate shell can end; only the start of the message is
  // checked, not the text after the limit.
  coarse.targets.requested_resolution = coarse.outer_d(1) + 0.5f;  // shell 1 ends at 1/sqrt(1/144 + 0.004)
  const std::vector<std::string> lines = coarse.stop_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(" ***given resolution limit cannot be larger than  9.55", 0), 0u) << lines[0];
}

TEST(UserPlan, AllThreeSettingsMustBeGiven) {
  FinalPlan f;
  // A zero exposure with a positive width and resolution is refused as a whole.
  f.targets.given_width = 0.5f;
  f.targets.given_exposure = 0.0f;
  f.targets.requested_resolution = 2.0f;
  EXPECT_EQ(f.stop_lines(),
            std::vector<std::string>{" ***error in one of the given data collection parameter "});
  FinalPlan no_resolution;
  // A resolution left unset is refused in the same way.
  no_resolution.targets.given_exposure = 2.0f;
  no_resolution.targets.given_width = 0.5f;
  EXPECT_EQ(no_resolution.stop_lines(),
            std::vector<std::string>{" ***error in one of the given data collection parameter "});
}

TEST(UserPlan, TooFastARotationIsWarnedAboutAndStillPlanned) {
  FinalPlan f;
  f.targets.given_width = 1.0f;
  f.targets.given_exposure = 0.5f;
  // 1 degree in 0.5 s is 2 deg/s against a limit of 1.5, which gives a warning only: the plan
  // keeps that speed and reports a slowdown of 1.
  f.targets.requested_resolution = f.outer_d(2);
  f.limits.max_speed = 1.5f;
  f.run();
  EXPECT_EQ(f.err.str(), " ***Rotation speed is too fast \n");
  EXPECT_EQ(f.plan->final_plan.chosen_shell, 2);
  EXPECT_EQ(f.plan->final_plan.plan_speed[0], 2.0f);
  EXPECT_EQ(f.plan->final_plan.plan_slowdown, 1.0f);
}

TEST(UserPlan, AnExposureBelowTheMinimumIsWarnedAbout) {
  FinalPlan f;
  f.targets.given_width = 0.5f;
  // 0.25 s is below the 0.5 s minimum; the warning prints the minimum and the plan is still made.
  f.targets.given_exposure = 0.25f;
  f.targets.requested_resolution = 3.0f;
  f.limits.min_exposure = 0.5f;
  f.run();
  EXPECT_EQ(f.err.str(), " ***given exposure time cannot be shorter than  0.5\n");
  // No maximal speed (0) is no limit: no warning about the speed of 2 degrees/s.
  EXPECT_EQ(f.err.str().find("too fast"), std::string::npos);
}

TEST(UserPlan, SectorsEndOnWholeImagesAndAddUpTheTotals) {
  // 0.7 degree images: 7 of them leave 0.1 of the first 5 degrees, so it ends at 5.6.
  FinalPlan f;
  f.targets.given_width = 0.7f;
  f.targets.given_exposure = 2.0f;
  f.targets.requested_resolution = f.outer_d(3);
  f.run();
  const PlanResult& p = *f.plan;
  EXPECT_FLOAT_EQ(p.final_plan.plan_end[0], 5.6f);
  EXPECT_FLOAT_EQ(p.final_plan.plan_start[1], 5.6f);
  EXPECT_FLOAT_EQ(p.final_plan.plan_end[1], 5.6f + 7.0f * 0.7f);  // 4.4 degrees left: 7 images
  float exposure = 0.0f, time = 0.0f;
  for (std::size_t i = 0; i < 4; ++i) {
    const float length = p.final_plan.plan_end[i] - p.final_plan.plan_start[i];
    // Every sector's length must be a whole number of 0.7 degree images.
    EXPECT_NEAR(std::remainder(length, 0.7f), 0.0f, 1e-4f) << i;
    // Per-sector time must equal image_timing's stretch_time for the same length, width and
    // exposure.
    EXPECT_FLOAT_EQ(p.final_plan.plan_time[i], stretch_time(length, 0.7f, 2.0f, f.experiment));
    // Exposure is the image count times 2 s, for example 8 images and 16 s for the first sector.
    exposure += length * 2.0f / 0.7f;
    time += p.final_plan.plan_time[i];
  }
  EXPECT_FLOAT_EQ(p.final_plan.plan_total_exposure, exposure);
  EXPECT_FLOAT_EQ(p.final_plan.plan_total_time, time);
  EXPECT_EQ(p.final_plan.chosen_shell, 3);
}

TEST(UserPlan, WidthsAboveTheLimitOverlap) {
  FinalPlan f;
  f.targets.given_width = 0.8f;
  f.targets.given_exposure = 1.0f;
  f.targets.requested_resolution = f.outer_d(1);
  // Row 0 is shell 1, the chosen shell; only the second sector's limit of 0.75 is below the 0.8
  // width.
  f.plan->sectors.width_limit[0][1] = 0.75f;
  f.plan->sectors.width_limit[0][2] = 0.8f;
  f.run();
  EXPECT_TRUE(f.plan->final_plan.plan_overlap[0] == "No ");
  EXPECT_TRUE(f.plan->final_plan.plan_overlap[1] == "Yes");
  EXPECT_TRUE(f.plan->final_plan.plan_overlap[2] == "No ");  // the limit itself still fits
}

TEST(UserPlan, AResolutionBeyondTheDataEndsTheRun) {
  FinalPlan f;
  f.targets.given_width = 0.5f;
  f.targets.given_exposure = 1.0f;
  // 20 A is coarser than shell 1's outer edge of about 9.56 A.
  f.targets.requested_resolution = 20.0f;
  const std::vector<std::string> lines = f.stop_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(" ***given resolution limit cannot be larger than ", 0), 0u);
}

TEST(UserPlan, AWidthBelowTheMinimalWidthEndsTheRun) {
  const struct {
    float width, min_width;
    std::vector<std::string> stop;  // empty: planned
  } cases[] = {
      {0.05f,
       0.1f,
       {" ***given oscillation width 0.05 cannot be narrower than the minimal width 0.1 (argument 13)"}},
      {0.1f, 0.1f, {}},  // the minimal width itself is allowed
      {0.5f, 0.1f, {}},
      {0.005f, 0.0f, {}},  // no minimal width: 4000 images
  };
  // Each case gets a new fixture, so no width or warning carries over.
  for (const auto& c : cases) {
    FinalPlan f;
    f.targets.given_width = c.width;
    f.targets.given_exposure = 1.0f;
    // Shell 2's edge makes every case a valid user plan apart from the width check.
    f.targets.requested_resolution = f.outer_d(2);
    f.options.min_width = c.min_width;
    if (c.stop.empty()) {
      f.run();
      EXPECT_EQ(f.plan->final_plan.plan_width[0], c.width);
    } else {
      EXPECT_EQ(f.stop_lines(), c.stop) << c.width;
      // An empty err shows the width is refused before any speed or exposure warning is written.
      EXPECT_EQ(f.err.str(), "");  // refused before any warning
    }
  }
}

// Widths of a power of 2 divide the 5 degree sectors exactly: 2^-9 degrees gives 2560 images
// per sector and 10240 over the four; 2^-10 gives 5120 per sector.
constexpr float kWidth2560PerSector = 1.0f / 512.0f;
constexpr float kWidth5120PerSector = 1.0f / 1024.0f;

// Sets the user's width and exposure with shell 1's resolution and returns the fixture so set-up
// lambdas can adjust it further.
FinalPlan& users(FinalPlan& f, float width, float exposure) {
  f.targets.given_width = width;
  f.targets.given_exposure = exposure;
  f.targets.requested_resolution = f.outer_d(1);
  return f;
}

// Whatever the mode, a plan whose wedge holds more images than the report's four digits, whose
// width is more than its F4.2 field or whose total times are more than its F8.1 fields, is
// refused: the reports would print asterisks.
TEST(FinalPlanLimits, ImageCountsWidthsAndTotalsMustFitTheirPrintedFields) {
  struct Case {
    const char* what;
    // Captureless lambdas convert to this plain function pointer.
    void (*set_up)(FinalPlan&);
    std::string stop;  // empty: planned
  };
  const Case cases[] = {
      {"10240 images in one wedge", [](FinalPlan& f) { users(f, kWidth2560PerSector, 1.0f); },
       " ***wedge 1 of the plan needs 10240 images, more than the 9999 its report can print"},
      {"the same images in three wedges, split by the overlap of sector 3",
       [](FinalPlan& f) {
         users(f, kWidth2560PerSector, 1.0f);
         // Halving sector 3's limit makes it overlap, splitting the sectors into wedges of 5120,
         // 2560 and 2560 images, each within 9999.
         f.plan->sectors.width_limit[0][2] = kWidth2560PerSector / 2.0f;
       },
       ""},
      {"5120 images, then 15360",
       [](FinalPlan& f) {
         users(f, kWidth5120PerSector, 1.0f);
         // Sector 1 overlaps and stands alone with 5120 images, so sectors 2 to 4 join into a
         // second wedge of 3 * 5120 = 15360.
         f.plan->sectors.width_limit[0][0] = kWidth5120PerSector / 2.0f;
       },
       " ***wedge 2 of the plan needs 15360 images, more than the 9999 its report can print"},
      {"two million images of 1e-5 degrees", [](FinalPlan& f) { users(f, 1e-5f, 1.0f); },
       " ***wedge 1 of the plan needs 2000000 images, more than the 9999 its report can print"},
      {"images of 9.99 degrees, the widest F4.2 prints", [](FinalPlan& f) { users(f, 9.99f, 1.0f); }, ""},
      {"images of 12 degrees", [](FinalPlan& f) { users(f, 12.0f, 1.0f); },
       " ***wedge 1 of the plan has images 12.0 degrees wide, wider than the 9.99 degrees its report can "
       "print"},
      {"images of 9.996 degrees, which round to 10.00", [](FinalPlan& f) { users(f, 9.996f, 1.0f); },
       " ***wedge 1 of the plan has images 9.996 degrees wide, wider than the 9.99 degrees its report can "
       "print"},
      {"40 images of 30000 s", [](FinalPlan& f) { users(f, 0.5f, 30000.0f); },
       " ***the plan's total exposure time 1200000.0 s is more than the 999999.9 s its report can print"},
      {"40 images of 1 s read in 30000 s",
       [](FinalPlan& f) {
         users(f, 0.5f, 1.0f);
         // 40 images of 0.5 degrees over 20 degrees give 40 * 30001 = 1200040 s.
         f.experiment.read_time_per_image = 30000.0f;  // (30000 + 1) s per image
       },
       " ***the plan's total data collection time 1200040.0 s is more than the 999999.9 s its report can "
       "print"},
      {"an optimised plan of 999999.9375 s, which prints as 999999.9",
       [](FinalPlan& f) {
         f.limits.max_total_time = 2.0e6f;
         // With a 2e6 s maximum, index 2 is chosen; 999999.9375 is checked as it prints, 999999.9,
         // and passes.
         f.plan->wedges.total_time[2] = 999999.9375f;
         f.plan->wedges.total_exposure[2] = 100.0f;
       },
       ""},
      {"an optimised plan of 1000000 s",
       [](FinalPlan& f) {
         f.limits.max_total_time = 2.0e6f;
         // 1e6 s prints as 1000000.0, which exceeds the field.
         f.plan->wedges.total_time[2] = 1.0e6f;
         f.plan->wedges.total_exposure[2] = 100.0f;
       },
       " ***the plan's total data collection time 1000000.0 s is more than the 999999.9 s its report can "
       "print"},
      {"an optimised plan of 10240 images",
       [](FinalPlan& f) {
         // 500 s admits the 400 s candidate; giving it 1/512 degree images with no overlap joins
         // all four sectors into one wedge of 10240 images.
         f.limits.max_total_time = 500.0f;
         f.plan->wedges.candidates.cand_width[2].fill(kWidth2560PerSector);
         for (auto& flag : f.plan->wedges.candidates.cand_overlap[2]) flag.assign("No ");
       },
       " ***wedge 1 of the plan needs 10240 images, more than the 9999 its report can print"},
  };
  // Cases with an empty stop must plan and give a positive total time; the others must stop with
  // exactly that one line.
  for (const Case& c : cases) {
    FinalPlan f;
    c.set_up(f);
    if (c.stop.empty()) {
      f.run();
      EXPECT_GT(f.plan->final_plan.plan_total_time, 0.0f) << c.what;
    } else {
      EXPECT_EQ(f.stop_lines(), std::vector<std::string>{c.stop}) << c.what;
    }
  }
}

// The wedges both reports print: neighbouring sectors that agree in width, exposure and
// overlap flag, with their whole images.
TEST(FinalPlanLimits, WedgesJoinTheSectorsThatAgree) {
  FinalPlan f;
  users(f, kWidth2560PerSector, 1.0f);
  // Sector 3's overlap flag differs from its neighbours', so it cannot join sectors 1 to 2 or
  // sector 4.
  f.plan->sectors.width_limit[0][2] = kWidth2560PerSector / 2.0f;  // sector 3 overlaps
  f.run();
  const auto wedges = plan_wedges(f.plan->final_plan, 4);
  ASSERT_EQ(wedges.size(), 3u);
  // Sector numbers are 1-based, and each wedge's image count is its length divided by the width.
  const int first[] = {1, 3, 4}, last[] = {2, 3, 4};
  const long long images[] = {5120, 2560, 2560};
  for (std::size_t n = 0; n < wedges.size(); ++n) {
    EXPECT_EQ(wedges[n].first_sector, first[n]) << n;
    EXPECT_EQ(wedges[n].last_sector, last[n]) << n;
    EXPECT_EQ(wedge_image_count(f.plan->final_plan, wedges[n]), images[n]) << n;
  }
  // A sector count of zero gives no wedges.
  EXPECT_TRUE(plan_wedges(f.plan->final_plan, 0).empty());
}

TEST(ShellForResolution, HighestCandidateShellNotFinerThanTheRequest) {
  FinalPlan f;
  // The request exactly at shell 2's edge is met by shell 2.
  EXPECT_EQ(shell_for_resolution(f.plan->grid, f.plan->wedges.candidates.candidate_count, f.outer_d(2)), 2);
  EXPECT_EQ(
      shell_for_resolution(f.plan->grid, f.plan->wedges.candidates.candidate_count, f.outer_d(2) + 0.01f), 1);
  EXPECT_EQ(shell_for_resolution(f.plan->grid, f.plan->wedges.candidates.candidate_count, 0.5f),
            3);  // finer than every candidate: the last
  // A request coarser than shell 1's edge yields shell 0, meaning no candidate fits.
  EXPECT_EQ(shell_for_resolution(f.plan->grid, f.plan->wedges.candidates.candidate_count, 50.0f), 0);
}

}  // namespace
