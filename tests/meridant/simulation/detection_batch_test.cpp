// The batch detection against the one-reflection geometry, bit for bit: crossings of the Ewald
// sphere, rays to tilted, offset and rectangular detectors, and batches of every length.
#include "meridant/simulation/detection_batch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/meridant/one_ray.hpp"

namespace {

using meridant::Vector3;

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The crossings of one reflection, written out in single precision: sin theta from |q|, the
// component L = -lambda |q|^2 / 2 the beam direction must have on the sphere, the length h
// across the spindle, and the two angles half a turn's arctangent either side of the azimuth.
std::array<float, 2> one_reflection_crossings(const Vector3& q, float wavelength) {
  const float q2 = meridant::dot(q, q);
  const float s = wavelength * std::sqrt(q2) / 2.0f;
  const float l_beam = -wavelength * q2 / 2.0f;
  const float h_across = q[0] * q[0] + q[2] * q[2];
  if (s > 1.0f || h_across < l_beam * l_beam) return {meridant::kNeverOnSphere, meridant::kNeverOnSphere};
  const float rho = std::sqrt(h_across - l_beam * l_beam);
  const float azimuth = meridant::deg(std::atan2(q[0], q[2]));
  const float half_turn = meridant::deg(std::atan2(rho, l_beam));
  return {meridant::fold_angle(half_turn - azimuth), meridant::fold_angle(-half_turn - azimuth)};
}

struct Detector {
  int format;
  float distance, x_beam, y_beam;
  Vector3 cassette;
};

TEST(DetectBatch, AgreesBitForBitWithTheOneReflectionGeometry) {
  const Detector detectors[] = {
      {1, 150.0f, 100.0f, 100.0f, {0.0f, 0.0f, 0.0f}},     // centred circle, every ray on it
      {1, 400.0f, 60.0f, 130.0f, {0.0f, 0.0f, 0.0f}},      // offset circle that misses many
      {6, 250.0f, 60.0f, 100.0f, {1.5f, -2.0f, 3.0f}},     // tilted, y-scaled rectangle
      {9, 400.0f, 150.0f, 150.0f, {-20.0f, 25.0f, 4.0f}},  // steeply tilted
      {18, 120.0f, 157.5f, 157.5f, {0.0f, 30.0f, 0.0f}},   // square, rays behind the plane
  };
  std::mt19937 random(5);
  std::uniform_real_distribution<float> component(-0.6f, 0.6f);
  int compared = 0, recorded = 0, never = 0;
  for (const auto& det : detectors) {
    meridant::XFileData xfile{};
    xfile.distance_mm = det.distance;
    xfile.x_beam_mm = det.x_beam;
    xfile.y_beam_mm = det.y_beam;
    xfile.y_scale = 0.97f;
    xfile.cassette_rot_deg = det.cassette;
    const auto d = meridant::setup_detector(det.format, xfile);
    for (const float wavelength : {0.7f, 1.0f, 1.54f}) {
      // Batch lengths that fill the lanes, leave some empty, and fill the batch.
      for (const int count : {1, 3, 4, 5, 37, meridant::kDetectionBatch}) {
        meridant::DetectionBatch batch;
        batch.count = count;
        std::vector<Vector3> qs;
        for (int i = 0; i < count; ++i) {
          Vector3 q{component(random), component(random), component(random)};
          if (i % 9 == 0) q = {0.0f, q[1], 0.0f};  // along the spindle: never on the sphere
          // Straight back along the beam at sin theta = 1: the half turn is 180 degrees and the
          // azimuth -180, so one crossing angle is a whole turn, beyond the folding shortcuts.
          if (i == 1) q = {-0.0f, 0.0f, -2.0f / wavelength};
          qs.push_back(q);
          for (int c = 0; c < 3; ++c) batch.q[c][i] = q[static_cast<size_t>(c)];
        }
        meridant::detect_batch(d, wavelength, batch);
        ASSERT_EQ(batch.count, count);
        for (int i = 0; i < count; ++i) {
          auto angles = one_reflection_crossings(qs[static_cast<size_t>(i)], wavelength);
          for (int a = 0; a < 2; ++a) {
            float& psi = angles[static_cast<size_t>(a)];
            if (psi != meridant::kNeverOnSphere) {
              const Vector3 p = meridant_test::ray_to_detector(d, qs[static_cast<size_t>(i)], psi);
              if (psi >= 0.0f) meridant_test::detector_hit(d, p, psi);
              if (psi >= 0.0f) {
                ++recorded;
                for (int c = 0; c < 3; ++c)
                  EXPECT_TRUE(same_bits(batch.point[a][c][i], p[static_cast<size_t>(c)])) << i << ' ' << a;
              }
            } else {
              ++never;
            }
            EXPECT_TRUE(same_bits(batch.psi[a][i], psi))
                << "format " << det.format << " reflection " << i << " angle " << a << ": " << batch.psi[a][i]
                << " against " << psi;
            ++compared;
          }
        }
      }
    }
  }
  // Every kind of outcome was met.
  EXPECT_GT(recorded, compared / 4);
  EXPECT_GT(compared - recorded - never, compared / 10);
  EXPECT_GT(never, 0);
}

}  // namespace
