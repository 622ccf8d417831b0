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
// With this limit 1/d^2 reaches at most 1/2.4^2 ≈ 0.174 per square ångström; the lower limit of 20
// A keeps it at least 0.0025, which also drops the index 0, 0, 0.
constexpr double kHighestResolution = 2.4;  // A
// The walk covers every index from -40 to 40 on each axis (81^3 triples). With the default cell,
// 2.4 A needs |h|, |k| up to 16 and |l| up to 25, so every index in range is found; only a cell
// edge beyond 96 A (40 × 2.4) would lose some.
constexpr int kMaxIndex = 40;
// A full reflection's mean intensity at zero angle, its fall-off, and the background under it.
constexpr double kIntensityAtZeroAngle = 2000.0;
// At 2.4 A, exp(-0.5 × 20 × 0.174) ≈ 0.18, so a reflection there has about 350 counts against
// about 1950 at 20 A.
constexpr double kBFactor = 20.0;  // A^2
constexpr double kBackgroundPerPixel = 2.0;
constexpr double kLorentzPolarisation = 0.5;
// The shoebox reaches 3 pixels either side of the spot's pixel, from c - 3 to c + 3, and spans two
// images.
constexpr std::int32_t kSpotPixels = 12, kBackgroundPixels = 60, kSpotImages = 2, kSpotHalfWidth = 3;

// Word must have the same size as Value for std::bit_cast. Shifting the bits out lowest byte first
// gives little-endian order whatever the host's order; a negative int32 goes out as its
// two's-complement pattern.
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

// Indices come out ordered by h, then k, then l, not by resolution, and include both members of
// each Friedel pair.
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

// Each value becomes 8 bytes.
std::string little_endian_bytes(const std::vector<double>& values) {
  std::string out;
  out.reserve(values.size() * sizeof(double));
  for (double v : values) append_little_endian<std::uint64_t>(out, v);
  return out;
}

// Each value becomes 4 bytes.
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

// The top map's count must match what follows: 2 entries (nrows, data) or 3 when identifiers comes
// first. Each column maps its name to [type, [rows, bytes]], with the bytes as a msgpack bin.
std::string packed_dials_table(std::uint64_t rows, const std::vector<DialsColumn>& columns,
                               const std::string& identifier, const std::string& tag) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> pk(&buffer);
  pk.pack_array(3);
  pk.pack(tag);
  pk.pack(1);
  // The 1 just packed is the table's version.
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
    // The truncation puts a spot at 0.5 on image 0, so its shoebox covers images 0 to 2.
    const auto z0 = static_cast<std::int32_t>(image);
    // With 256 pixels the centre is 128, so the shoebox spans pixels 125 to 131 on both axes.
    const auto c = static_cast<std::int32_t>(centre_px);
    bbox.insert(bbox.end(), {c - kSpotHalfWidth, c + kSpotHalfWidth, c - kSpotHalfWidth, c + kSpotHalfWidth,
                             z0, z0 + kSpotImages});
  }
  // The parallel arrays are regrouped into rows so that dials_integrated_table does the column
  // packing for both writers.
  std::vector<DialsIntegratedRow> table(rows);
  for (std::uint64_t row = 0; row < rows; ++row) {
    DialsIntegratedRow& t = table[row];
    for (std::size_t i = 0; i < 3; ++i) t.miller_index[i] = miller[3 * row + i];
    t.flags = flags[row];
    // The summed and profile-fitted values are the same here, as every reflection is full.
    t.intensity_sum = t.intensity_prf = intensity[row];
    t.variance_sum = t.variance_prf = variance[row];
    t.partiality = partiality[row];
    t.lp = lp[row];
    t.d = d[row];
    t.background_mean = background_mean[row];
    for (std::size_t i = 0; i < 3; ++i) t.xyzcal_px[i] = xyz[3 * row + i];
    t.foreground_pixels = foreground[row];
    t.background_pixels = background[row];
    for (std::size_t i = 0; i < 6; ++i) t.bbox[i] = bbox[6 * row + i];
  }
  return dials_integrated_table(table, r.identifier);
}

std::string dials_integrated_table(const std::vector<DialsIntegratedRow>& table,
                                   const std::string& identifier) {
  // Every row belongs to experiment 0 on panel 0, so those two columns are all zeros.
  const std::uint64_t rows = table.size();
  std::vector<std::int32_t> miller, id(table.size(), 0), foreground, background, bbox;
  std::vector<std::uint64_t> flags, panel(table.size(), 0);
  std::vector<double> sum, sum_variance, prf, prf_variance, partiality, lp, d, background_mean, xyz;
  for (const DialsIntegratedRow& t : table) {
    miller.insert(miller.end(), t.miller_index.begin(), t.miller_index.end());
    flags.push_back(t.flags);
    sum.push_back(t.intensity_sum);
    sum_variance.push_back(t.variance_sum);
    prf.push_back(t.intensity_prf);
    prf_variance.push_back(t.variance_prf);
    partiality.push_back(t.partiality);
    lp.push_back(t.lp);
    d.push_back(t.d);
    background_mean.push_back(t.background_mean);
    xyz.insert(xyz.end(), t.xyzcal_px.begin(), t.xyzcal_px.end());
    foreground.push_back(t.foreground_pixels);
    background.push_back(t.background_pixels);
    bbox.insert(bbox.end(), t.bbox.begin(), t.bbox.end());
  }
  // The miller_index and xyzcal.px columns hold 3 values per row and bbox holds 6, yet each
  // declares only the row count; DIALS' element type (index, vec3, int6) gives the width.
  const std::vector<DialsColumn> columns{
      {"miller_index", "cctbx::miller::index<>", rows, little_endian_bytes(miller)},
      {"flags", "std::size_t", rows, little_endian_bytes(flags)},
      {"intensity.sum.value", "double", rows, little_endian_bytes(sum)},
      {"intensity.sum.variance", "double", rows, little_endian_bytes(sum_variance)},
      {"intensity.prf.value", "double", rows, little_endian_bytes(prf)},
      {"intensity.prf.variance", "double", rows, little_endian_bytes(prf_variance)},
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
  // The table uses the default tag, dials::af::reflection_table.
  return packed_dials_table(rows, columns, identifier);
}

std::string dials_experiment_list(const DialsRecipe& r) {
  // DIALS' laboratory frame: the beam direction points towards the source (+z); the panel lies
  // distance_mm downstream, fast along +x and slow along -y, its origin the corner that puts
  // the beam at the panel's centre.
  const double half_mm = 0.5 * r.pixels * r.pixel_size_mm;
  DialsExperimentModels m;
  m.wavelength = r.wavelength;
  m.origin_mm = {-half_mm, half_mm, -r.distance_mm};
  m.image_size = {r.pixels, r.pixels};
  m.pixel_size_mm = {r.pixel_size_mm, r.pixel_size_mm};
  m.images = r.images;
  m.oscillation_width_deg = r.oscillation_deg;
  m.exposure_time_s = r.exposure_time_s;
  // The crystal's a, b and c lie along the laboratory's x, y and z at the scan's zero angle.
  m.real_axes = {{{r.cell_a, 0.0, 0.0}, {0.0, r.cell_a, 0.0}, {0.0, 0.0, r.cell_c}}};
  // The Hall symbol is fixed, whatever the recipe's cell.
  m.hall_symbol = " P 4 2";
  // Beam polarisation, trusted range and oscillation start keep the defaults of
  // DialsExperimentModels.
  m.sigma_b_deg = 0.05;
  m.sigma_m_deg = r.sigma_m_deg;
  m.identifier = r.identifier;
  return dials_experiment_list(m);
}

// Writes exactly one beam, detector with one panel, goniometer, scan, crystal and profile. The
// experiment points to each of them by index 0 in its array.
std::string dials_experiment_list(const DialsExperimentModels& m) {
  using nlohmann::json;
  const auto vector = [](const DialsExperimentModels::Vector& v) { return vector3(v[0], v[1], v[2]); };
  json beam{{"direction", vector(m.beam_direction)},
            {"wavelength", m.wavelength},
            {"polarization_normal", vector(m.polarization_normal)},
            {"polarization_fraction", m.polarization_fraction}};
  json panel{{"name", "Panel"},
             {"fast_axis", vector(m.fast_axis)},
             {"slow_axis", vector(m.slow_axis)},
             {"origin", vector(m.origin_mm)},
             {"image_size", json::array({m.image_size[0], m.image_size[1]})},
             {"pixel_size", json::array({m.pixel_size_mm[0], m.pixel_size_mm[1]})},
             {"trusted_range", json::array({m.trusted_range[0], m.trusted_range[1]})}};
  // The range is inclusive: first_image 1 with 10 images gives [1, 10].
  json scan{{"image_range", json::array({m.first_image, m.first_image + m.images - 1})},
            {"oscillation", json::array({m.oscillation_start_deg, m.oscillation_width_deg})},
            {"exposure_time", json::array()}};
  // The scan lists one exposure time per image, all of them equal.
  for (int i = 0; i < m.images; ++i) scan["exposure_time"].push_back(m.exposure_time_s);
  json crystal{{"__id__", "crystal"},
               {"real_space_a", vector(m.real_axes[0])},
               {"real_space_b", vector(m.real_axes[1])},
               {"real_space_c", vector(m.real_axes[2])},
               {"space_group_hall_symbol", m.hall_symbol}};
  // n_sigma is fixed at 3.
  json profile{
      {"__id__", "gaussian_rs"}, {"n_sigma", 3.0}, {"sigma_b", m.sigma_b_deg}, {"sigma_m", m.sigma_m_deg}};
  json experiment{{"__id__", "Experiment"}, {"beam", 0},   {"detector", 0}, {"goniometer", 0}, {"scan", 0},
                  {"crystal", 0},           {"profile", 0}};
  // With an empty identifier the key is left out, not written as an empty string.
  if (!m.identifier.empty()) experiment["identifier"] = m.identifier;
  json list{{"__id__", "ExperimentList"},
            {"experiment", json::array({experiment})},
            {"beam", json::array({beam})},
            {"detector", json::array({json{{"panels", json::array({panel})}}})},
            {"goniometer", json::array({json{{"rotation_axis", vector(m.rotation_axis)}}})},
            {"scan", json::array({scan})},
            {"crystal", json::array({crystal})},
            {"profile", json::array({profile})}};
  // The JSON is written with an indent of two spaces.
  return list.dump(2);
}

}  // namespace exposure
