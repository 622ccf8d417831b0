// The corvan run: banner, then the stages in their fixed order.
#include "corvan/frame/run_frame.hpp"

namespace corvan {

void print_banner(std::ostream& out) {
  out << " Program Corvan\n";
  out << " Version 3.0.0 //  5.01.2006\n";
}

int run_corvan(int /*argc*/, const char* const* /*argv*/, std::ostream& out, std::ostream& /*err*/) {
  print_banner(out);
  return 0;
}

}  // namespace corvan
