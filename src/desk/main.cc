// voq73-desk: the payment desk, the window a clerk opens in the morning.
//
// Takes the options and the configuration file of `voq73 run` for the
// database, the user, the application (CXP unless told) and the company, and
// the output settings the device dialog proposes. `voq73 desk` starts it.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "app/config.h"
#include "app/exit_codes.h"
#include "app/host.h"
#include "app/manpage.h"
#include "app/spanish_cli.h"
#include "desk/desk_window.h"
#include "kserv/verifi.h"
#include "text/text.h"

namespace {

// What the desk's manual says beyond its options.
app::ManPage desk_manual() {
  app::ManPage page;
  page.program = "voq73-desk";
  page.version = VOQ73_VERSION;
  page.summary = "el escritorio de pagos";
  page.description = {
      "La ventana que el cajero abre en la mañana: las órdenes pendientes de la cuenta que paga, "
      "la impresión de cheques con su vista previa, el registro de cheques (imprimir pendientes, "
      "confirmar, anular) y el registro de errores.",
      "Toma las opciones y el archivo de configuración de voq73 run. Abre solo para un usuario "
      "que puede correr VOQ73 (voq73 grant). Necesita una pantalla; sin ella, use voq73 run. "
      "voq73 desk la inicia.",
  };
  for (const app::ExitCode& c : app::exit_codes("desk"))
    page.exit_statuses.push_back({c.code, c.meaning});
  page.see_also = {"voq73(1)"};
  return page;
}

bool has_display() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Started from the desktop menu (its entry passes --menu), where no one reads
// standard error.
bool from_menu = false;

// Refuses to open: the reason on standard error and, for a desk started from
// the menu, in a message box too.
int refuse(int argc, char** argv, const std::string& reason, int status) {
  fmt::print(stderr, "voq73-desk: {}\n", reason);
  if (from_menu && has_display()) {
    QApplication application(argc, argv);
    QMessageBox::critical(nullptr, "Escritorio de pagos",
                          QString::fromStdString("El escritorio de pagos no se abre: " + reason));
  }
  return status;
}

// The Spanish failure message of the command line, under the desk's name.
std::string desk_failure(const CLI::App* app, const CLI::Error& e) {
  std::string said = app::spanish_failure(app, e);
  const std::string_view ours = "voq73:";
  if (std::string_view(said).starts_with(ours)) said.replace(0, ours.size(), "voq73-desk:");
  return said;
}

}  // namespace

int main(int argc, char** argv) {
  app::RunOptions o;
  std::string config_path;
  CLI::App cli{"voq73-desk: el escritorio de pagos", "voq73-desk"};
  app::speak_spanish(cli);
  cli.failure_message(desk_failure);
  cli.add_option("--config", config_path, "Archivo de configuración TOML del anfitrión");
  cli.add_option("--db", o.db, "Base de datos (sqlite:RUTA o RUTA)");
  cli.add_option("--user", o.user, "Usuario (CFG:USUARIO)");
  cli.add_option("--app", o.application, "Aplicación (CFG:APLICACION); por omisión CXP");
  cli.add_option("--company", o.company, "Compañía del usuario (GLO:CIAUSR)");
  cli.add_flag("--menu", from_menu, "Iniciado desde el menú: los errores también en una ventana")
      ->group("");
  if (auto status = app::generated_output(cli, desk_manual(), argc, argv)) return *status;
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e) == 0 ? 0 : 2;
  }
  std::string error;
  auto config = app::load_config(config_path, error);
  if (!config) return refuse(argc, argv, error, 2);
  app::apply_config(*config, o, false, false, false);
  if (o.db.empty())
    return refuse(argc, argv, "falta --db (o [database] location en la configuración)", 2);
  if (o.user.empty()) return refuse(argc, argv, app::missing_user(), 2);
  if (o.application.empty()) o.application = kserv::kDefaultApplication;
  for (const std::string* name : {&o.user, &o.application, &o.company}) {
    if (!text::exact_cp1252(*name))
      return refuse(argc, argv,
                    fmt::format("\"{}\" tiene caracteres que no se pueden guardar", *name), 2);
  }
  if (!has_display()) {
    fmt::print(stderr,
               "voq73-desk: no hay pantalla (DISPLAY está vacío); para imprimir sin ventanas use "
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
