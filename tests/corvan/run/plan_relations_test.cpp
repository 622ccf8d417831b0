// Metamorphic relations of the whole plan: pairs of runs of the built corvan on generated test
// exposures that differ in one thing, and how their printed plans must compare.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixed_input.hpp"
#include "tests/corvan/run_test_support.hpp"
#include "tools/exposure/test_exposure.hpp"

namespace {

using run_test::ScratchFolder;

// The crystal of the README example: its scale per second of exposure is 0.05 / 15, so that
// one read of its 30 s, two-read test image shows intensities of 0.05 times the standard curve.
constexpr double kExampleScale = 0.05 / 15.0;
constexpr double kExampleExposureS = 30.0;
constexpr int kExampleReads = 2;

// The example's crystal on a detector of the example's 102.4 mm face with a quarter of its
// pixels (512 x 512 of 0.2 mm): the same resolution range at a quarter of the image work. Every
// seed stays the recipe's own, so each run is the same run every time.
exposure::ExposureRecipe example_crystal() {
  exposure::ExposureRecipe recipe;
  recipe.scale = kExampleScale;
  recipe.exposure_time = kExampleExposureS;
  recipe.read_count = kExampleReads;
  recipe.pixels_x = recipe.pixels_y = 512;
  recipe.pixel_size_mm = 0.2;
  return recipe;
}

// Radiation damage: the decay exponent per second and per squared second of full beam at 10, 3
// and 1.5 A, about 3, 6 and 18 per cent of the intensity in the first minute.
constexpr const char* kDamageTable =
    "3 2\n"
    " 10.0 0.0005 0.0\n"
    "  3.0 0.0010 0.000001\n"
    "  1.5 0.0030 0.000004\n";

// One run: the test exposure (named, so that runs of the same crystal share its files) and what
// the user asks of the plan.
struct Run {
  std::string crystal = "example";
  exposure::ExposureRecipe recipe = example_crystal();
  double allowed_time_s = 3600.0;  // argument 8
  double target_isigma = 3.0;      // argument 16
  double target_redundancy = 4.0;  // argument 22
  bool damage = false;             // argument 26: the table above, or none

  std::string key() const {
    std::ostringstream k;
    k << crystal << ' ' << allowed_time_s << ' ' << target_isigma << ' ' << target_redundancy << ' '
      << damage;
    return k.str();
  }
};

Run with_crystal(const std::string& name, void (*change)(exposure::ExposureRecipe&)) {
  Run r;
  r.crystal = name;
  change(r.recipe);
  return r;
}
Run allowed(double seconds) {
  Run r;
  r.allowed_time_s = seconds;
  return r;
}
Run isigma(double target) {
  Run r;
  r.target_isigma = target;
  return r;
}
Run redundancy(double target) {
  Run r;
  r.target_redundancy = target;
  return r;
}
Run damaged() {
  Run r;
  r.damage = true;
  return r;
}

// What the printed plan says, read from its fixed columns.
struct Plan {
  double limit_a = 0;  // "Limit of resolution", what the allowed time buys
  double phi_start = 0, phi_finish = 0;
  double plan_resolution_a = 0;  // "Resol." of the plan of data collection
  double total_exposure_s = 0;
};

enum class Quantity { limit, total_exposure, rotation_range, plan_resolution };

double value_of(const Plan& p, Quantity q) {
  switch (q) {
    case Quantity::limit:
      return p.limit_a;
    case Quantity::total_exposure:
      return p.total_exposure_s;
    case Quantity::rotation_range:
      return p.phi_finish - p.phi_start;
    case Quantity::plan_resolution:
      return p.plan_resolution_a;
  }
  return NAN;
}

const char* name_of(Quantity q) {
  switch (q) {
    case Quantity::limit:
      return "limit of resolution (A)";
    case Quantity::total_exposure:
      return "total exposure (s)";
    case Quantity::rotation_range:
      return "rotation range (deg)";
    case Quantity::plan_resolution:
      return "plan resolution (A)";
  }
  return "";
}

// The field Fw.d at column col of the first printed line that starts with the prefix.
std::optional<double> field(const std::string& out, std::string_view prefix, int col, int w, int d) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) return common::read_F(line, col, w, d);
  return std::nullopt;
}

// Runs the built program, making each crystal's exposure once and each run once.
class Runner {
 public:
  Plan plan(const Run& run) {
    const auto known = plans_.find(run.key());
    if (known != plans_.end()) return known->second;
    const exposure::ExposureFiles& files = exposure_of(run);
    std::vector<std::string> a =
        run_test::arguments(files.detector_table, files.raw_detector, 'x', {files.raw_image, files.xfile});
    a[3] = number(run.recipe.exposure_time);
    a[4] = std::to_string(run.recipe.read_count);
    a[8] = number(run.allowed_time_s);
    a[16] = number(run.target_isigma);
    a[18] = "0";  // no requested time
    a[19] = "0";  // nor resolution: the plan chooses
    a[22] = number(run.target_redundancy);
    a[26] = run.damage ? folder_.write("damage.dat", kDamageTable) : "none";
    const run_test::RunResult r = run_test::run_program(run_test::plots_into(folder_, a), "", folder_);
    EXPECT_EQ(r.status, 0) << run.key() << "\n" << r.err;
    Plan p;
    const auto read = [&](std::string_view prefix, int col, int w, int d) {
      const auto v = field(r.out, prefix, col, w, d);
      EXPECT_TRUE(v.has_value()) << run.key() << ": no \"" << prefix << "\" line\n" << r.out;
      return v.value_or(NAN);
    };
    p.limit_a = read("Limit of resolution = ", 23, 6, 2);
    p.phi_start = read("Phi_start = ", 13, 5, 1);
    p.phi_finish = read("Phi_start = ", 33, 5, 1);
    p.plan_resolution_a = read("Resol. =", 9, 5, 2);
    p.total_exposure_s = read("Total Exposure time        = ", 30, 8, 1);
    plans_.emplace(run.key(), p);
    return p;
  }

 private:
  static std::string number(double x) {
    std::ostringstream text;
    text << x;
    return text.str();
  }

  const exposure::ExposureFiles& exposure_of(const Run& run) {
    auto known = exposures_.find(run.crystal);
    if (known == exposures_.end()) {
      const std::string dir = folder_.path(run.crystal);
      std::filesystem::create_directories(dir);
      known = exposures_.emplace(run.crystal, exposure::write_exposure(run.recipe, dir, "crystal")).first;
    }
    return known->second;
  }

  ScratchFolder folder_;
  std::map<std::string, exposure::ExposureFiles> exposures_;
  std::map<std::string, Plan> plans_;
};

// How the second run's quantity must stand to the first's.
enum class Expect { same, second_not_above, second_not_below };

struct Relation {
  const char* what;
  Run first, second;
  Quantity quantity;
  Expect expect;
  double tolerance;         // in the quantity's unit, or a fraction of the first value
  bool relative_tolerance;  // ... when this is set
  const char* reason;       // why the tolerance is what it is
  // Both plans must reach the same resolution, or the totals compare different collections.
  bool same_plan_resolution = false;
};

void set_exposure_60(exposure::ExposureRecipe& r) { r.exposure_time = 60.0; }
void set_twice_as_bright(exposure::ExposureRecipe& r) { r.scale = 2.0 * kExampleScale; }
void set_b_30(exposure::ExposureRecipe& r) { r.b_factor = 30.0; }

const std::vector<Relation>& relations() {
  static const std::vector<Relation> table = {
      {"the same crystal imaged for 30 s and for 60 s", Run{}, with_crystal("exposed-60s", set_exposure_60),
       Quantity::total_exposure, Expect::same, 0.10, true,
       "the two images carry their own counting noise, so their fitted scale, B-factor and "
       "background differ within their errors (about 1 % in the total)",
       true},
      {"the same crystal imaged for 30 s and for 60 s", Run{}, with_crystal("exposed-60s", set_exposure_60),
       Quantity::limit, Expect::same, 0.05, false,
       "the same counting noise moves the extrapolated limit by about one shell step (0.01 to 0.02 A)"},
      {"the same crystal imaged for 30 s and for 60 s", Run{}, with_crystal("exposed-60s", set_exposure_60),
       Quantity::rotation_range, Expect::same, 0.0, false,
       "the range follows from cell, orientation, symmetry and the targets alone, none of which "
       "the exposure time changes"},
      {"a longer allowed time within the shell grid (600 s, then 3600 s)", allowed(600.0), allowed(3600.0),
       Quantity::limit, Expect::second_not_above, 0.0, false,
       "the same image and fit: only the time differs, and the printed limits come from the same "
       "candidate totals"},
      {"a longer allowed time across the full-resolution plan's 311.7 s (300 s, then 320 s)", allowed(300.0),
       allowed(320.0), Quantity::limit, Expect::second_not_above, 0.0, false,
       "as above; the second time lets every shell fit, so the limit comes from the extrapolation "
       "beyond the shell grid instead of the grid itself"},
      {"a higher target I/sigma (3, then 5)", isigma(3.0), isigma(5.0), Quantity::total_exposure,
       Expect::second_not_below, 0.0, false, "the same image and fit: only the target differs", true},
      {"a brighter crystal (scale twice the example's)", Run{},
       with_crystal("twice-as-bright", set_twice_as_bright), Quantity::total_exposure,
       Expect::second_not_above, 0.0, false,
       "twice the brightness shortens the total by more than half, the images' counting noise "
       "moves it by about 1 %: no allowance needed",
       true},
      {"a larger B-factor (20, then 30 A^2)", Run{}, with_crystal("b-factor-30", set_b_30), Quantity::limit,
       Expect::second_not_below, 0.0, false,
       "the larger B costs about 0.2 A, the images' counting noise moves the limit by about 0.01 A: "
       "no allowance needed"},
      {"a lower target redundancy (4, then 2)", redundancy(4.0), redundancy(2.0), Quantity::rotation_range,
       Expect::second_not_above, 0.0, false,
       "the same image: the range comes from the coverage of the same crystal and the target alone"},
      {"a radiation-damage table against none", Run{}, damaged(), Quantity::limit, Expect::second_not_below,
       0.0, false, "the same image and fit: the damage only takes intensity away"},
      {"a radiation-damage table against none", Run{}, damaged(), Quantity::plan_resolution,
       Expect::second_not_below, 0.0, false, "the same image and fit: the damage only takes intensity away"},
  };
  return table;
}

TEST(PlanRelations, PairsOfRunsThatDifferInOneThing) {
  Runner runner;
  for (const Relation& r : relations()) {
    const Plan first = runner.plan(r.first), second = runner.plan(r.second);
    const double a = value_of(first, r.quantity), b = value_of(second, r.quantity);
    const double allowance = r.relative_tolerance ? r.tolerance * std::abs(a) : r.tolerance;
    std::ostringstream measured;
    measured << r.what << ": " << name_of(r.quantity) << " " << a << ", then " << b << " (tolerance "
             << allowance << ": " << r.reason << ")";
    std::cout << "[ relation ] " << measured.str() << "\n";
    switch (r.expect) {
      case Expect::same:
        EXPECT_LE(std::abs(b - a), allowance) << measured.str();
        break;
      case Expect::second_not_above:
        EXPECT_LE(b, a + allowance) << measured.str();
        break;
      case Expect::second_not_below:
        EXPECT_GE(b, a - allowance) << measured.str();
        break;
    }
    if (r.same_plan_resolution) {
      EXPECT_EQ(first.plan_resolution_a, second.plan_resolution_a)
          << r.what
          << ": the plans reach different resolutions, so their totals compare different collections";
    }
  }
}

}  // namespace
