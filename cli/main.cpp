// hojinavi-cli: batch commands over the HOJINAVI core.
#include <algorithm>
#include <cstring>
#include <iostream>

#include "cli/command.h"

namespace hojinavi::cli {

// The registrations are static objects in other source files, whose initialization order is not
// fixed between files. A function-local static is built on the first call, so the list exists
// whichever registration runs first.
std::vector<Command>& commands() {
  static std::vector<Command> registry;
  return registry;
}

namespace {

void print_usage(std::ostream& out) {
  out << "usage: hojinavi-cli <command> [options]\n\ncommands:\n";
  // Sorts a copy, so printing the usage leaves the registry in its own order.
  auto sorted = commands();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
  if (sorted.empty()) out << "  (none yet)\n";
  for (const auto& command : sorted) out << "  " << command.usage << "\n";
}

}  // namespace
}  // namespace hojinavi::cli

int main(int argc, char** argv) {
  using namespace hojinavi::cli;
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    // A missing command is an error, on standard error with exit code 2; a request for help goes
    // to standard output with 0.
    print_usage(argc < 2 ? std::cerr : std::cout);
    return argc < 2 ? 2 : 0;
  }
  for (const auto& command : commands()) {
    // Shifting by one makes the subcommand's name its argv[0]: "hojinavi-cli fetch --log x"
    // arrives with argc 3 and options from index 1.
    if (command.name == argv[1]) return command.run(argc - 1, argv + 1);
  }
  std::cerr << "hojinavi-cli: unknown command \"" << argv[1] << "\"\n\n";
  print_usage(std::cerr);
  return 2;
}
