// voq73 grant --db PATH --user U [--app A] [--process P] [--revoke]: lets a
// user run a process of an application (a row of the permissions table PRM),
// or, with --revoke, takes that right away.
//
// The application defaults to "CXP" and the process to "VOQ73", the ones the
// cheque run checks. Exit status 0 done (also when nothing had to change),
// 2 wrong options, 1 the database failed.
#include <fmt/format.h>

#include <memory>
#include <string>

#include "app/command.h"
#include "app/database.h"
#include "kdata/kdata.h"
#include "kserv/verifi.h"
#include "text/text.h"

namespace {

struct Options {
  std::string db;
  std::string user;
  std::string app{kserv::kDefaultApplication};
  std::string process{kserv::kDefaultProcess};
  bool revoke = false;
};

int run(const Options& o) {
  using PRM = kdata::PRMRecord;
  // A name Windows-1252 cannot hold exactly would be stored as another one
  // ("??"), and grant that other name too: it is refused.
  const auto user_cp = text::exact_cp1252(text::clip(o.user));
  const auto app_cp = text::exact_cp1252(text::clip(o.app));
  const auto process_cp = text::exact_cp1252(text::clip(o.process));
  if (!user_cp || !app_cp || !process_cp) {
    fmt::print(stderr,
               "voq73 grant: el usuario, la aplicación o el proceso tiene caracteres que la base "
               "de datos no guarda tal cual\n");
    return 2;
  }
  const std::string& user = *user_cp;
  const std::string& app = *app_cp;
  const std::string& process = *process_cp;
  if (user.empty() || app.empty() || process.empty()) {
    fmt::print(stderr, "voq73 grant: usuario, aplicación y proceso no pueden quedar vacíos\n");
    return 2;
  }
  if (user.size() > decltype(PRM::USUARIO)::capacity ||
      app.size() > decltype(PRM::APLICACION)::capacity ||
      process.size() > decltype(PRM::PROCESO)::capacity) {
    fmt::print(stderr,
               "voq73 grant: usuario, aplicación o proceso demasiado largo "
               "(30, 30 y 25 caracteres)\n");
    return 2;
  }
  if (auto error = app::open_database(o.db)) {
    fmt::print(stderr, "voq73 grant: {}\n", *error);
    return 1;
  }
  kdata::File<PRM>& prm = kdata::session().PRM;
  prm.clear();
  prm.USUARIO = user;
  prm.APLICACION = app;
  prm.PROCESO = process;
  const bool granted = prm.try_fetch(prm.PRMLLAVE) == kdata::kOk;
  int rc = kdata::kOk;
  if (o.revoke && granted) rc = prm.remove(prm.PRMLLAVE);
  if (!o.revoke && !granted) rc = prm.add();
  std::string error = prm.error_text();
  kdata::close_session();
  if (rc != kdata::kOk) {
    fmt::print(stderr, "voq73 grant: {}\n", error);
    return 1;
  }
  const char* what = o.revoke ? (granted ? "ya no puede ejecutar" : "no tenía permiso para")
                              : (granted ? "ya podía ejecutar" : "puede ejecutar");
  fmt::print("{} {} {} de {}\n", o.user, what, o.process, o.app);
  return 0;
}

app::Runner setup(CLI::App& sub) {
  auto o = std::make_shared<Options>();
  sub.add_option("--db", o->db, "Archivo de la base de datos (sqlite:RUTA)")->required();
  sub.add_option("--user", o->user, "Usuario")->required();
  sub.add_option("--app", o->app, "Aplicación")->capture_default_str();
  sub.add_option("--process", o->process, "Proceso")->capture_default_str();
  sub.add_flag("--revoke", o->revoke, "Quitar el permiso en lugar de darlo");
  return [o] { return run(*o); };
}

const app::Command kGrant{"grant", "Da (o quita) a un usuario el permiso de ejecutar un proceso",
                          setup};

}  // namespace
