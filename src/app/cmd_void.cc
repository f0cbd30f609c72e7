// voq73 void --bank B --account A --cheque N --reason TEXT [--spoiled]: voids
// a cheque of the register (or marks a spoiled form), as the user of --user
// or of the configuration, who needs the right to the process ANULAR.
//
// Exit status 0 done, 2 wrong options, 1 the database could not be opened, 3
// refused (unknown cheque, already voided, no right): nothing was written.
#include <fmt/format.h>

#include <memory>

#include "app/cheque_void.h"
#include "app/command.h"
#include "app/command_config.h"
#include "app/database.h"
#include "app/host.h"
#include "kdata/kdata.h"

namespace {

struct VoidCli {
  std::string config;
  app::RunOptions who;  // database, user and application, as voq73 run takes them
  app::VoidOptions o;
};

int run_void(VoidCli& cli) {
  std::string error;
  auto config = app::load_config(cli.config, error);
  if (!config) {
    fmt::print(stderr, "voq73 void: {}\n", error);
    return 2;
  }
  app::apply_config(*config, cli.who, false, false, false);
  for (const auto& [value, missing] :
       {std::pair{&cli.who.db, app::missing_db()}, {&cli.who.user, app::missing_user()}}) {
    if (value->empty()) {
      fmt::print(stderr, "voq73 void: {}\nUse --help para ver las opciones.\n", missing);
      return 2;
    }
  }
  if (auto failed = app::open_database(cli.who.db)) {
    fmt::print(stderr, "voq73 void: {}\n", *failed);
    return 1;
  }
  cli.o.user = cli.who.user;
  cli.o.application = cli.who.application;
  kutil::RegisterOutcome outcome = app::void_cheque(cli.o);
  kdata::close_session();
  if (!outcome.done) {
    fmt::print(stderr, "voq73 void: {}\n", outcome.message);
    return 3;
  }
  fmt::print("{}\n", outcome.message);
  return 0;
}

app::Command void_command{
    "void", "Anula un cheque del registro (o lo marca dañado) y reversa su comprobante",
    [](CLI::App& sub) -> app::Runner {
      auto cli = std::make_shared<VoidCli>();
      app::add_config_option(sub, cli->config);
      sub.add_option("--db", cli->who.db, "Base de datos (sqlite:RUTA o RUTA)");
      sub.add_option("--user", cli->who.user, "Usuario que anula");
      sub.add_option("--app", cli->who.application, "Aplicación; por omisión CXP");
      sub.add_option("--bank", cli->o.bank, "Banco de la cuenta del cheque")->required();
      sub.add_option("--account", cli->o.account, "Cuenta bancaria del cheque")->required();
      sub.add_option("--cheque", cli->o.cheque, "Número del cheque")->required();
      sub.add_option("--reason", cli->o.reason, "Motivo de la anulación")->required();
      sub.add_flag("--spoiled", cli->o.spoiled,
                   "El formato salió dañado (DAÑADO); si tiene comprobante, se anula también");
      return [cli] { return run_void(*cli); };
    }};

}  // namespace
