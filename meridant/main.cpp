// meridant: finds the spindle start and rotation range that give a complete data set.
#include <iostream>

#include "common/program_info.hpp"
#include "meridant/run/run_driver.hpp"

int main(int argc, char** argv) {
  switch (common::info_request(argc, argv)) {
    case common::InfoRequest::help:
      for (const std::string& line : meridant::help_lines()) std::cout << line << '\n';
      return 0;
    case common::InfoRequest::version:
      std::cout << "meridant " << common::kPlannerVersion << '\n';
      return 0;
    case common::InfoRequest::none:
      break;
  }
  return meridant::run_meridant(std::cin, std::cout);
}
