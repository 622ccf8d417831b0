// A synthetic crystal on a synthetic beamline for the coverage and plan tests.
#pragma once

#include <cmath>
#include <memory>
#include <string>

#include "corvan/records/run_state.hpp"
#include "corvan/records/plan_result.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace corvan::testing {

constexpr float kTestPi = 3.14159265358979f;
inline float rad(float deg) { return deg * kTestPi / 180.0f; }

// A general crystal orientation: turns about x, y and z by the given angles (degrees).
inline Matrix3 tilt(float ax, float ay, float az) {
  const float cx = std::cos(rad(ax)), sx = std::sin(rad(ax));
  const float cy = std::cos(rad(ay)), sy = std::sin(rad(ay));
  const float cz = std::cos(rad(az)), sz = std::sin(rad(az));
  const Matrix3 rx{1, 0, 0, 0, cx, sx, 0, -sx, cx};
  const Matrix3 ry{cy, 0, -sy, 0, 1, 0, sy, 0, cy};
  const Matrix3 rz{cz, sz, 0, -sz, cz, 0, 0, 0, 1};
  return common::multiply(rz, common::multiply(ry, rx));
}

struct Cell {
  float a, b, c, alpha, beta, gamma;  // A and degrees
};

inline TestData crystal(const char* space_group, const Cell& cell, float mosaicity = 0.3f,
                        Matrix3 orientation_tilt = tilt(23.0f, 41.0f, 17.0f)) {
  TestData t;
  t.space_group.assign(space_group);
  t.cell = {cell.a, cell.b, cell.c, rad(cell.alpha), rad(cell.beta), rad(cell.gamma)};
  t.reciprocal_basis =
      reciprocal_basis_from_cell(cell.a, cell.b, cell.c, rad(cell.alpha), rad(cell.beta), rad(cell.gamma));
  t.orientation = common::multiply(orientation_tilt, t.reciprocal_basis);
  t.mosaicity = mosaicity;
  return t;
}

// Shells from 12 A to d_min at wavelength 1 A; elliptical spots 0.3 x 0.2 mm.
inline RunParameters beamline(float d_min, float wavelength = 1.0f) {
  RunParameters p;
  p.wavelength = wavelength;
  p.s2_min = 1.0f / 144.0f;
  p.s2_max = 1.0f / (d_min * d_min);
  p.s2_step = (p.s2_max - p.s2_min) / kShells;
  p.spot_axis_1 = 0.3f;
  p.spot_axis_2 = 0.2f;
  p.spot_angle = 20.0f;
  return p;
}

// A 300 mm detector of 0.1 mm pixels.
inline ExperimentRecord detector() {
  ExperimentRecord e;
  e.pixel_size = 0.1f;
  e.detector_diameter = 300.0f;
  e.relative_error_squared = 0.0004f;
  return e;
}

inline std::unique_ptr<PlanResult> plan_for(const RunParameters& p) {
  auto plan = std::make_unique<PlanResult>();
  plan->grid.s2_min = p.s2_min;
  plan->grid.s2_max = p.s2_max;
  plan->grid.s2_step = p.s2_step;
  return plan;
}

}  // namespace corvan::testing
