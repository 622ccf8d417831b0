// Where a reciprocal-lattice vector meets the Ewald sphere as the spindle turns.
#pragma once

#include <array>

namespace corvan {

using Vector3 = std::array<float, 3>;

struct EwaldCrossing {
  bool reachable = false;
  float phi1 = 0;  // radians, in (0, 2 pi]
  float phi2 = 0;
};

// The two spindle angles at which v (laboratory frame at spindle angle 0: y along the
// spindle, z along the beam) lies on the Ewald sphere of wavelength lambda (A).
EwaldCrossing rotation_angles(const Vector3& v, float lambda);

}  // namespace corvan
