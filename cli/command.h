#pragma once
// Subcommands of hojinavi-cli register themselves: one file cmd_<name>.cpp each,
// holding a static CommandRegistration.
#include <functional>
#include <string>
#include <vector>

namespace hojinavi::cli {

// Runs the subcommand with its own arguments (argv[0] is the subcommand's name).
// Returns the process exit code.
using CommandFunction = std::function<int(int argc, char** argv)>;

struct Command {
  std::string name;
  std::string usage;  // one or more lines, without the program name
  CommandFunction run;
};

std::vector<Command>& commands();

struct CommandRegistration {
  CommandRegistration(std::string name, std::string usage, CommandFunction run) {
    commands().push_back({std::move(name), std::move(usage), std::move(run)});
  }
};

}  // namespace hojinavi::cli
