// Input type d: DIALS' intensities as the statistics expect them, the space group by its Hall
// symbol, and whole runs on DIALS' own files (planned, or refused with the reason).
#include "corvan/input/dials_input.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <msgpack.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "corvan/run/run_driver.hpp"
#include "corvan/symmetry/space_group.hpp"
#include "tests/corvan/run_test_support.hpp"

namespace {

using corvan::DialsReflectionTable;

const std::string kRealData = REAL_DATA_DIR;
const std::string kDetectorTable = SHIPPED_DETECTOR_TABLE;

// One row per case: flags, prf value and variance, sum value and variance, partiality, lp, and
// the corrected intensity and sigma worked out by hand (or none).
struct IntensityCase {
  const char* name;
  std::uint64_t flags;
  double prf, prf_var, sum, sum_var, partiality, lp;
  std::optional<std::pair<double, double>> want;
};

TEST(DialsIntensities, FullAndCorrectedForLorentzAndPolarisation) {
  using corvan::kDialsIntegratedPrf, corvan::kDialsIntegratedSum;
  const std::uint64_t both = kDialsIntegratedPrf | kDialsIntegratedSum;
  const IntensityCase cases[] = {
      // A profile fit is the full reflection: 100 x 0.5, sqrt(16) x 0.5.
      {"profile fitted", both, 100, 16, 60, 9, 0.75, 0.5, std::pair{50.0, 2.0}},
      // A sum over its partiality: 60 / 0.75 x 0.5 = 40, 3 / 0.75 x 0.5 = 2.
      {"summed only", kDialsIntegratedSum, 100, 16, 60, 9, 0.75, 0.5, std::pair{40.0, 2.0}},
      {"profile fit failed", both | corvan::kDialsFailedProfileFitting, 100, 16, 60, 9, 1.0, 2.0,
       std::pair{120.0, 6.0}},
      {"too partial", kDialsIntegratedSum, 0, 0, 60, 9, 0.3, 0.5, std::nullopt},
      {"partiality 0.4 is used", kDialsIntegratedSum, 0, 0, 60, 9, 0.4, 1.0, std::pair{150.0, 7.5}},
      {"not integrated", 0, 100, 16, 60, 9, 1.0, 0.5, std::nullopt},
      {"overloaded", both | corvan::kDialsOverloaded, 100, 16, 60, 9, 1.0, 0.5, std::nullopt},
      {"no variance", both, 100, 0, 60, 9, 1.0, 0.5, std::nullopt},
      {"negative intensity kept", both, -8, 16, 60, 9, 1.0, 0.5, std::pair{-4.0, 2.0}},
  };
  for (const IntensityCase& c : cases) {
    DialsReflectionTable t;
    t.rows = 1;
    t.flags = {c.flags};
    t.intensity_prf = std::vector<double>{c.prf};
    t.variance_prf = std::vector<double>{c.prf_var};
    t.intensity_sum = {c.sum};
    t.variance_sum = {c.sum_var};
    t.partiality = std::vector<double>{c.partiality};
    t.lp = std::vector<double>{c.lp};
    const auto got = corvan::corrected_intensity(t, 0);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->intensity, c.want->first) << c.name;
    EXPECT_DOUBLE_EQ(got->sigma, c.want->second) << c.name;
  }
}

TEST(DialsSpaceGroup, HallSymbolsNameTheirGroups) {
  const std::string file = corvan::symmetry_data_file();
  const std::pair<const char*, const char*> cases[] = {{" P 4 2", "P 4 2 2"},
                                                       {" P 2ac 2ab", "P 21 21 21"},
                                                       {" P 2yb", "P 1 21 1"},
                                                       {" P 1", "P 1"},
                                                       {" Q 9", ""}};
  for (const auto& [hall, name] : cases)
    EXPECT_EQ(corvan::space_group_name_of_hall(hall, file), name) << hall;
}

struct RunOutput {
  int status = 0;
  std::string out, err;
};

RunOutput run_on(const run_test::ScratchFolder& folder, const std::string& detector,
                 const std::vector<std::string>& files, const char* exposure = "0.2") {
  auto a = run_test::plots_into(folder, run_test::arguments(kDetectorTable, detector, 'd', files));
  a[3] = exposure;
  std::vector<const char*> argv;
  for (const auto& s : a) argv.push_back(s.c_str());
  std::ostringstream out, err;
  RunOutput r;
  r.status = corvan::run_corvan(static_cast<int>(argv.size()), argv.data(), out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// DIALS' centroid test data (a Pilatus 6M, no image): a whole plan, its background from the
// table and its mosaicity the default, since the indexed experiment has no profile model.
TEST(DialsInputReal, CentroidDataPlanFromTheTablesBackground) {
  const std::string folder_path = kRealData + "/dials-centroid";
  if (!std::filesystem::exists(folder_path)) GTEST_SKIP() << "real data folder absent: " << folder_path;
  run_test::ScratchFolder folder;
  const RunOutput r =
      run_on(folder, "pilatus6m", {folder_path + "/indexed.expt", folder_path + "/integrated.refl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" background per shell: from background.mean of"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the planner's default (the experiment has no profile model)"), std::string::npos);
  EXPECT_NE(r.out.find("Plan of data collection"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// The same data with an exposure time other than the scan's: planned, with a warning.
TEST(DialsInputReal, ExposureTimeOtherThanTheScansIsWarnedOf) {
  const std::string folder_path = kRealData + "/dials-centroid";
  if (!std::filesystem::exists(folder_path)) GTEST_SKIP() << "real data folder absent: " << folder_path;
  run_test::ScratchFolder folder;
  const RunOutput r =
      run_on(folder, "pilatus6m", {folder_path + "/indexed.expt", folder_path + "/integrated.refl"}, "0.5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("is not the scan's 0.2 s per image"), std::string::npos) << r.err;
}

// The l-cysteine sweep's panel stands on a 30 degree two-theta arm: refused, saying why.
TEST(DialsInputReal, LCysteineTwoThetaArmIsRefusedWithTheReason) {
  const std::string folder_path = kRealData + "/dials-lcyst";
  if (!std::filesystem::exists(folder_path)) GTEST_SKIP() << "real data folder absent: " << folder_path;
  run_test::ScratchFolder folder;
  const std::string expt = folder_path + "/11_integrated.expt";
  const RunOutput r = run_on(folder, "pilatus2m", {expt, folder_path + "/11_integrated.refl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(expt), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("degrees away from facing the beam"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Plan of data collection"), std::string::npos);
}

// Tables packed inline against a real experiment list: each refusal names the table.
std::string packed_table(const std::string& identifier, bool with_lp, bool with_background) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> pk(&buffer);
  auto column = [&pk](const std::string& name, const std::string& type, const std::string& bytes) {
    pk.pack(name);
    pk.pack_array(2);
    pk.pack(type);
    pk.pack_array(2);
    pk.pack(1);
    pk.pack_bin(static_cast<std::uint32_t>(bytes.size()));
    pk.pack_bin_body(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  };
  auto le = [](auto value) {
    std::string out;
    const auto bits =
        std::bit_cast<std::conditional_t<sizeof(value) == 8, std::uint64_t, std::uint32_t>>(value);
    for (std::size_t i = 0; i < sizeof(value); ++i)
      out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
    return out;
  };
  pk.pack_array(3);
  pk.pack(std::string("dials::af::reflection_table"));
  pk.pack(1);
  pk.pack_map(3);
  pk.pack(std::string("identifiers"));
  pk.pack_map(1);
  pk.pack(0);
  pk.pack(identifier);
  pk.pack(std::string("nrows"));
  pk.pack(1);
  pk.pack(std::string("data"));
  pk.pack_map(4 + (with_lp ? 1 : 0) + (with_background ? 1 : 0));
  column("miller_index", "cctbx::miller::index<>",
         le(std::int32_t{1}) + le(std::int32_t{2}) + le(std::int32_t{3}));
  column("flags", "std::size_t", le(std::uint64_t{corvan::kDialsIntegratedSum}));
  column("intensity.sum.value", "double", le(100.0));
  column("intensity.sum.variance", "double", le(100.0));
  if (with_lp) column("lp", "double", le(0.5));
  if (with_background) column("background.mean", "double", le(3.0));
  return {buffer.data(), buffer.size()};
}

TEST(DialsInputReal, TablesThatDoNotFitTheExperimentAreRefused) {
  const std::string expt = kRealData + "/dials-lcyst/11_integrated.expt";
  if (!std::filesystem::exists(expt)) GTEST_SKIP() << "real data folder absent: " << expt;
  const std::string identifier = "0812526a-eca7-467f-b271-26cb05ff56f4";
  run_test::ScratchFolder folder;
  struct Case {
    const char* name;
    std::string table;
    const char* says;
  };
  const Case cases[] = {
      {"another experiment's table", packed_table("another", true, true),
       "its identifiers do not name experiment"},
      {"no lp", packed_table(identifier, false, true), "lp is missing"},
  };
  for (const Case& c : cases) {
    const std::string table = folder.write("test.refl", c.table);
    const RunOutput r = run_on(folder, "pilatus2m", {expt, table});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(table), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
  }
}

// A test image is not read yet: refused rather than silently left aside.
TEST(DialsInput, TestImageIsRefusedUntilItIsRead) {
  run_test::ScratchFolder folder;
  const RunOutput r = run_on(folder, "pilatus6m", {"a.expt", "b.refl", "c.cbf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("input type d reads no test image yet: c.cbf"), std::string::npos) << r.err;
}

}  // namespace
