// corvan: plans the collection of a diffraction data set from processed test exposures.
#include <iostream>

#include "corvan/run/run_driver.hpp"

int main(int argc, char** argv) { return corvan::run_corvan(argc, argv, std::cout, std::cerr); }
