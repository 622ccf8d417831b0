// Lattice centring: which reflections a centred lattice lets through, and its lattice points per cell.
#pragma once

namespace common {

// P primitive; A, B, C one face centred; I body centred; F all faces centred; R the
// rhombohedral lattice in its obverse setting on hexagonal axes (points at (2/3, 1/3, 1/3) and
// (1/3, 2/3, 2/3)). A rhombohedral cell on rhombohedral axes is primitive.
enum class Centring { P, A, B, C, I, F, R_obverse };

// Whether reflection (h, k, l) survives the centring's systematic absences:
//   A: k + l even   B: h + l even   C: h + k even   I: h + k + l even
//   F: h, k, l all even or all odd   R obverse: -h + k + l a multiple of 3.
// Screw axes and glide planes are not the lattice's business and are not applied.
constexpr bool reflection_allowed(Centring centring, int h, int k, int l) {
  auto even = [](int n) { return n % 2 == 0; };
  switch (centring) {
    case Centring::A:
      return even(k + l);
    case Centring::B:
      return even(h + l);
    case Centring::C:
      return even(h + k);
    case Centring::I:
      return even(h + k + l);
    case Centring::F:
      return even(h + k) && even(h + l) && even(k + l);
    case Centring::R_obverse:
      return (-h + k + l) % 3 == 0;
    case Centring::P:
      break;
  }
  return true;
}

// Lattice points per cell: the reciprocal lattice keeps one reflection in this many, so it is
// the factor by which the centring thins the reflections in a volume of reciprocal space.
constexpr int lattice_points_per_cell(Centring centring) {
  switch (centring) {
    case Centring::A:
    case Centring::B:
    case Centring::C:
    case Centring::I:
      return 2;
    case Centring::R_obverse:
      return 3;
    case Centring::F:
      return 4;
    case Centring::P:
      break;
  }
  return 1;
}

// meridant's lattice letter, the first letter of its space-group name (upper case): R names the
// obverse hexagonal setting; any letter it does not know is primitive.
constexpr Centring meridant_centring(char letter) {
  switch (letter) {
    case 'A':
      return Centring::A;
    case 'B':
      return Centring::B;
    case 'C':
      return Centring::C;
    case 'I':
      return Centring::I;
    case 'F':
      return Centring::F;
    case 'R':
      return Centring::R_obverse;
    default:
      return Centring::P;
  }
}

// corvan's lattice letter, in either case: H names the obverse hexagonal setting and R the
// primitive rhombohedral axes; any letter it does not know is primitive.
constexpr Centring corvan_centring(char letter) {
  const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
  switch (upper) {
    case 'A':
      return Centring::A;
    case 'B':
      return Centring::B;
    case 'C':
      return Centring::C;
    case 'I':
      return Centring::I;
    case 'F':
      return Centring::F;
    case 'H':
      return Centring::R_obverse;
    default:
      return Centring::P;
  }
}

}  // namespace common
