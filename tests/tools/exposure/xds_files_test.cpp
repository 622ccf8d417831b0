// The generator's XDS files: read back by the programs' readers, the spots where XDS' geometry puts
// them, and meridant's shortest ranges from XPARM.XDS the same as from the x-file.
#include "tools/exposure/xds_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/dials_frame.hpp"
#include "corvan/input/xds_reflections.hpp"
#include "tests/fixtures/generated_exposure.hpp"

namespace {

using common::Vec3d;

// An exposure with the beam off the detector's centre, so that a wrong sense of either pixel
// axis or a wrong beam position shows.
exposure::ExposureRecipe off_centre_recipe() {
  exposure::ExposureRecipe r;
  r.beam_x_mm = 60.0;
  r.beam_y_mm = 45.0;
  r.oscillation_start = 20.0;
  r.oscillation_end = 21.0;
  return r;
}

// Where XDS' geometry puts the spot of a reflection at spindle angle phi: the diffracted ray
// k1 = R(phi) M h + k0 meets the detector's plane at t k1 with (t k1) . N = F.
std::array<double, 2> spot_of(const common::XdsGeometry& g, const common::PlannerGeometry& p,
                              const std::array<int, 3>& hkl, double phi_deg) {
  const Vec3d h{static_cast<double>(hkl[0]), static_cast<double>(hkl[1]), static_cast<double>(hkl[2])};
  const Vec3d s = common::multiply(p.orientation, h);
  const double c = std::cos(common::rad(phi_deg)), sn = std::sin(common::rad(phi_deg));
  // The planners' frame is XDS' own here: y the spindle, z the beam.
  const Vec3d k1{s[0] * c + s[2] * sn, s[1], -s[0] * sn + s[2] * c + 1.0 / g.wavelength};
  const double t = g.distance_mm / common::dot(k1, g.detector_normal);
  const Vec3d at{t * k1[0], t * k1[1], t * k1[2]};
  return {g.origin_x + common::dot(at, g.detector_x) / g.pixel_x_mm,
          g.origin_y + common::dot(at, g.detector_y) / g.pixel_y_mm};
}

TEST(XdsFiles, ReadBackWithEverySpotWhereTheGeometryPutsIt) {
  const exposure::ExposureRecipe recipe = off_centre_recipe();
  const fixtures::GeneratedExposure generated(recipe, "crystal");
  const std::string folder = std::filesystem::path(generated.files().xfile).parent_path().string();
  const exposure::Exposure e = exposure::make_exposure(recipe, "crystal.img");
  const exposure::XdsFiles files = exposure::write_xds_files(recipe, e, folder);

  const common::XdsGeometry g = common::read_xds_geometry(files.xparm);
  EXPECT_EQ(g.space_group_number, 96);  // P43212
  EXPECT_EQ(g.pixels_x, recipe.pixels_x);
  EXPECT_NEAR(g.starting_angle_deg, 20.0, 1e-9);
  EXPECT_NEAR(g.oscillation_deg, 1.0, 1e-9);
  const common::PlannerGeometry p = common::planner_geometry(common::dials_geometry(g));
  EXPECT_NEAR(p.distance_mm, recipe.distance_mm, 1e-3);
  EXPECT_NEAR(p.detector_tilt_deg, 0.0, 1e-3);
  // The orientation is the x-file's matrix: the planners' frame is XDS' own.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(p.orientation(i, j), e.orientation[static_cast<size_t>(i * 3 + j)], 1e-6);

  std::ostringstream warnings;
  const corvan::XdsReflectionFile hkl = corvan::read_xds_reflections(files.ascii_hkl, warnings);
  EXPECT_EQ(hkl.rejected, 0);
  // The records are the reflections the image holds at least 40 % of, in the generator's order.
  std::size_t next = 0;
  for (const exposure::Reflection& r : e.reflections) {
    if (r.recorded < exposure::kSmallestUsedFraction) continue;
    ASSERT_LT(next, hkl.records.size());
    const corvan::XdsRecord& record = hkl.records[next++];
    ASSERT_EQ(record.hkl, (std::array<int, 3>{r.h, r.k, r.l}));
    const auto& [x, y, z] = *record.position;
    const auto spot = spot_of(g, p, record.hkl, r.phi_deg);
    // XD, YD and ZD are written to a tenth: within half of it of where the geometry puts the spot
    // and of the frame coordinate of its angle (frame 1 spans 0 to 1 from 20 degrees).
    EXPECT_NEAR(spot[0], x, 0.06) << r.h << " " << r.k << " " << r.l;
    EXPECT_NEAR(spot[1], y, 0.06) << r.h << " " << r.k << " " << r.l;
    double from_start = r.phi_deg - g.starting_angle_deg;
    if (from_start > 180.0) from_start -= 360.0;
    EXPECT_NEAR(z, from_start / g.oscillation_deg, 0.06) << r.h << " " << r.k << " " << r.l;
  }
  EXPECT_EQ(next, hkl.records.size());
}

// The shortest rotation to each completeness target, from meridant's JSON results.
std::vector<double> shortest_ranges(const std::string& folder, const std::string& crystal_line) {
  const std::string input = folder + "/meridant.inp", json = folder + "/ranges.json";
  // The same limits for both: XPARM.XDS has none of its own.
  std::ofstream(input)
      << crystal_line << "\nSPACE GROUP P43212\nFORMAT ADSCQ4\nRESOLUTION 100 2.5\nCOMPLETENESS 99 95 90 80\n"
      << "JSONFILE " << json << "\n";
  const std::string command = "cd '" + folder + "' && " MERIDANT_BIN " < meridant.inp > meridant.txt";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::vector<double> ranges;
  const auto results = nlohmann::json::parse(std::ifstream(json));
  for (const auto& search : results["passes"][0]["completeness_searches"])
    ranges.push_back(search["shortest"].is_null() ? -1.0 : search["shortest"]["range_deg"].get<double>());
  return ranges;
}

TEST(XdsFiles, MeridantFindsTheSameShortestRangesFromXparmAsFromTheXFile) {
  const exposure::ExposureRecipe recipe = off_centre_recipe();
  const fixtures::GeneratedExposure generated(recipe, "crystal");
  const std::string folder = std::filesystem::path(generated.files().xfile).parent_path().string();
  exposure::write_xds_files(recipe, exposure::make_exposure(recipe, "crystal.img"), folder);
  const std::vector<double> from_xfile = shortest_ranges(folder, "XFILE crystal.x");
  const std::vector<double> from_xparm = shortest_ranges(folder, "XPARM XPARM.XDS");
  ASSERT_EQ(from_xfile.size(), 4u);
  ASSERT_EQ(from_xparm.size(), from_xfile.size());
  for (std::size_t i = 0; i < from_xfile.size(); ++i) EXPECT_NEAR(from_xparm[i], from_xfile[i], 1.0) << i;
}

}  // namespace
