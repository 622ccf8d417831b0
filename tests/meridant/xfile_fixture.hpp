// Test x-files with orientation matrices worked out independently in double precision.
#pragma once

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace meridant_test {

using DMatrix = std::array<std::array<double, 3>, 3>;

// xfile_text writes an x-file from these fields. The default missetting puts the crystal in a
// general orientation. use_override replaces the computed orientation matrix with matrix_override.
struct GeneratedXFile {
  std::string title = "test crystal";
  std::array<double, 6> cell = {60.0, 70.0, 80.0, 90.0, 90.0, 90.0};
  // The spindle and vertical pair must be one of the six pairs zero_setting's table lists.
  std::array<int, 3> spindle = {0, 0, 1};
  std::array<int, 3> vertical = {1, 0, 0};
  std::array<double, 3> missetting = {10.0, -20.0, 30.0};  // A1, A2, A3 (degrees)
  double osc_start = 0.0, osc_end = 1.0;
  double wavelength = 1.0;
  double distance = 100.0;
  std::array<double, 2> beam = {100.0, 100.0};  // centre of a DIP2000
  std::array<double, 2> resolution = {50.0, 2.0};
  std::array<double, 3> cassette = {0.0, 0.0, 0.0};
  double y_scale = 1.0;
  double film_rotation = 90.0;
  bool short_oscillation_line = false;  // 4 numbers, the angles on the next line
  // Each name in omit drops the matching trailer line that xfile_text writes.
  std::set<std::string> omit;           // trailer keywords to leave out ("SPINDLE", "X", ...)
  DMatrix matrix_override{};            // used when use_override is set
  bool use_override = false;
};

// A crystal whose whole meridant run takes a moment: few reflections.
inline GeneratedXFile quick_crystal() {
  GeneratedXFile gen;
  gen.resolution = {30.0, 3.5};
  return gen;
}

inline double rad(double d) { return d * 3.14159265358979323846 / 180.0; }

// This is the ordinary matrix product, with no rounding to single precision.
inline DMatrix mul(const DMatrix& a, const DMatrix& b) {
  DMatrix c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// This is a rotation about internal axis 2, the spindle, by t degrees. axis1_rotation and
// axis3_rotation turn about the other two axes in the same way.
inline DMatrix spindle_rotation(double t) {
  const double c = std::cos(rad(t)), s = std::sin(rad(t));
  return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
inline DMatrix axis1_rotation(double t) {
  const double c = std::cos(rad(t)), s = std::sin(rad(t));
  return {{{1, 0, 0}, {0, c, s}, {0, -s, c}}};
}
inline DMatrix axis3_rotation(double t) {
  const double c = std::cos(rad(t)), s = std::sin(rad(t));
  return {{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
}

// Reciprocal lengths and angle cosines from the inverse of the direct metric tensor.
struct DReciprocal {
  std::array<double, 3> length;
  std::array<double, 3> cosine;  // between (b*, c*), (c*, a*), (a*, b*)
};

// The inverse of the direct metric tensor g is the reciprocal metric. Its diagonal gives the
// squared reciprocal lengths, and each off-diagonal term divided by the two lengths gives a
// cosine. For a right-angled 60, 70, 80 cell this gives 1/60, 1/70, 1/80 and all cosines 0.
inline DReciprocal reciprocal_of(const std::array<double, 6>& cell) {
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(rad(cell[3])), cb = std::cos(rad(cell[4])), cg = std::cos(rad(cell[5]));
  const DMatrix g = {
      {{a * a, a * b * cg, a * c * cb}, {a * b * cg, b * b, b * c * ca}, {a * c * cb, b * c * ca, c * c}}};
  // Inverse by cofactors.
  DMatrix inv{};
  const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                     g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                     g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The cyclic indices build the cofactor with its sign already included. For i = j = 0 this
      // uses rows and columns 1 and 2: g11·g22 - g12·g21. g is symmetric, so taking the transpose
      // of the cofactor matrix changes nothing.
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      inv[i][j] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
    }
  DReciprocal r;
  for (int i = 0; i < 3; ++i) r.length[i] = std::sqrt(inv[i][i]);
  r.cosine = {inv[1][2] / (r.length[1] * r.length[2]), inv[2][0] / (r.length[2] * r.length[0]),
              inv[0][1] / (r.length[0] * r.length[1])};
  return r;
}

// The zero-setting matrix: the reciprocal axis p1 along the spindle (internal 2), p2 in the
// plane of internal 1 and 2, the third completing the set with handedness g.
inline DMatrix zero_setting(const GeneratedXFile& s) {
  struct Placement {
    std::array<int, 3> sp, ve, p;
    int g;
  };
  // Each row gives the order p of reciprocal axes and the handedness g for one spindle and
  // vertical pair. The default pair, 0 0 1 and 1 0 0, gives p = 3, 1, 2: c* on the spindle, a*
  // next and b* third, with g = 1.
  const Placement table[] = {{{1, 0, 0}, {0, 1, 0}, {1, 2, 3}, 1},  {{1, 0, 0}, {0, 0, 1}, {1, 3, 2}, -1},
                             {{0, 1, 0}, {1, 0, 0}, {2, 1, 3}, -1}, {{0, 1, 0}, {0, 0, 1}, {2, 3, 1}, 1},
                             {{0, 0, 1}, {1, 0, 0}, {3, 1, 2}, 1},  {{0, 0, 1}, {0, 1, 0}, {3, 2, 1}, -1}};
  Placement pl{};
  for (const auto& t : table)
    if (t.sp == s.spindle && t.ve == s.vertical) pl = t;
  const DReciprocal r = reciprocal_of(s.cell);
  const int p1 = pl.p[0] - 1, p2 = pl.p[1] - 1, p3 = pl.p[2] - 1;
  // Busing-Levy frame of the axes taken in the order p1, p2, p3.
  const double cos12 = r.cosine[p3], cos13 = r.cosine[p2], cos23 = r.cosine[p1];
  const double sin12 = std::sqrt(1 - cos12 * cos12);
  const double c_y = (cos23 - cos13 * cos12) / sin12;
  // The third axis's height above the p1–p2 plane comes from requiring its direction cosines to
  // have squares that sum to 1.
  const double c_z = std::sqrt(1 - cos13 * cos13 - c_y * c_y);
  const std::array<std::array<double, 3>, 3> frame = {
      {{r.length[p1], 0, 0},
       {r.length[p2] * cos12, r.length[p2] * sin12, 0},
       {r.length[p3] * cos13, r.length[p3] * c_y, r.length[p3] * c_z}}};
  DMatrix b0{};
  const int col[3] = {p1, p2, p3};
  for (int k = 0; k < 3; ++k) {
    // Busing-Levy component x goes to internal row 2, along the spindle, and y to row 1. z goes to
    // row 3 with its sign set by g.
    b0[1][col[k]] = frame[k][0];          // along the spindle
    b0[0][col[k]] = frame[k][1];          // across it
    b0[2][col[k]] = -pl.g * frame[k][2];  // completing the frame
  }
  return b0;
}

inline DMatrix orientation_matrix(const GeneratedXFile& s) {
  if (s.use_override) return s.matrix_override;
  const auto& a = s.missetting;
  // A1 turns the zero-setting matrix first, about axis 3, then A2 about axis 1, and last A3 about
  // the spindle.
  return mul(spindle_rotation(a[2]), mul(axis1_rotation(a[1]), mul(axis3_rotation(a[0]), zero_setting(s))));
}

inline std::string fixed(double v, int decimals) {
  std::ostringstream o;
  o.setf(std::ios::fixed);
  o.precision(decimals);
  o << v;
  return o.str();
}

inline std::string xfile_text(const GeneratedXFile& s) {
  const DMatrix m = orientation_matrix(s);
  std::ostringstream o;
  o << s.title << '\n';
  for (int i = 0; i < 3; ++i)
    o << "  " << fixed(m[i][0], 9) << "  " << fixed(m[i][1], 9) << "  " << fixed(m[i][2], 9)
      << "  0.500000  0.500000 -0.500000\n";
  // The oscillation line holds start, end, a constant and the wavelength. The missetting angles
  // either follow on the same line or, in the short form, stand on a line of their own.
  o << "  " << fixed(s.osc_start, 5) << "  " << fixed(s.osc_end, 5) << "  1000.00000  "
    << fixed(s.wavelength, 5);
  const std::string angles =
      "  " + fixed(s.missetting[0], 4) + "  " + fixed(s.missetting[1], 4) + "  " + fixed(s.missetting[2], 4);
  if (s.short_oscillation_line)
    o << '\n' << angles << '\n';
  else
    o << angles << "  0.3000 0 1 0-1-1-1\n";
  // These detector and mask lines are the same in every generated file; no field of GeneratedXFile
  // changes them.
  o << "   1   2   3 0  100.0  110.0   5.00  20.0 0.900  100.0  200.0 0.800   500.0\n";
  o << "  -1  -2   3 1   50.0   55.0   4.00  10.0 0.900  150.0  250.0 0.800   400.0\n";
  o << " 999  10  10\n 1111111111\n 1000000001\n 1111111111\n";
  o << "oscillation start " << s.osc_start << " end " << s.osc_end << '\n';
  auto keep = [&](const char* key) { return s.omit.count(key) == 0; };
  if (keep("WAVELENGTH")) o << "wavelength " << fixed(s.wavelength, 5) << '\n';
  if (keep("RESOLUTION"))
    o << "resolution limits " << fixed(s.resolution[0], 1) << "  " << fixed(s.resolution[1], 2) << '\n';
  if (keep("SPINDLE"))
    o << "spindle axis " << s.spindle[0] << ' ' << s.spindle[1] << ' ' << s.spindle[2] << " vertical axis "
      << s.vertical[0] << ' ' << s.vertical[1] << ' ' << s.vertical[2] << '\n';
  // The file always states p1. The tests give the group to simulate_pass separately.
  o << "space group p1\n";
  if (keep("UNIT")) {
    o << "unit cell";
    for (double v : s.cell) o << "  " << fixed(v, 3);
    o << '\n';
  }
  // The crystal line lists the missetting in reverse: rotx takes A3 and rotz takes A1.
  if (keep("CRYSTAL"))
    o << "crystal rotx " << fixed(s.missetting[2], 3) << " roty " << fixed(s.missetting[1], 3) << " rotz "
      << fixed(s.missetting[0], 3) << '\n';
  if (keep("CASSETTE"))
    o << "cassette rotx " << fixed(s.cassette[0], 2) << " roty " << fixed(s.cassette[1], 2) << " rotz "
      << fixed(s.cassette[2], 2) << '\n';
  if (keep("DISTANCE")) o << "distance " << fixed(s.distance, 2) << '\n';
  if (keep("X")) o << "x beam " << fixed(s.beam[0], 3) << " y beam " << fixed(s.beam[1], 3) << '\n';
  if (keep("Y")) o << "y scale " << fixed(s.y_scale, 5) << '\n';
  if (keep("FILM")) o << "film rotation " << fixed(s.film_rotation, 3) << '\n';
  return o.str();
}

// A folder of its own for one test, removed afterwards; the process works inside it while
// the test runs, so files the program writes into the working folder stay apart.
class ScratchDir {
 public:
  // Two random_device draws name the folder. The working directory moves there only after the
  // folder exists, and the previous directory is remembered for the destructor.
  ScratchDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("meridant_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  // The destructor leaves the folder before removing it. The error_code overloads keep it from
  // throwing.
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The temporary stream is flushed and closed at the end of the statement, so the returned path
  // already holds the text.
  std::string write(const std::string& name, const std::string& text) const {
    const auto p = path_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace meridant_test
