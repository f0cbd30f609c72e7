// voq73 settings --db PATH [--company C] [--user U] [NAME [VALUE]]: lists,
// reads and sets the named settings (table VSV).
//
// Without NAME it lists every setting (of company C and user U when given);
// with NAME it shows that setting's rows; with NAME and VALUE it sets it:
//
//   --company C, no --user  the company-wide row of C; the per-user rows of
//                           that name in C are removed, so every process of
//                           the company reads VALUE, per user or not.
//   no --company, no --user the installation-wide row; every other row of
//                           the name is removed, so every company reads VALUE.
//   --company C --user U    only U's own row in C: read by the processes that
//                           read the setting per user.
//
// The description and type of a setting are kept; a setting of type
// "Numerica" takes whole numbers only. Exit status 0 done, 2 wrong options or
// a value the setting does not take, 3 NAME not found (when reading), 1 the
// database failed.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "app/command.h"
#include "app/database.h"
#include "kdata/kdata.h"
#include "kutil/kutil.h"
#include "text/text.h"

namespace {

constexpr int kNotFound = 3;

struct Options {
  std::string db;
  std::optional<std::string> company;
  std::optional<std::string> user;
  std::optional<std::string> name;
  std::optional<std::string> value;
};

// Command-line texts are UTF-8; the records hold Windows-1252.
std::string cp1252(const std::string& utf8) { return text::from_utf8(utf8); }
std::string shown(std::string_view cp1252) { return text::to_utf8(cp1252); }

void print_row(const kdata::VSVRecord& r) {
  fmt::print("{} | compañía \"{}\" | usuario \"{}\" | {} | {} | {}\n", shown(r.NOMBRE.view()),
             shown(r.COMPANIA.view()), shown(r.USUARIO.view()), shown(r.VALOR.view()),
             shown(r.TIPO.view()), shown(r.DESCRIPCION.view()));
}

int run(const Options& o) {
  if (o.value && o.user && !o.company) {
    fmt::print(stderr, "voq73 settings: --user necesita --company\n");
    return 2;
  }
  if (auto error = app::open_database(o.db)) {
    fmt::print(stderr, "voq73 settings: {}\n", *error);
    return 1;
  }
  std::optional<std::string> company, user;
  if (o.company) company = cp1252(*o.company);
  if (o.user) user = cp1252(*o.user);
  const std::string name = o.name ? cp1252(*o.name) : std::string();

  int status = 0;
  if (o.value) {
    auto outcome = kutil::set_setting(name, company.value_or(""), user, cp1252(*o.value));
    if (outcome.result == kutil::SetSettingOutcome::kSet) {
      print_row(outcome.row);
    } else {
      fmt::print(stderr, "voq73 settings: {}\n", shown(outcome.message));
      status = outcome.result == kutil::SetSettingOutcome::kRefused ? 2 : 1;
    }
  } else {
    std::string error;
    if (auto found = kutil::list_settings(name, company, user, error)) {
      for (const auto& r : *found) print_row(r);
      if (found->empty() && o.name) {
        fmt::print(stderr, "voq73 settings: la variable {} no está registrada\n", *o.name);
        status = kNotFound;
      }
    } else {
      fmt::print(stderr, "voq73 settings: {}\n", shown(error));
      status = 1;
    }
  }
  kdata::close_session();
  return status;
}

app::Runner setup(CLI::App& sub) {
  auto o = std::make_shared<Options>();
  sub.add_option("--db", o->db, "Archivo de la base de datos (sqlite:RUTA)")->required();
  sub.add_option("--company", o->company, "Compañía (GLO:CIAUSR); sin ella, toda la instalación");
  sub.add_option("--user", o->user, "Usuario, para un valor propio de ese usuario");
  sub.add_option("name", o->name, "Nombre de la variable, p. ej. CIG:NRO_EGRESO");
  sub.add_option("value", o->value, "Valor nuevo");
  return [o] { return run(*o); };
}

const app::Command kSettings{"settings", "Lista, consulta y cambia las variables del sistema",
                             setup};

}  // namespace
