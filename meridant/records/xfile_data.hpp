// What a DENZO x-file tells about a crystal, its goniostat and its detector (XFileData).
#pragma once

#include <array>
#include <optional>

#include "common/fixed_text.hpp"
#include "meridant/records/frame.hpp"
#include "meridant/records/keyword_settings.hpp"

namespace meridant {

using AxisTriple = std::array<int, 3>;

struct UnitCell {
  float a = 0.0f, b = 0.0f, c = 0.0f;             // angstrom
  float alpha = 0.0f, beta = 0.0f, gamma = 0.0f;  // degrees
};

struct ReciprocalCell {
  float a_star = 0.0f, b_star = 0.0f, c_star = 0.0f;             // 1/angstrom
  float alpha_star = 0.0f, beta_star = 0.0f, gamma_star = 0.0f;  // degrees
};

// The detector an experiment list's panel describes, where no FORMAT names one: its extent in
// the detector's coordinates (mm from the direct beam, the axes of a format's rectangle).
struct PanelExtent {
  float x_low = 0.0f, x_high = 0.0f, y_low = 0.0f, y_high = 0.0f;
};

// What the crystal's x-file (or the DIALS experiment list in its place) tells.
struct XFileData {
  common::FixedText<132> title;
  Matrix3 orientation{};  // M: reciprocal axes a*, b*, c* as columns, laboratory frame at phi 0
  float oscillation_start_deg = 0.0f;
  float oscillation_end_deg = 0.0f;
  float oscillation_range_deg = 0.0f;
  float wavelength = 0.0f;                // angstrom
  std::array<float, 3> missetting_deg{};  // A1, A2, A3
  AxisTriple spindle_axis{};
  AxisTriple vertical_axis{};
  UnitCell cell;
  Vector3 crystal_rot_deg{};   // printed only
  Vector3 cassette_rot_deg{};  // detector tilts rotx, roty, rotz
  float distance_mm = 0.0f;
  float resolution_low = kResolutionNotGiven;  // the x-file's limits, larger first
  float resolution_high = kResolutionNotGiven;
  float x_beam_mm = 0.0f;
  float y_beam_mm = 0.0f;
  float film_rotation_deg = 0.0f;
  float y_scale = 1.0f;
  ReciprocalCell reciprocal;         // of the cell as read, before any TURBO scaling
  std::optional<PanelExtent> panel;  // an experiment list's panel, when it is the detector
};

}  // namespace meridant
