// hojinavi-cli: batch commands over the HOJINAVI core.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "core/common/console.h"
#include "core/common/platform.h"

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
  auto sorted = commands();
  std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  if (sorted.empty()) out << "  (none yet)\n";
  for (const auto& command : sorted) out << "  " << command.usage << "\n";
}

}  // namespace
}  // namespace hojinavi::cli

int main(int argc, char** raw_argv) {
  using namespace hojinavi::cli;
  // Standard input is read through its own buffer (the zipcode command reads
  // many lines); texts go out as UTF-8 that a console shows.
  std::ios::sync_with_stdio(false);
  hojinavi::route_standard_streams_as_utf8();
  // The arguments as UTF-8, whatever the system's code page.
  std::vector<std::string> arguments = hojinavi::platform::utf8_arguments(argc, raw_argv);
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (auto& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  char** argv = pointers.data();
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    print_usage(argc < 2 ? std::cerr : std::cout);
    return argc < 2 ? 2 : 0;
  }
  for (const auto& command : commands()) {
    if (command.name == argv[1]) return command.run(argc - 1, argv + 1);
  }
  std::cerr << "hojinavi-cli: unknown command \"" << argv[1] << "\"\n\n";
  print_usage(std::cerr);
  return 2;
}
