// Writes XDS' files of a generated exposure: XPARM.XDS and XDS_ASCII.HKL, in the fixed columns XDS
// writes them, for the same crystal and exposure as the generator's x-file.
#include "tools/exposure/xds_files.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/dials_frame.hpp"
#include "common/fixed_format.hpp"
#include "corvan/symmetry/space_group.hpp"

namespace exposure {
namespace {

using common::E;
using common::F;
using common::I;
using common::Vec3d;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
constexpr int kSpaceGroups = 230;

// The diffracted ray of a reflection at its spindle angle, in the planners' frame: s = M h
// turned by phi right-handed about y, plus the incident wave vector (0, 0, 1/lambda).
Vec3d diffracted_ray(const Exposure& e, const Reflection& r, double wavelength) {
  const auto& m = e.orientation;
  const double h[3] = {static_cast<double>(r.h), static_cast<double>(r.k), static_cast<double>(r.l)};
  Vec3d s{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s[static_cast<size_t>(i)] += m[static_cast<size_t>(i * 3 + j)] * h[j];
  const double c = std::cos(r.phi_deg * kRad), sn = std::sin(r.phi_deg * kRad);
  return {s[0] * c + s[2] * sn, s[1], -s[0] * sn + s[2] * c + 1.0 / wavelength};
}

// Least squares of value = p0 + p1 x + p2 y over the points, by the normal equations.
std::array<double, 3> plane_fit(const std::vector<std::array<double, 3>>& points) {
  double n[3][3] = {}, b[3] = {};
  for (const auto& [x, y, value] : points) {
    const double row[3] = {1.0, x, y};
    for (int i = 0; i < 3; ++i) {
      b[i] += row[i] * value;
      for (int j = 0; j < 3; ++j) n[i][j] += row[i] * row[j];
    }
  }
  const auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double det = det3(n);
  std::array<double, 3> p{};
  for (int k = 0; k < 3; ++k) {
    double replaced[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) replaced[i][j] = j == k ? b[i] : n[i][j];
    p[static_cast<size_t>(k)] = det3(replaced) / det;
  }
  return p;
}

// The number of a space group: the CCP4 library names it in full ("C2" is "C 1 2 1"), and the
// symmetry data file gives the number of that name.
int space_group_number(const std::string& short_name) {
  const std::string name = corvan::SpaceGroupSymmetry(short_name).name();
  std::ifstream in(corvan::symmetry_data_file());
  std::string line;
  int number = 0;
  const auto squeezed = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  while (std::getline(in, line)) {
    if (line.rfind("number", 0) == 0) number = std::atoi(line.c_str() + 6);
    if (line.rfind("symbol old", 0) == 0 || line.rfind("symbol xHM", 0) == 0) {
      const auto open = line.find('\''), close = line.rfind('\'');
      if (open != std::string::npos && close > open &&
          squeezed(line.substr(open + 1, close - open - 1)) == squeezed(name) && number >= 1 &&
          number <= kSpaceGroups)
        return number;
    }
  }
  throw std::invalid_argument("XDS files: space group " + short_name +
                              " has no number in the symmetry data file");
}

std::array<Vec3d, 3> real_axes(const std::array<double, 9>& m) {
  // The columns of M are a*, b*, c*; the real axes are the rows of its inverse.
  const Vec3d a_star{m[0], m[3], m[6]}, b_star{m[1], m[4], m[7]}, c_star{m[2], m[5], m[8]};
  const double volume = common::dot(a_star, common::cross(b_star, c_star));
  const auto scaled = [volume](const Vec3d& v) { return Vec3d{v[0] / volume, v[1] / volume, v[2] / volume}; };
  return {scaled(common::cross(b_star, c_star)), scaled(common::cross(c_star, a_star)),
          scaled(common::cross(a_star, b_star))};
}

Vec3d unit(const Vec3d& v) {
  const double l = common::length(v);
  return {v[0] / l, v[1] / l, v[2] / l};
}

// The frame coordinate of a spindle angle: XDS' frame n spans n - 1 to n, from the starting angle.
double frame_coordinate(const common::XdsGeometry& g, double phi_deg) {
  double from_start = std::fmod(phi_deg - g.starting_angle_deg, 360.0);
  if (from_start >= 180.0) from_start -= 360.0;
  if (from_start < -180.0) from_start += 360.0;
  return g.starting_frame - 1 + from_start / g.oscillation_deg;
}

// XDS' reciprocal Lorentz-polarisation correction of a reflection whose diffracted ray is k1:
// the correction multiplies the raw intensity by |m . (k1 x k0)| / (|k1| |k0|) (the Lorentz
// factor's reciprocal for a spindle m) and divides it by the polarisation factor.
double reciprocal_lp(const Vec3d& k1, double wavelength, double polarisation) {
  const Vec3d k0{0.0, 0.0, 1.0 / wavelength};
  const Vec3d spindle{0.0, 1.0, 0.0};
  const double lorentz_correction =
      std::fabs(common::dot(spindle, common::cross(k1, k0))) / (common::length(k1) * common::length(k0));
  const double r2 = k1[0] * k1[0] + k1[1] * k1[1];
  const double sin2 = r2 / (r2 + k1[2] * k1[2]);
  const double cos_2psi = r2 > 0.0 ? (k1[1] * k1[1] - k1[0] * k1[0]) / r2 : 0.0;
  const double polarisation_factor = 1.0 - 0.5 * sin2 * (1.0 + polarisation * cos_2psi);
  return polarisation_factor / lorentz_correction;
}

// Adding 0 turns a negative zero into a zero, as XDS prints it.
double unsigned_zero(double value) { return value + 0.0; }

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("XDS files: cannot write " + path);
}

}  // namespace

common::XdsGeometry xds_geometry_of(const ExposureRecipe& recipe, const Exposure& e) {
  // Where on a plane at unit distance down the beam each reflection's ray passes, and where the
  // generator drew its spot: u and v are affine in the two, and the fit gives the map.
  std::vector<std::array<double, 3>> along_u, along_v;
  for (const Reflection& r : e.reflections) {
    const Vec3d k1 = diffracted_ray(e, r, recipe.wavelength);
    along_u.push_back({k1[0] / k1[2], k1[1] / k1[2], r.u});
    along_v.push_back({k1[0] / k1[2], k1[1] / k1[2], r.v});
  }
  if (along_u.size() < 3)
    throw std::invalid_argument("XDS files: the exposure holds fewer than 3 reflections");
  const auto u = plane_fit(along_u), v = plane_fit(along_v);
  // The inverse of the 2 x 2 map: a step along v (XDS' X) and along u (XDS' Y) on the unit plane.
  const double det = u[1] * v[2] - u[2] * v[1];
  const Vec3d step_v{-u[2] / det, u[1] / det, 0.0}, step_u{v[2] / det, -v[1] / det, 0.0};

  common::DialsGeometry d;
  d.beam_direction = {0.0, 0.0, -1.0};  // towards the source: the beam travels along z
  d.wavelength = recipe.wavelength;
  d.rotation_axis = {0.0, 1.0, 0.0};
  d.fast_axis = unit(step_v);
  d.slow_axis = unit(step_u);
  d.pixel_size_mm = {recipe.pixel_size_mm, recipe.pixel_size_mm};
  // The plane faces the beam at the recipe's distance; the beam meets it at pixel (u0, v0), the
  // centres counted from 1, so the corner of the first pixel lies half a pixel before centre 1.
  const double corner_v_mm = (0.5 - v[0]) * recipe.pixel_size_mm,
               corner_u_mm = (0.5 - u[0]) * recipe.pixel_size_mm;
  for (int i = 0; i < 3; ++i)
    d.origin_mm[static_cast<size_t>(i)] =
        corner_v_mm * d.fast_axis[static_cast<size_t>(i)] + corner_u_mm * d.slow_axis[static_cast<size_t>(i)];
  d.origin_mm[2] += recipe.distance_mm;
  d.real_axes = real_axes(e.orientation);

  common::XdsGeometry g = common::xds_geometry(d, recipe.pixels_x, recipe.pixels_y);
  g.starting_frame = 1;
  g.starting_angle_deg = recipe.oscillation_start;
  g.oscillation_deg = recipe.oscillation_end - recipe.oscillation_start;
  if (g.oscillation_deg <= 0.0) g.oscillation_deg += 360.0;
  g.space_group_number = space_group_number(recipe.space_group);
  for (size_t i = 0; i < 6; ++i) g.cell[i] = recipe.cell[i];
  return g;
}

std::string xparm_text(const common::XdsGeometry& g) {
  const auto axis = [](const Vec3d& v) {
    return common::line(F{unsigned_zero(v[0]), 15, 6}, F{unsigned_zero(v[1]), 15, 6},
                        F{unsigned_zero(v[2]), 15, 6}) +
           "\n";
  };
  std::string t = " XPARM.XDS    VERSION of the planner's test-exposure generator\n";
  t +=
      common::line(I{g.starting_frame, 6}, F{g.starting_angle_deg, 14, 4}, F{g.oscillation_deg, 10, 4},
                   F{g.rotation_axis[0], 10, 6}, F{g.rotation_axis[1], 10, 6}, F{g.rotation_axis[2], 10, 6}) +
      "\n";
  t +=
      common::line(F{g.wavelength, 15, 6}, F{unsigned_zero(g.incident_beam[0]), 15, 6},
                   F{unsigned_zero(g.incident_beam[1]), 15, 6}, F{unsigned_zero(g.incident_beam[2]), 15, 6}) +
      "\n";
  const auto& c = g.cell;
  t += common::line(I{g.space_group_number, 6}, F{c[0], 12, 4}, F{c[1], 12, 4}, F{c[2], 12, 4}, F{c[3], 8, 3},
                    F{c[4], 8, 3}, F{c[5], 8, 3}) +
       "\n";
  for (const Vec3d& a : g.real_axes) t += axis(a);
  t += common::line(I{static_cast<long long>(g.segments.size()), 10}, I{g.pixels_x, 10}, I{g.pixels_y, 10},
                    F{g.pixel_x_mm, 12, 6}, F{g.pixel_y_mm, 12, 6}) +
       "\n";
  t += common::line(F{g.origin_x, 15, 6}, F{g.origin_y, 15, 6}, F{g.distance_mm, 15, 6}) + "\n";
  t += axis(g.detector_x) + axis(g.detector_y) + axis(g.detector_normal);
  for (const common::XdsSegment& s : g.segments) {
    t += common::line(I{s.number, 10}, I{s.pixel_range[0], 10}, I{s.pixel_range[1], 10},
                      I{s.pixel_range[2], 10}, I{s.pixel_range[3], 10}) +
         "\n";
    t += common::line(F{s.origin_x, 8, 2}, F{s.origin_y, 8, 2}, F{s.distance_mm, 8, 2}, F{s.x_axis[0], 9, 5},
                      F{s.x_axis[1], 9, 5}, F{s.x_axis[2], 9, 5}, F{s.y_axis[0], 9, 5}, F{s.y_axis[1], 9, 5},
                      F{s.y_axis[2], 9, 5}) +
         "\n";
  }
  return t;
}

std::string xds_ascii_text(const ExposureRecipe& recipe, const Exposure& e, const common::XdsGeometry& g) {
  std::string t = "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=TRUE\n";
  t += "!OUTPUT_FILE=XDS_ASCII.HKL\n";
  t += "!Generated by the planner's test-exposure generator\n";
  t += common::line("!SPACE_GROUP_NUMBER=", I{g.space_group_number, 5}) + "\n";
  t += common::line("!X-RAY_WAVELENGTH=", F{g.wavelength, 9, 6}) + "\n";
  t += "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=12\n";
  for (const char* item : {"!ITEM_H=1", "!ITEM_K=2", "!ITEM_L=3", "!ITEM_IOBS=4", "!ITEM_SIGMA(IOBS)=5",
                           "!ITEM_XD=6", "!ITEM_YD=7", "!ITEM_ZD=8", "!ITEM_RLP=9", "!ITEM_PEAK=10",
                           "!ITEM_CORR=11", "!ITEM_PSI=12", "!END_OF_HEADER"})
    t += std::string(item) + "\n";
  constexpr int kFullPeak = 100, kCorrelation = 100;
  for (const Reflection& r : e.reflections) {
    if (r.recorded < kSmallestUsedFraction) continue;
    // The full reflection from the part the image holds, as the x-file's reader makes it.
    const double intensity = r.intensity / r.recorded, sigma = r.sigma / r.recorded;
    const Vec3d k1 = diffracted_ray(e, r, recipe.wavelength);
    t += common::line(I{r.h, 6}, I{r.k, 6}, I{r.l, 6}, E{intensity, 11, 3}, E{sigma, 11, 3}, F{r.v, 8, 1},
                      F{r.u, 8, 1}, F{frame_coordinate(g, r.phi_deg), 8, 1},
                      F{reciprocal_lp(k1, recipe.wavelength, recipe.polarisation), 9, 5},
                      I{std::lround(kFullPeak * std::min(r.recorded, 1.0)), 4}, I{kCorrelation, 4},
                      F{0.0, 8, 2}) +
         "\n";
  }
  t += "!END_OF_DATA\n";
  return t;
}

XdsFiles write_xds_files(const ExposureRecipe& recipe, const Exposure& e, const std::string& folder) {
  const common::XdsGeometry g = xds_geometry_of(recipe, e);
  XdsFiles files{(std::filesystem::path(folder) / "XPARM.XDS").string(),
                 (std::filesystem::path(folder) / "XDS_ASCII.HKL").string()};
  write_text(files.xparm, xparm_text(g));
  write_text(files.ascii_hkl, xds_ascii_text(recipe, e, g));
  return files;
}

}  // namespace exposure
