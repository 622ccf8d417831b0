// Anisotropy terms of a reflection for the B-factor model of each crystal class.
#pragma once

#include <array>
#include <cstdint>

namespace corvan {

using AnisotropyTerms = std::array<float, 6>;

// Terms t_1..t_N (at indices 0..N-1, the rest zero) of the crystal-frame reciprocal vector
// h = (x, y, z) for crystal class 1, 2, 3, 4, -4 or 6; N = |crystal_class|.
AnisotropyTerms anisotropy_terms(std::int32_t crystal_class, const std::array<float, 3>& h);

}  // namespace corvan
