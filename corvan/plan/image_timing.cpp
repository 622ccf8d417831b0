// What a stretch of rotation costs in time on a detector with its read-out overheads.
#include "corvan/plan/image_timing.hpp"

namespace corvan {

float stretch_time(float length_deg, float width_deg, float exposure_s, const ExperimentRecord& experiment) {
  const float images = length_deg / width_deg;
  const float read_time = experiment.read_time_per_image;
  const float dead_time = experiment.time_parameter;
  if (dead_time == 0.0f) return (read_time + exposure_s) * images;
  float time = (dead_time + exposure_s) * images + read_time;
  const float read_excess = read_time - exposure_s;
  if (read_excess > 0.0f) time += (images - 1.0f) * read_excess;
  return time;
}

}  // namespace corvan
