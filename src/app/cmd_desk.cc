// voq73 desk: starts the payment desk, the program voq73-desk installed
// beside this one, with the same arguments. The command itself never loads
// the window libraries: the desk is a program of its own.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "app/command.h"

namespace {

int start_desk(const std::vector<std::string>& args) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    fmt::print(stderr, "voq73 desk: no se sabe dónde está este programa: {}\n", ec.message());
    return 1;
  }
  const std::string desk = (self.parent_path() / "voq73-desk").string();
  std::vector<std::string> owned{desk};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(desk.c_str(), argv.data());
  fmt::print(stderr, "voq73 desk: no se pudo iniciar {}: {}\n", desk, std::strerror(errno));
  return 1;
}

app::Command desk{"desk",
                  "Abre el escritorio de pagos (ventanas): las órdenes pendientes, la impresión "
                  "de cheques y el registro de errores",
                  [](CLI::App& sub) -> app::Runner {
                    // Every argument goes to the desk as given; it reads the
                    // options of `voq73 run` (--config, --db, --user, --app, --company).
                    sub.prefix_command();
                    return [&sub] { return start_desk(sub.remaining()); };
                  }};

}  // namespace
