/*
 * Passes the arguments after the program name to runDefaultsCommand and exits with its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/defaults/defaults_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return ravo::tools::runDefaultsCommand(arguments, std::cout, std::cerr);
}
