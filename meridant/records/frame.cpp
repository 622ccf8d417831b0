// meridant's laboratory frame: single-precision vectors and matrices, and the three elementary rotations.
#include "meridant/records/frame.hpp"

namespace meridant {

Matrix3 rot_axis1(float t_deg) {
  const float c = std::cos(rad(t_deg)), s = std::sin(rad(t_deg));
  return Matrix3::from_rows({1.0f, 0.0f, 0.0f}, {0.0f, c, s}, {0.0f, -s, c});
}

Matrix3 rot_axis3(float t_deg) {
  const float c = std::cos(rad(t_deg)), s = std::sin(rad(t_deg));
  return Matrix3::from_rows({c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f});
}

}  // namespace meridant
