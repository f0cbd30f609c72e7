// Subcommands of the voq73 command.
//
// Each subcommand lives in its own file and registers itself at start-up with
// a static Command object, so adding one touches no other file:
//
//   static app::Command init_db{"init-db", "Crea la base de datos", setup_fn};
//
// setup_fn receives the CLI11 subcommand to declare its options on and returns
// the function to run when the subcommand is chosen; that function returns the
// process exit status (0 success, 2 wrong options, 1 the host itself failed,
// others as the subcommand documents).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace app {

using Runner = std::function<int()>;
using Setup = std::function<Runner(CLI::App& sub)>;

struct Command {
  Command(std::string name, std::string help, Setup setup);
};

struct Registered {
  std::string name;
  std::string help;
  Setup setup;
};

// The subcommands registered so far, in registration order.
std::vector<Registered>& registry();

}  // namespace app
