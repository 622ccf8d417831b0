// Random changes to a reader's input: flipped bits, changed bytes and words, inserted and deleted chunks,
// numbers replaced by extreme values, very long lines, lost line ends and NUL bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace fuzz {

// A mutated input never grows beyond this: enough for a line far longer than any format's
// line length and a file of NULs far larger than any header, small enough to run quickly.
constexpr std::size_t kMaxInputBytes = std::size_t{4} << 20;
constexpr int kMaxStackedMutations = 4;

// What kind of input a reader takes. Most changes go to the first `header_bytes` and the
// last `trailer_bytes` of a file that has a header or a trailer: the bulk of an image is
// pixels that every reader takes as they are, and the bulk of an x-file is reflection lines
// alike, while the values that size the run (image sizes, cell, wavelength, oscillation) sit
// in the header and the trailer.
struct InputShape {
  bool text = true;
  std::size_t header_bytes = 0;
  std::size_t trailer_bytes = 0;
};

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  // One to kMaxStackedMutations random changes of `input`; the name of each change is
  // appended to `applied`, for the log of a finding.
  std::string mutate(const std::string& input, const InputShape& shape, std::vector<std::string>& applied);

  // A uniformly drawn whole number in [low, high].
  std::size_t below_or_at(std::size_t low, std::size_t high);
  bool chance(double p);

 private:
  std::string mutate_once(std::string& s, const InputShape& shape);
  std::size_t position(const std::string& s, const InputShape& shape, bool inclusive_end);
  std::string multiple_of(const std::string& number);

  std::mt19937_64 rng_;
};

// The numbers a reader must survive in place of any number of its input.
const std::vector<std::string>& extreme_numbers();

}  // namespace fuzz
