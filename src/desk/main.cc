// voq73-desk: the payment desk, the window a clerk opens in the morning.
//
// Takes the options and the configuration file of `voq73 run` for the
// database, the user, the application (CXP unless told) and the company, and
// the output settings the device dialog proposes. `voq73 desk` starts it.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app/config.h"
#include "app/host.h"
#include "desk/desk_window.h"
#include "kserv/verifi.h"
#include "text/text.h"

int main(int argc, char** argv) {
  app::RunOptions o;
  std::string config_path;
  CLI::App cli{"voq73 desk: el escritorio de pagos"};
  cli.add_option("--config", config_path, "Archivo de configuración TOML del anfitrión");
  cli.add_option("--db", o.db, "Base de datos (sqlite:RUTA o RUTA)");
  cli.add_option("--user", o.user, "Usuario (CFG:USUARIO)");
  cli.add_option("--app", o.application, "Aplicación (CFG:APLICACION); por omisión CXP");
  cli.add_option("--company", o.company, "Compañía del usuario (GLO:CIAUSR)");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e) == 0 ? 0 : 2;
  }
  std::string error;
  auto config = app::load_config(config_path, error);
  if (!config) {
    fmt::print(stderr, "voq73 desk: {}\n", error);
    return 2;
  }
  app::apply_config(*config, o, false, false, false);
  if (o.db.empty()) {
    fmt::print(stderr, "voq73 desk: falta --db (o [database] location en la configuración)\n");
    return 2;
  }
  if (o.application.empty()) o.application = kserv::kDefaultApplication;
  for (const std::string* name : {&o.user, &o.application, &o.company}) {
    if (!text::exact_cp1252(*name)) {
      fmt::print(stderr, "voq73 desk: \"{}\" tiene caracteres que no se pueden guardar\n", *name);
      return 2;
    }
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(platform && *platform) && !(display && *display) && !(wayland && *wayland)) {
    fmt::print(stderr,
               "voq73 desk: no hay pantalla (DISPLAY está vacío); para imprimir sin ventanas use "
               "voq73 run\n");
    return 1;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName("voq73-desk");
  desk::DeskWindow desk(o);
  int status = 0;
  QObject::connect(&desk, &desk::DeskWindow::closed_without_access, [&status] {
    status = 3;
    QApplication::quit();
  });
  desk.open();
  int ran = application.exec();
  return status != 0 ? status : ran;
}
