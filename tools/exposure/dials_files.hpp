// Writes DIALS files of a generated crystal: a reflection table (.refl, msgpack) and an experiment
// list (.expt, JSON), for the tests, the benchmarks and the mutation driver.
#pragma once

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
