// hdrreads: prints the number of detector reads stored in an image header.
#include <iostream>

#include "hdrtools/header_tools.hpp"

int main(int argc, char** argv) {
  return hdrtools::run_header_tool(hdrtools::HeaderValue::read_count, argc, argv, std::cout, std::cerr);
}
