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
#include <vector>

#include "app/command.h"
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

// The rows of VSV that match the non-empty filters, in name order.
std::optional<std::vector<kdata::VSVRecord>> rows(kdata::Session& s, const std::string& name,
                                                  const std::optional<std::string>& company,
                                                  const std::optional<std::string>& user) {
  std::string sql = "SELECT * FROM VSV WHERE 1 = 1";
  if (!name.empty()) sql += " AND VSV.NOMBRE = " + kutil::FNSQLFMT(name);
  if (company) sql += " AND VSV.COMPANIA = " + kutil::FNSQLFMT(*company);
  if (user) sql += " AND VSV.USUARIO = " + kutil::FNSQLFMT(*user);
  sql += " ORDER BY VSV.NOMBRE, VSV.COMPANIA, VSV.USUARIO";
  kdata::File<kdata::VSVRecord> vsv{s};
  if (vsv.set_sql(sql) != kdata::kOk) {
    fmt::print(stderr, "voq73 settings: {}\n", vsv.error_text());
    return std::nullopt;
  }
  std::vector<kdata::VSVRecord> found;
  while (vsv.next() == kdata::kOk) found.push_back(vsv.record());
  return found;
}

int set_value(kdata::Session& s, const std::string& name, const std::string& company,
              const std::optional<std::string>& user, const std::string& value) {
  auto existing = rows(s, name, std::nullopt, std::nullopt);
  if (!existing) return 1;
  // The description and type an earlier read recorded, from any of its rows.
  std::string description, type;
  for (const auto& r : *existing) {
    if (description.empty()) description = r.DESCRIPCION.clip();
    if (type.empty()) type = r.TIPO.clip();
  }
  if (type == kutil::kTypeNumeric && !kutil::setting_number(value)) {
    fmt::print(stderr,
               "voq73 settings: la variable {} es numérica y \"{}\" no es un número entero\n",
               shown(name), shown(value));
    return 2;
  }

  if (s.begin_transaction({&s.VSV}) != kdata::kOk) {
    fmt::print(stderr, "voq73 settings: {}\n", s.last_error());
    return 1;
  }
  auto fail = [&](const std::string& why) {
    s.rollback();
    fmt::print(stderr, "voq73 settings: {}\n", why);
    return 1;
  };
  const std::string& row_user = user ? *user : std::string();
  std::string removed;
  if (!user) {
    // Whatever would be read before this row goes, so this row is what is read.
    std::string sql = "DELETE FROM VSV WHERE VSV.NOMBRE = " + kutil::FNSQLFMT(name);
    if (!company.empty()) {
      sql += " AND VSV.COMPANIA = " + kutil::FNSQLFMT(company) + " AND VSV.USUARIO <> ''";
    } else {
      sql += " AND (VSV.COMPANIA <> '' OR VSV.USUARIO <> '')";
    }
    if (s.execute(sql) != kdata::kOk) return fail(s.last_error());
  }
  kdata::File<kdata::VSVRecord> vsv{s};
  vsv.NOMBRE = name;
  vsv.COMPANIA = company;
  vsv.USUARIO = row_user;
  bool found = vsv.try_fetch(vsv.VSVLLAVE) == kdata::kOk;
  vsv.VALOR = value;
  if (vsv.DESCRIPCION.blank()) vsv.DESCRIPCION = description;
  if (vsv.TIPO.blank()) vsv.TIPO = type;
  int rc = found ? vsv.update(vsv.VSVLLAVE) : vsv.add();
  if (rc != kdata::kOk) return fail(vsv.error_text());
  if (s.commit() != kdata::kOk) return fail(s.last_error());
  print_row(vsv.record());
  return 0;
}

int run(const Options& o) {
  auto too_long = [](const std::optional<std::string>& v, std::size_t capacity) {
    return v && cp1252(*v).size() > capacity;
  };
  if (too_long(o.name, decltype(kdata::VSVRecord::NOMBRE)::capacity) ||
      too_long(o.company, decltype(kdata::VSVRecord::COMPANIA)::capacity) ||
      too_long(o.user, decltype(kdata::VSVRecord::USUARIO)::capacity) ||
      too_long(o.value, decltype(kdata::VSVRecord::VALOR)::capacity)) {
    fmt::print(stderr,
               "voq73 settings: nombre, compañía, usuario o valor demasiado largo "
               "(40, 20, 30 y 255 caracteres)\n");
    return 2;
  }
  if (o.value && o.user && !o.company) {
    fmt::print(stderr, "voq73 settings: --user necesita --company\n");
    return 2;
  }
  if (auto error = kdata::open_session(o.db)) {
    fmt::print(stderr, "voq73 settings: {}\n", *error);
    return 1;
  }
  kdata::Session& s = kdata::session();
  std::optional<std::string> company, user;
  if (o.company) company = cp1252(*o.company);
  if (o.user) user = cp1252(*o.user);
  const std::string name = o.name ? cp1252(*o.name) : std::string();

  int status = 0;
  if (o.value) {
    status = set_value(s, name, company.value_or(""), user, cp1252(*o.value));
  } else if (auto found = rows(s, name, company, user)) {
    for (const auto& r : *found) print_row(r);
    if (found->empty() && o.name) {
      fmt::print(stderr, "voq73 settings: la variable {} no está registrada\n", *o.name);
      status = kNotFound;
    }
  } else {
    status = 1;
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
