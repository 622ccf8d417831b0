// Wedge merging, whole-image boundaries, the slow-down for the machine limits and the candidate totals.
#include "corvan/plan/wedges.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "corvan/plan/image_timing.hpp"

namespace {

using namespace corvan;

struct Sector {
  float width;
  float speed;
  const char* overlap = "No ";
};

// One candidate (shell 1) with the given sectors of 5 degrees from 0.
std::unique_ptr<PlanResult> candidate(const std::vector<Sector>& sectors, float phi_end = -1.0f) {
  auto plan = std::make_unique<PlanResult>();
  plan->rotation.phi_start = 0.0f;
  plan->rotation.phi_end = phi_end > 0.0f ? phi_end : 5.0f * static_cast<float>(sectors.size());
  plan->sectors.sector_count = static_cast<int>(sectors.size());
  plan->optimised.candidate_count = 1;
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    plan->optimised.cand_width[0][i] = sectors[i].width;
    plan->optimised.cand_speed[0][i] = sectors[i].speed;
    plan->optimised.cand_exposure[0][i] = sectors[i].width / sectors[i].speed;
    plan->optimised.cand_overlap[0][i].assign(sectors[i].overlap);
  }
  return plan;
}

RunOptions mode(corvan::SectorMode sector_mode) {
  RunOptions o;
  o.sector_mode = sector_mode;
  return o;
}

CollectionLimits no_limits() { return {}; }

TEST(StretchTime, ReadOutAfterEachExposureOrDuringTheNext) {
  ExperimentRecord e;
  e.read_time_per_image = 2.0f;
  EXPECT_FLOAT_EQ(stretch_time(5.0f, 0.5f, 1.0f, e), (2.0f + 1.0f) * 10.0f);
  e.time_parameter = 0.1f;  // dead time per image; read-out overlaps the next exposure
  // The read-out outlasts each 1 s exposure by 1 s: every image but the last waits for it.
  EXPECT_FLOAT_EQ(stretch_time(5.0f, 0.5f, 1.0f, e), (0.1f + 1.0f) * 10.0f + 2.0f + 9.0f * 1.0f);
  EXPECT_FLOAT_EQ(stretch_time(5.0f, 0.5f, 3.0f, e), (0.1f + 3.0f) * 10.0f + 2.0f);
}

TEST(MergeWedges, SpeedsTooFarApartCloseTheGroupWithTheSectorThatBreaksIt) {
  // Mode mean: with sector 3 the mean is 1.733 and the deviation 1.267 > 0.5 * 1.733.
  auto plan = candidate({{0.5f, 1.0f}, {0.5f, 1.2f}, {0.5f, 3.0f}, {0.5f, 3.0f}});
  plan->wedges = merge_wedges(plan->optimised, plan->rotation, plan->sectors, ExperimentRecord{},
                              mode(corvan::SectorMode::mean), no_limits());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(plan->wedges.candidates.cand_speed[0][i], 5.2f / 3.0f, 1e-5f) << i;
    EXPECT_NEAR(plan->wedges.candidates.cand_exposure[0][i], 0.5f / (5.2f / 3.0f), 1e-5f) << i;
  }
  EXPECT_EQ(plan->wedges.candidates.cand_speed[0][3], 3.0f);  // the last sector alone keeps its own
}

TEST(MergeWedges, TightTolerancesOutsideTheModesMeanAndNone) {
  for (corvan::SectorMode m :
       {corvan::SectorMode::mean, corvan::SectorMode::none, corvan::SectorMode::per_sector}) {
    const bool loose = m != corvan::SectorMode::per_sector;
    EXPECT_EQ(merge_tolerance(mode(m)).speed_fraction, loose ? 0.5f : 0.25f) << static_cast<int>(m);
    EXPECT_EQ(merge_tolerance(mode(m)).width_deg, loose ? 0.2f : 0.1f) << static_cast<int>(m);
  }
  // Tight: 1.0, 1.3 still join (0.15 <= 0.25 * 1.15), the third closes the group at 1.1.
  auto plan = candidate({{0.5f, 1.0f}, {0.5f, 1.3f}, {0.5f, 2.0f}, {0.5f, 2.0f}, {0.5f, 2.0f}});
  plan->wedges = merge_wedges(plan->optimised, plan->rotation, plan->sectors, ExperimentRecord{},
                              mode(corvan::SectorMode::per_sector), no_limits());
  EXPECT_NEAR(plan->wedges.candidates.cand_speed[0][0], 4.3f / 3.0f, 1e-5f);
  EXPECT_NEAR(plan->wedges.candidates.cand_speed[0][2], 4.3f / 3.0f, 1e-5f);
  EXPECT_EQ(plan->wedges.candidates.cand_speed[0][3], 2.0f);
  EXPECT_EQ(plan->wedges.candidates.cand_speed[0][4], 2.0f);
}

TEST(MergeWedges, TheFirstTwoSectorsOfAGroupAlwaysJoin) {
  // Different flags and widths stop the group at its second sector, which still belongs to it.
  auto plan = candidate({{0.5f, 1.0f, "No "}, {0.3f, 1.0f, "Yes"}, {0.3f, 4.0f, "Yes"}});
  plan->wedges = merge_wedges(plan->optimised, plan->rotation, plan->sectors, ExperimentRecord{},
                              mode(corvan::SectorMode::mean), no_limits());
  EXPECT_EQ(plan->wedges.candidates.cand_width[0][0], 0.3f);  // the narrowest width of the group
  EXPECT_EQ(plan->wedges.candidates.cand_width[0][1], 0.3f);
  EXPECT_TRUE(plan->wedges.candidates.cand_overlap[0][0] == "No ");  // flags stay as they were
  EXPECT_TRUE(plan->wedges.candidates.cand_overlap[0][1] == "Yes");
  EXPECT_EQ(plan->wedges.candidates.cand_speed[0][2], 4.0f);
}

TEST(MergeWedges, ASingleSectorKeepsItsSettingAndAloneSetsTheSlowdown) {
  auto plan = candidate({{0.4f, 3.0f}}, 3.0f);
  CollectionLimits limits;
  limits.max_speed = 1.5f;
  plan->wedges =
      merge_wedges(plan->optimised, plan->rotation, plan->sectors, ExperimentRecord{}, mode(corvan::SectorMode::mean), limits);
  EXPECT_EQ(plan->wedges.candidates.cand_width[0][0], 0.4f);
  EXPECT_EQ(plan->wedges.candidates.cand_speed[0][0], 3.0f);
  EXPECT_FLOAT_EQ(plan->wedges.slowdown[0], 2.0f);
  EXPECT_FLOAT_EQ(plan->wedges.candidates.cand_end[0][0], 3.2f);  // 3 degrees of 0.4: 7.5 images, rounded up
}

TEST(MergeWedges, ModeNoneSpreadsTheOneSettingOverAllSectors) {
  auto plan = candidate({{0.7f, 0.5f, "Yes"}, {0.0f, 1.0f}, {0.0f, 1.0f}});
  plan->wedges = merge_wedges(plan->optimised, plan->rotation, plan->sectors, ExperimentRecord{},
                              mode(corvan::SectorMode::none), no_limits());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plan->wedges.candidates.cand_width[0][i], 0.7f);
    EXPECT_EQ(plan->wedges.candidates.cand_speed[0][i], 0.5f);
    EXPECT_TRUE(plan->wedges.candidates.cand_overlap[0][i] == "Yes");
  }
}

TEST(WholeImageBoundaries, SectorsEndOnWholeImages) {
  PerSector<float> width{}, start{}, end{};
  // 0.6 before 0.4: 8 images (4.8 degrees) and the rest goes to the next sector.
  width[0] = 0.6f;
  width[1] = 0.4f;
  width[2] = 0.7f;
  width[3] = 0.7f;
  sector_boundaries(10.0f, 30.0f, 4, start, end);
  whole_image_boundaries(width, 4, start, end);
  EXPECT_FLOAT_EQ(end[0], 14.8f);
  EXPECT_FLOAT_EQ(start[1], 14.8f);
  // 5.2 degrees of 0.4 is 13 images: no remainder.
  EXPECT_FLOAT_EQ(end[1], 20.0f);
  // 0.7 before 0.7: 7 images leave 0.1, so the sector grows to 8 images (5.6 degrees).
  EXPECT_FLOAT_EQ(end[2], 25.6f);
  EXPECT_FLOAT_EQ(start[3], 25.6f);
  // The last sector, 4.4 degrees, gains its partial image: 7 images.
  EXPECT_FLOAT_EQ(end[3], 25.6f + 7.0f * 0.7f);
}

TEST(SectorBoundaries, TheLastSectorEndsAtTheRangeEndOneTurnOnWhenItWraps) {
  PerSector<float> start{}, end{};
  sector_boundaries(350.0f, 12.0f, 5, start, end);
  EXPECT_FLOAT_EQ(start[4], 370.0f);
  EXPECT_FLOAT_EQ(end[4], 372.0f);
  sector_boundaries(10.4f, 23.6f, 3, start, end);
  EXPECT_FLOAT_EQ(end[1], 20.4f);
  EXPECT_FLOAT_EQ(end[2], 23.6f);
}

TEST(MergeWedges, TheSlowdownKeepsToTheMachineLimitsAndLengthensOnlyTheTime) {
  // The last sector, alone, needs 4 degrees/s against a limit of 2: the beam is halved.
  auto plan = candidate({{0.5f, 1.0f, "No "}, {0.5f, 1.0f, "Yes"}, {0.5f, 4.0f, "Yes"}});
  ExperimentRecord e;
  e.read_time_per_image = 1.0f;
  CollectionLimits limits;
  limits.max_speed = 2.0f;
  plan->wedges = merge_wedges(plan->optimised, plan->rotation, plan->sectors, e, mode(corvan::SectorMode::per_sector), limits);
  EXPECT_FLOAT_EQ(plan->wedges.slowdown[0], 2.0f);
  // Sector 3: 10 images of 0.125 s at full beam, 0.25 s at the attenuated beam.
  EXPECT_FLOAT_EQ(plan->wedges.candidates.cand_time[0][2], (2.0f * 0.125f + 1.0f) * 10.0f);
  EXPECT_FLOAT_EQ(plan->wedges.candidates.cand_time[0][0], (2.0f * 0.5f + 1.0f) * 10.0f);
  EXPECT_FLOAT_EQ(plan->wedges.candidates.cand_exposure[0][2], 0.125f);  // stored at full beam
  EXPECT_FLOAT_EQ(plan->wedges.total_exposure[0], 10.0f * 0.5f + 10.0f * 0.5f + 10.0f * 0.125f);
  EXPECT_FLOAT_EQ(plan->wedges.total_time[0], plan->wedges.candidates.cand_time[0][0] +
                                                  plan->wedges.candidates.cand_time[0][1] +
                                                  plan->wedges.candidates.cand_time[0][2]);
  // A minimal exposure of 1 s against the shortest 0.125 s: eight times.
  limits.min_exposure = 1.0f;
  plan->wedges = merge_wedges(plan->optimised, plan->rotation, plan->sectors, e, mode(corvan::SectorMode::per_sector), limits);
  EXPECT_FLOAT_EQ(plan->wedges.slowdown[0], 8.0f);
}

TEST(MergeWedges, LimitsOfZeroAreNoLimits) {
  auto plan = candidate({{0.5f, 0.2f, "No "}, {0.5f, 0.2f, "Yes"}, {0.5f, 4.0f, "Yes"}});
  CollectionLimits limits;  // no minimal exposure, no maximal speed
  plan->wedges =
      merge_wedges(plan->optimised, plan->rotation, plan->sectors, ExperimentRecord{}, mode(corvan::SectorMode::per_sector), limits);
  EXPECT_EQ(plan->wedges.slowdown[0], 1.0f);
  limits.max_speed = -1.0f;
  limits.min_exposure = 0.5f;  // against the shortest exposure of 0.125 s
  plan->wedges =
      merge_wedges(plan->optimised, plan->rotation, plan->sectors, ExperimentRecord{}, mode(corvan::SectorMode::per_sector), limits);
  EXPECT_FLOAT_EQ(plan->wedges.slowdown[0], 4.0f);
  EXPECT_TRUE(std::isfinite(plan->wedges.total_time[0]));
}

}  // namespace
