// voq73: the host program of the cheque and voucher procedure.
#include <cstdio>
#include <exception>
#include <map>

#include "app/command.h"
#include "app/manpage.h"
#include "app/spanish_cli.h"

namespace app {

// The list is made on the first call, so a Command constructed during static initialisation in
// another source file finds it ready, whatever order the files are initialised in.
std::vector<Registered>& registry() {
  static std::vector<Registered> commands;
  return commands;
}

Command::Command(std::string name, std::string help, Setup setup) {
  registry().push_back({std::move(name), std::move(help), std::move(setup)});
}

}  // namespace app

int main(int argc, char** argv) {
  CLI::App cli{"voq73: impresión de cheques y comprobantes de egreso"};
  cli.require_subcommand(1);
  app::speak_spanish(cli);
  cli.set_version_flag("--version", "voq73 " VOQ73_VERSION, "Muestra la versión y termina");
  std::map<CLI::App*, app::Runner> runners;
  for (auto& command : app::registry()) {
    CLI::App* sub = cli.add_subcommand(command.name, command.help);
    app::add_spanish_help(*sub);
    runners[sub] = command.setup(*sub);
  }
  // The build writes the manual page and the completion from the options
  // just declared (manpage.h); they are no options a user sees.
  if (auto status = app::generated_output(cli, app::voq73_manual(VOQ73_VERSION), argc, argv))
    return *status;
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int status = cli.exit(e);
    return status == 0 ? 0 : 2;
  }
  for (auto& [sub, runner] : runners) {
    if (sub->parsed()) {
      try {
        return runner();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "voq73: %s\n", e.what());
        return 1;
      }
    }
  }
  return 2;
}
