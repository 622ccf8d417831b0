// Writes DIALS files of a generated crystal: a reflection table (.refl, msgpack) and an experiment
// list (.expt, JSON), for the tests, the benchmarks and the mutation driver.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace exposure {

// One column of a reflection table: DIALS' type name, the row count it declares and its
// little-endian array.
struct DialsColumn {
  std::string name, type;
  std::uint64_t rows = 0;
  std::string bytes;
};

// ["dials::af::reflection_table", 1, {identifiers: {0: identifier}, nrows: rows, data: {...}}],
// without identifiers when `identifier` is empty.
std::string packed_dials_table(std::uint64_t rows, const std::vector<DialsColumn>& columns,
                               const std::string& identifier = "",
                               const std::string& tag = "dials::af::reflection_table");

// Little-endian bytes of numbers, as DIALS writes its columns.
std::string little_endian_bytes(const std::vector<double>& values);
std::string little_endian_bytes(const std::vector<std::int32_t>& values);
std::string little_endian_bytes(const std::vector<std::uint64_t>& values);

// The models of one experiment as DIALS writes them, vectors in DIALS' laboratory frame (the
// beam's direction towards the source; the panel's origin is the corner of its pixel 0, 0).
struct DialsExperimentModels {
  using Vector = std::array<double, 3>;
  double wavelength = 1.0;  // A
  Vector beam_direction{0.0, 0.0, 1.0};
  Vector polarization_normal{0.0, 1.0, 0.0};
  double polarization_fraction = 0.999;
  Vector fast_axis{1.0, 0.0, 0.0}, slow_axis{0.0, -1.0, 0.0}, origin_mm{};
  std::array<int, 2> image_size{};        // fast, slow
  std::array<double, 2> pixel_size_mm{};  // fast, slow
  std::array<double, 2> trusted_range{-1.0, 65535.0};
  Vector rotation_axis{1.0, 0.0, 0.0};
  int first_image = 1, images = 1;
  double oscillation_start_deg = 0.0, oscillation_width_deg = 0.0;
  double exposure_time_s = 0.0;       // per image
  std::array<Vector, 3> real_axes{};  // a, b, c at the scan's zero angle, A
  std::string hall_symbol;
  double sigma_b_deg = 0.0, sigma_m_deg = 0.0;  // the profile model
  std::string identifier;                       // none when empty
};

// The experiment list of one experiment with these models.
std::string dials_experiment_list(const DialsExperimentModels& models);

// One row of an integrated reflection table, in DIALS' units: counts before the Lorentz and
// polarisation correction (lp multiplies them), pixel coordinates x fast, y slow, z the image
// (pixel i spans i to i + 1, image 0 the scan's first).
struct DialsIntegratedRow {
  std::array<std::int32_t, 3> miller_index{};
  std::uint64_t flags = 0;
  double intensity_sum = 0, variance_sum = 0, intensity_prf = 0, variance_prf = 0;
  double partiality = 1.0, lp = 1.0, d = 0.0, background_mean = 0.0;
  std::array<double, 3> xyzcal_px{};
  std::int32_t foreground_pixels = 0, background_pixels = 0;
  std::array<std::int32_t, 6> bbox{};  // x0, x1, y0, y1, z0, z1
};

// The reflection table of these rows (all of experiment 0 on panel 0), named by `identifier`.
std::string dials_integrated_table(const std::vector<DialsIntegratedRow>& rows,
                                   const std::string& identifier);

// The flags of a reflection integrated by summation (bit 8) and by profile fitting (bit 9).
constexpr std::uint64_t kDialsFlagIntegratedSum = std::uint64_t{1} << 8;
constexpr std::uint64_t kDialsFlagIntegratedPrf = std::uint64_t{1} << 9;

// The experiment of the generated DIALS files: a tetragonal crystal (P 4 2 2, a = b, c) turning
// about an axis normal to the beam, before a square panel of one detector-table row that faces
// the beam with the beam at its centre.
struct DialsRecipe {
  double cell_a = 40.0, cell_c = 60.0;  // A
  double wavelength = 1.0;              // A
  double distance_mm = 100.0;
  int pixels = 256;
  double pixel_size_mm = 0.4;
  int images = 10;
  double oscillation_deg = 0.5;
  double exposure_time_s = 0.2;
  double sigma_m_deg = 0.1;
  std::string identifier = "generated-experiment-0";  // none when empty, in both files
};

// The experiment list of the recipe: one experiment, its models written as DIALS writes them.
std::string dials_experiment_list(const DialsRecipe& recipe);

// A table of `rows` integrated reflections of the recipe's crystal (indices spread over the
// resolution range, repeated where the rows outnumber them), with every column the planner reads: intensities
// falling with resolution, full partiality, lp, background, spot pixels and shoebox.
std::string dials_reflection_table(const DialsRecipe& recipe, std::uint64_t rows);

}  // namespace exposure
