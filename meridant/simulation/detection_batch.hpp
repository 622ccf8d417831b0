// Where the reflections of a batch meet the Ewald sphere, and whether the detector records their
// rays: the arithmetic the simulation does for every reflection, four reflections at a time.
#pragma once

#include "meridant/simulation/detector_model.hpp"

namespace meridant {

constexpr float kNeverOnSphere = -1000.0f;  // both angles of a reflection that never diffracts

// An angle brought into [0, 360) by taking off floor(angle / 360) whole turns.
float fold_angle_by_whole_turns(float angle_deg);

// The same, bit for bit, without dividing for the crossing angles of the simulation, which lie
// within one turn either side of zero: there no turn is taken off in [0, 360) (a quotient
// rounded from below 1 stays below 1) and one in [-360, -1e-30] (a quotient in [-1, 0) that
// does not underflow to -0). Adding +0 turns -0 into +0, as taking off the zero turns does.
inline float fold_angle(float angle_deg) {
  if (angle_deg >= 0.0f && angle_deg < 360.0f) return angle_deg + 0.0f;
  if (angle_deg >= -360.0f && angle_deg <= -1.0e-30f) {
    const float folded = angle_deg + 360.0f;
    return folded >= 360.0f ? folded - 360.0f : folded;
  }
  return fold_angle_by_whole_turns(angle_deg);
}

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
// one-reflection sphere crossings in their order and runs the ray and detector templates
// (ray_to_detector_plane, mark_missed_detector) on four lanes; the arctangents and the spindle
// rotation come from the same library calls, so each result is the one-reflection result bit
// for bit (the tests run the templates on one ray as the reference).
void detect_batch(const DetectorModel& detector, float wavelength, DetectionBatch& batch);

}  // namespace meridant
