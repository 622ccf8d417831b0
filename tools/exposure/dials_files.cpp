// Writes DIALS files of a generated crystal: a reflection table (.refl, msgpack) and an experiment
// list (.expt, JSON), for the tests, the benchmarks and the mutation driver.
#include "tools/exposure/dials_files.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>

namespace exposure {
namespace {

// The flags of a reflection integrated both ways (bits 8 and 9 of DIALS' flags column).
constexpr std::uint64_t kIntegratedSumAndProfile = (std::uint64_t{1} << 8) | (std::uint64_t{1} << 9);
// The reflections of the table lie between these resolutions: inside the panel's edge for the
// recipe's defaults, outside the beam stop.
constexpr double kLowestResolution = 20.0;  // A
constexpr double kHighestResolution = 2.4;  // A
constexpr int kMaxIndex = 40;
// A full reflection's mean intensity at zero angle, its fall-off, and the background under it.
constexpr double kIntensityAtZeroAngle = 2000.0;
constexpr double kBFactor = 20.0;  // A^2
constexpr double kBackgroundPerPixel = 2.0;
constexpr double kLorentzPolarisation = 0.5;
constexpr std::int32_t kSpotPixels = 12, kBackgroundPixels = 60, kSpotImages = 2, kSpotHalfWidth = 3;

template <class Word, class Value>
void append_little_endian(std::string& out, Value value) {
  const auto bits = std::bit_cast<Word>(value);
  for (std::size_t i = 0; i < sizeof(Word); ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}

// The Miller indices with a resolution inside the table's range.
struct Reflection {
  std::int32_t h, k, l;
  double s2;  // 1/d^2
};

std::vector<Reflection> reflections_in_range(const DialsRecipe& r) {
  std::vector<Reflection> out;
  const double s2_min = 1.0 / (kLowestResolution * kLowestResolution);
  const double s2_max = 1.0 / (kHighestResolution * kHighestResolution);
  for (std::int32_t h = -kMaxIndex; h <= kMaxIndex; ++h)
    for (std::int32_t k = -kMaxIndex; k <= kMaxIndex; ++k)
      for (std::int32_t l = -kMaxIndex; l <= kMaxIndex; ++l) {
        // Tetragonal: 1/d^2 = (h^2 + k^2) / a^2 + l^2 / c^2.
        const double s2 = (h * h + k * k) / (r.cell_a * r.cell_a) + l * l / (r.cell_c * r.cell_c);
        if (s2 >= s2_min && s2 <= s2_max) out.push_back({h, k, l, s2});
      }
  return out;
}

nlohmann::json vector3(double x, double y, double z) { return nlohmann::json::array({x, y, z}); }

}  // namespace

std::string little_endian_bytes(const std::vector<double>& values) {
  std::string out;
  out.reserve(values.size() * sizeof(double));
  for (double v : values) append_little_endian<std::uint64_t>(out, v);
  return out;
}

std::string little_endian_bytes(const std::vector<std::int32_t>& values) {
  std::string out;
  out.reserve(values.size() * sizeof(std::int32_t));
  for (std::int32_t v : values) append_little_endian<std::uint32_t>(out, v);
  return out;
}

std::string little_endian_bytes(const std::vector<std::uint64_t>& values) {
  std::string out;
  out.reserve(values.size() * sizeof(std::uint64_t));
  for (std::uint64_t v : values) append_little_endian<std::uint64_t>(out, v);
  return out;
}

std::string packed_dials_table(std::uint64_t rows, const std::vector<DialsColumn>& columns,
                               const std::string& identifier, const std::string& tag) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> pk(&buffer);
  pk.pack_array(3);
  pk.pack(tag);
  pk.pack(1);
  pk.pack_map(identifier.empty() ? 2 : 3);
  if (!identifier.empty()) {
    pk.pack(std::string("identifiers"));
    pk.pack_map(1);
    pk.pack(0);
    pk.pack(identifier);
  }
  pk.pack(std::string("nrows"));
  pk.pack(rows);
  pk.pack(std::string("data"));
  pk.pack_map(static_cast<std::uint32_t>(columns.size()));
  for (const DialsColumn& c : columns) {
    pk.pack(c.name);
    pk.pack_array(2);
    pk.pack(c.type);
    pk.pack_array(2);
    pk.pack(c.rows);
    pk.pack_bin(static_cast<std::uint32_t>(c.bytes.size()));
    pk.pack_bin_body(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
  }
  return {buffer.data(), buffer.size()};
}

std::string dials_reflection_table(const DialsRecipe& r, std::uint64_t rows) {
  const std::vector<Reflection> walk = reflections_in_range(r);
  std::vector<std::int32_t> miller, id, foreground, background, bbox;
  std::vector<std::uint64_t> flags, panel;
  std::vector<double> intensity, variance, partiality, lp, d, background_mean, xyz;
  const double centre_px = 0.5 * r.pixels;
  // Fewer rows than indices take every stride-th, so that they span the whole resolution range.
  const std::uint64_t stride = std::max<std::uint64_t>(1, walk.size() / std::max<std::uint64_t>(rows, 1));
  for (std::uint64_t row = 0; row < rows; ++row) {
    const Reflection& x = walk[(row * stride) % walk.size()];
    miller.insert(miller.end(), {x.h, x.k, x.l});
    flags.push_back(kIntegratedSumAndProfile);
    // Wilson's fall-off: I = I0 exp(-B s^2 / 2) with s^2 = 1/d^2; counting noise and a
    // background's worth more in the variance.
    const double i = kIntensityAtZeroAngle * std::exp(-0.5 * kBFactor * x.s2);
    intensity.push_back(i);
    variance.push_back(i + kBackgroundPerPixel * kSpotPixels);
    partiality.push_back(1.0);
    lp.push_back(kLorentzPolarisation);
    d.push_back(1.0 / std::sqrt(x.s2));
    background_mean.push_back(kBackgroundPerPixel);
    // The spot's place only sizes its shoebox here: the planner takes its image span.
    const double image = static_cast<double>(row % static_cast<std::uint64_t>(r.images)) + 0.5;
    xyz.insert(xyz.end(), {centre_px, centre_px, image});
    panel.push_back(0);
    id.push_back(0);
    foreground.push_back(kSpotPixels);
    background.push_back(kBackgroundPixels);
    const auto z0 = static_cast<std::int32_t>(image);
    const auto c = static_cast<std::int32_t>(centre_px);
    bbox.insert(bbox.end(), {c - kSpotHalfWidth, c + kSpotHalfWidth, c - kSpotHalfWidth, c + kSpotHalfWidth,
                             z0, z0 + kSpotImages});
  }
  const std::vector<DialsColumn> columns{
      {"miller_index", "cctbx::miller::index<>", rows, little_endian_bytes(miller)},
      {"flags", "std::size_t", rows, little_endian_bytes(flags)},
      {"intensity.sum.value", "double", rows, little_endian_bytes(intensity)},
      {"intensity.sum.variance", "double", rows, little_endian_bytes(variance)},
      {"intensity.prf.value", "double", rows, little_endian_bytes(intensity)},
      {"intensity.prf.variance", "double", rows, little_endian_bytes(variance)},
      {"partiality", "double", rows, little_endian_bytes(partiality)},
      {"lp", "double", rows, little_endian_bytes(lp)},
      {"d", "double", rows, little_endian_bytes(d)},
      {"background.mean", "double", rows, little_endian_bytes(background_mean)},
      {"xyzcal.px", "vec3<double>", rows, little_endian_bytes(xyz)},
      {"panel", "std::size_t", rows, little_endian_bytes(panel)},
      {"id", "int", rows, little_endian_bytes(id)},
      {"num_pixels.foreground", "int", rows, little_endian_bytes(foreground)},
      {"num_pixels.background_used", "int", rows, little_endian_bytes(background)},
      {"bbox", "int6", rows, little_endian_bytes(bbox)}};
  return packed_dials_table(rows, columns, r.identifier);
}

std::string dials_experiment_list(const DialsRecipe& r) {
  using nlohmann::json;
  // DIALS' laboratory frame: the beam direction points towards the source (+z); the panel lies
  // distance_mm downstream, fast along +x and slow along -y, its origin the corner that puts
  // the beam at the panel's centre.
  const double half_mm = 0.5 * r.pixels * r.pixel_size_mm;
  json beam{{"direction", vector3(0.0, 0.0, 1.0)},
            {"wavelength", r.wavelength},
            {"polarization_normal", vector3(0.0, 1.0, 0.0)},
            {"polarization_fraction", 0.999}};
  json panel{{"name", "Panel"},
             {"fast_axis", vector3(1.0, 0.0, 0.0)},
             {"slow_axis", vector3(0.0, -1.0, 0.0)},
             {"origin", vector3(-half_mm, half_mm, -r.distance_mm)},
             {"image_size", json::array({r.pixels, r.pixels})},
             {"pixel_size", json::array({r.pixel_size_mm, r.pixel_size_mm})},
             {"trusted_range", json::array({-1.0, 65535.0})}};
  json scan{{"image_range", json::array({1, r.images})},
            {"oscillation", json::array({0.0, r.oscillation_deg})},
            {"exposure_time", json::array()}};
  for (int i = 0; i < r.images; ++i) scan["exposure_time"].push_back(r.exposure_time_s);
  json crystal{{"__id__", "crystal"},
               {"real_space_a", vector3(r.cell_a, 0.0, 0.0)},
               {"real_space_b", vector3(0.0, r.cell_a, 0.0)},
               {"real_space_c", vector3(0.0, 0.0, r.cell_c)},
               {"space_group_hall_symbol", " P 4 2"}};
  json profile{{"__id__", "gaussian_rs"}, {"n_sigma", 3.0}, {"sigma_b", 0.05}, {"sigma_m", r.sigma_m_deg}};
  json experiment{{"__id__", "Experiment"}, {"beam", 0},   {"detector", 0}, {"goniometer", 0}, {"scan", 0},
                  {"crystal", 0},           {"profile", 0}};
  if (!r.identifier.empty()) experiment["identifier"] = r.identifier;
  json list{{"__id__", "ExperimentList"},
            {"experiment", json::array({experiment})},
            {"beam", json::array({beam})},
            {"detector", json::array({json{{"panels", json::array({panel})}}})},
            {"goniometer", json::array({json{{"rotation_axis", vector3(1.0, 0.0, 0.0)}}})},
            {"scan", json::array({scan})},
            {"crystal", json::array({crystal})},
            {"profile", json::array({profile})}};
  return list.dump(2);
}

}  // namespace exposure
