// Anisotropy terms of a reflection for the B-factor model of each crystal class.
#include "corvan/symmetry/anisotropy.hpp"

namespace corvan {

AnisotropyTerms anisotropy_terms(std::int32_t crystal_class, const std::array<float, 3>& h) {
  const float x = h[0], y = h[1], z = h[2];
  AnisotropyTerms t{};
  switch (crystal_class) {
    case 1:  // cubic: isotropic in 1/d^2
      t[0] = x * x + y * y + z * z;
      break;
    case 2:  // one unique axis along z
      t[0] = x * x + y * y;
      t[1] = z * z;
      break;
    case 3:  // orthorhombic: the axes are principal
      t = {x * x, y * y, z * z, 0, 0, 0};
      break;
    case 4:  // monoclinic with beta not 90 degrees: x and z couple
      t = {x * x, y * y, z * z, x * z, 0, 0};
      break;
    case -4:  // monoclinic with beta 90 degrees: x and y couple
      t = {x * x, y * y, z * z, x * y, 0, 0};
      break;
    case 6:  // triclinic: the full tensor
      t = {x * x, y * y, z * z, x * y, x * z, y * z};
      break;
    default:
      break;
  }
  return t;
}

}  // namespace corvan
