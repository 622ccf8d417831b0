// hdrtime: prints the exposure time in seconds stored in an image header.
#include <iostream>

#include "hdrtools/header_tools.hpp"

int main(int argc, char** argv) {
  return hdrtools::run_header_tool(hdrtools::HeaderValue::exposure_time, argc, argv, std::cout, std::cerr);
}
