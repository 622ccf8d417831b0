// A small DENZO x-file written in the tests, laid out column by column as DENZO writes it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/fixed_format.hpp"

namespace run_test {

using common::F;
using common::I;
using common::X;

inline std::string reflection_line(int h, int k, int l, int flag, double intensity, double sigma,
                                   double u = 176.7, double v = 553.3, double second = 0.0,
                                   double scale = 0.831) {
  return common::line(I{h, 4}, I{k, 4}, I{l, 4}, I{flag, 2}, F{intensity, 8, 1}, F{second, 8, 1},
                      F{15.04, 7, 2}, F{sigma, 6, 1}, F{0.894, 6, 3}, F{u, 7, 1}, F{v, 7, 1}, F{scale, 6, 3},
                      F{636.0, 8, 1});
}

inline std::string oscillation_line(double start, double end) {
  return common::line("oscillation start", X{1}, F{start, 7, 2}, " end", X{1}, F{end, 7, 2});
}
inline std::string mosaicity_line(double m) { return common::line("mosaicity", X{1}, F{m, 7, 3}); }
inline std::string cell_line(double a, double b, double c, double alpha, double beta, double gamma) {
  return common::line("unit cell", F{a, 9, 3}, F{b, 9, 3}, F{c, 9, 3}, F{alpha, 9, 3}, F{beta, 9, 3},
                      F{gamma, 9, 3});
}

// A small x-file written the way DENZO lays it out.
struct SyntheticXFile {
  // Nine entries of a 3x3 matrix in row-major order; text() writes entries row*3 to row*3+2 on
  // each of its three matrix lines.
  std::array<double, 9> rows = {0.02, 0, 0, 0, 0.02, 0, 0, 0, 0.0125};  // matrix row by row
  double distance = 717.84064;
  double wavelength = 1.0;
  std::vector<std::string> reflections;
  // Written straight after the reflection lines and before the mask, so it is the line that closes
  // the reflection list in the text.
  std::string terminator = common::line(I{999, 4}, I{10, 4}, I{10, 4});
  // Ten lines, each a leading space followed by ten digits; text() writes them unchanged after the
  // terminator.
  std::vector<std::string> mask = {" 1111111111", " 1100000011", " 1000000001", " 1000220001", " 1002222001",
                                   " 1000220001", " 1000000001", " 1000000001", " 1100000011", " 1111111111"};
  std::vector<std::string> trailer = {"error density 0.040 positional 0.013",
                                      "monochromator   0.900",
                                      oscillation_line(0.0, 2.0),
                                      mosaicity_line(0.311),
                                      "space group p41",
                                      cell_line(50.0, 50.0, 80.0, 90.0, 90.0, 90.0),
                                      "x beam   40.021 y beam   42.640"};

  // Lines are built in a fixed order: title, three matrix lines each ending in the same constant
  // column, one line of rotation, distance and wavelength, the reflections, the terminator, the
  // mask and the trailer; each line ends in a newline. Reflections are empty unless a test fills
  // them.
  std::string text() const {
    std::string t = "SNC oscillations\n";
    for (int row = 0; row < 3; ++row)
      t += common::line(X{4}, F{rows[row * 3], 11, 8}, X{4}, F{rows[row * 3 + 1], 11, 8}, X{4},
                        F{rows[row * 3 + 2], 11, 8}, F{0.891480, 10, 6}) +
           "\n";
    // The 0.0 and 2.0 written here are the same rotation range as oscillation_line(0.0, 2.0) in
    // the trailer; changing only one makes the two disagree.
    t += common::line(F{0.0, 12, 5}, F{2.0, 12, 5}, F{distance, 12, 5}, F{wavelength, 12, 5},
                      F{1.6537, 10, 4}, F{-4.2792, 10, 4}, " 0 1 0-1-1-1") +
         "\n";
    for (const auto& l : reflections) t += l + "\n";
    t += terminator + "\n";
    for (const auto& l : mask) t += l + "\n";
    for (const auto& l : trailer) t += l + "\n";
    return t;
  }
};

}  // namespace run_test
