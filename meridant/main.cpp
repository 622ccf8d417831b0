// meridant: finds the spindle start and rotation range that give a complete data set.
#include <iostream>

#include "meridant/run/run_driver.hpp"

int main() { return meridant::run_meridant(std::cin, std::cout); }
