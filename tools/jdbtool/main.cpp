/*
 * Hands the arguments after the program name, and the standard streams, to jdbtool::Run.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/jdbtool/jdbtool.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return jdbtool::Run(args, std::cin, std::cout, std::cerr);
}
