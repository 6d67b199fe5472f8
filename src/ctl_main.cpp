// divorarored-ctl: the operator's command-line client of the daemon's API.
#include <cstdlib>
#include <iostream>

#include "ctl/run.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  return ctl::Run(args, env, std::cin, std::cout, std::cerr);
}
