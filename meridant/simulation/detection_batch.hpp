// Where the reflections of a batch meet the Ewald sphere, and whether the detector records their
// rays: the arithmetic the simulation does for every reflection, four reflections at a time.
#pragma once

#include "meridant/simulation/detector_model.hpp"

namespace meridant {

constexpr float kNeverOnSphere = -1000.0f;  // both angles of a reflection that never diffracts

// An angle brought into [0, 360).
float fold_angle(float angle_deg);

// Reflections handled together; their working arrays stay in the first-level cache.
constexpr int kDetectionBatch = 64;

struct DetectionBatch {
  int count = 0;  // reflections in the batch, at most kDetectionBatch
  // In: the reflection vectors at spindle angle 0, component by component.
  alignas(16) float q[3][kDetectionBatch]{};
  // Out: the two crossing angles of each reflection, as SimulatedReflection holds them
  // (kNotRecorded taken off an angle whose ray misses the detector, kNeverOnSphere for both
  // angles of a reflection that never diffracts), and the point where each ray meets the
  // detector plane.
  alignas(16) float psi[2][kDetectionBatch]{};
  alignas(16) float point[2][3][kDetectionBatch]{};
};

// Fills psi and point of the batch. Every lane does the single-precision operations of the
// one-reflection geometry (sphere crossings, ray_to_detector, detector_hit) in their order, and
// the arctangents and the spindle rotation come from the same library calls, so each result is
// the one-reflection result bit for bit.
void detect_batch(const DetectorModel& detector, float wavelength, DetectionBatch& batch);

}  // namespace meridant
