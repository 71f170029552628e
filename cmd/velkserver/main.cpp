#include <iostream>
#include <string>
#include <vector>

#include "cmd/velkserver/command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velk::velkserver::Run(argc > 0 ? argv[0] : "velkserver", args, std::cout, std::cerr);
}
