// voq73 grant --db PATH --user U [--app A] [--process P] [--revoke]: lets a
// user run a process of an application (a row of the permissions table PRM),
// or, with --revoke, takes that right away. --list shows who may run what
// (only that user's rights with --user).
//
// The application defaults to "CXP" and the process to "VOQ73", the ones the
// cheque run checks. Exit status 0 done (also when nothing had to change),
// 2 wrong options, 1 the database failed.
#include <fmt/format.h>

#include <memory>
#include <string>

#include "app/command.h"
#include "app/command_config.h"
#include "app/database.h"
#include "kdata/kdata.h"
#include "kserv/verifi.h"
#include "kutil/kutil.h"
#include "text/text.h"

namespace {

struct Options {
  std::string config;
  std::string db;
  std::string user;
  std::string app{kserv::kDefaultApplication};
  std::string process{kserv::kDefaultProcess};
  bool revoke = false;
  bool list = false;
};

// What each process lets a user do, for the list.
std::string_view what_it_allows(std::string_view process) {
  if (process == kserv::kDefaultProcess) return "imprimir cheques y consultar el registro";
  if (process == kserv::kPostingProcess) return "contabilizar los egresos";
  if (process == "ANULAR") return "anular cheques y marcar formatos dañados";
  return "";
}

int list(const Options& o) {
  if (auto error = app::open_database(o.db)) {
    fmt::print(stderr, "voq73 grant: {}\n", *error);
    return 1;
  }
  kdata::File<kdata::PRMRecord> prm{kdata::session()};
  std::string sql = "SELECT * FROM PRM";
  if (!o.user.empty()) {
    const auto user = text::exact_cp1252(text::clip(o.user));
    if (!user) {
      kdata::close_session();
      fmt::print(stderr, "voq73 grant: el usuario tiene caracteres que no se pueden guardar\n");
      return 2;
    }
    sql += " WHERE PRM.USUARIO = " + kutil::FNSQLFMT(*user);
  }
  sql += " ORDER BY PRM.USUARIO, PRM.APLICACION, PRM.PROCESO";
  int rc = prm.set_sql(sql);
  int rows = 0;
  if (rc == kdata::kOk) {
    fmt::print("{:<30} {:<12} {:<12} {}\n", "Usuario", "Aplicación", "Proceso", "Permite");
    while ((rc = prm.next()) == kdata::kOk) {
      ++rows;
      const std::string process(prm.PROCESO.clip());
      fmt::print("{:<30} {:<12} {:<12} {}\n", text::to_utf8(prm.USUARIO.clip()),
                 text::to_utf8(prm.APLICACION.clip()), text::to_utf8(process),
                 what_it_allows(process));
    }
  }
  const std::string error = prm.error_text();
  kdata::close_session();
  if (rc != kdata::kNotFound) {
    fmt::print(stderr, "voq73 grant: no se pudieron leer los permisos: {}\n", text::to_utf8(error));
    return 1;
  }
  if (rows == 0) fmt::print("Nadie tiene permisos{}.\n", o.user.empty() ? "" : " con ese usuario");
  return 0;
}

int run(Options o) {
  // Only the database comes from the configuration: the user here is the
  // one given the right, never the configuration's own.
  if (!app::database_from_config("grant", o.config, o.db)) return 2;
  if (o.db.empty()) {
    fmt::print(stderr, "voq73 grant: {}\n", app::missing_db());
    return 2;
  }
  if (o.list) return list(o);
  if (o.user.empty()) {
    fmt::print(stderr,
               "voq73 grant: falta --user, el usuario al que se da el permiso (o --list, para "
               "ver los permisos)\nUse --help para ver las opciones.\n");
    return 2;
  }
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
  app::add_config_option(sub, o->config);
  sub.add_option("--db", o->db, "Archivo de la base de datos (sqlite:RUTA)");
  sub.add_option("--user", o->user, "Usuario");
  sub.add_option("--app", o->app, "Aplicación")->capture_default_str();
  sub.add_option("--process", o->process, "Proceso")->capture_default_str();
  auto* revoke = sub.add_flag("--revoke", o->revoke, "Quitar el permiso en lugar de darlo");
  sub.add_flag("--list", o->list,
               "Listar quién puede ejecutar qué (solo ese usuario con --user): VOQ73 imprime "
               "cheques, CONT_CIG contabiliza, ANULAR anula")
      ->excludes(revoke);
  return [o] { return run(*o); };
}

const app::Command kGrant{"grant", "Da (o quita) a un usuario el permiso de ejecutar un proceso",
                          setup};

}  // namespace
