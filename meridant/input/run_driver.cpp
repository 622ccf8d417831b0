// The meridant run: keyword input, one pass per crystal orientation, run banners.
#include "meridant/input/run_driver.hpp"

namespace meridant {

int run_meridant(std::istream& /*in*/, std::ostream& out) {
  out << " MERIDANT\n";
  return 0;
}

}  // namespace meridant
