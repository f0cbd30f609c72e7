// voq73 settings --db PATH [--company C] [--user U] [NAME [VALUE]]: lists,
// reads and sets the named settings (table VSV).
//
// Without NAME it lists, under a header row, every setting the system reads
// (the catalogue of kutil) with its stored rows or, where it has none, the
// default a run reads, and then any other stored setting (of company C and
// user U when given); with NAME it shows that setting alone; with NAME and
// VALUE it sets it:
//
//   --company C, no --user  the company-wide row of C; the per-user rows of
//                           that name in C are removed, so every process of
//                           the company reads VALUE, per user or not.
//   no --company, no --user the installation-wide row; every other row of
//                           the name is removed, so every company reads VALUE.
//   --company C --user U    only U's own row in C: read by the processes that
//                           read the setting per user.
//
// The description and type of a setting are kept. A NAME the system does not
// read is refused unless --new; a value the setting does not take (a
// non-number for a numeric one, a number outside a closed set of meanings
// such as CIG:NRO_EGRESO's 0, 1, 2, and for RPT:DirEnviaPago anything but one
// mail address) is refused with its reason. Exit status 0
// done, 2 wrong options or a value or name refused, 3 NAME not found (when
// reading), 1 the database failed.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/command_config.h"
#include "app/database.h"
#include "kdata/kdata.h"
#include "kserv/mail.h"
#include "kutil/kutil.h"
#include "text/text.h"

namespace {

constexpr int kNotFound = 3;

struct Options {
  std::string config;
  std::string db;
  std::optional<std::string> company;
  std::optional<std::string> user;
  std::optional<std::string> name;
  std::optional<std::string> value;
  bool allow_new = false;
};

// Command-line texts are UTF-8; the records hold Windows-1252.
std::string cp1252(const std::string& utf8) { return text::from_utf8(utf8); }
std::string shown(std::string_view cp1252) { return text::to_utf8(cp1252); }

// One line of the listing, UTF-8.
struct Line {
  std::string name, company, user, value, type, description;
};

Line line_of(const kdata::VSVRecord& r) {
  return {shown(r.NOMBRE.clip()),
          r.COMPANIA.blank() ? "(todas)" : shown(r.COMPANIA.clip()),
          r.USUARIO.blank() ? "(todos)" : shown(r.USUARIO.clip()),
          shown(r.VALOR.clip()),
          shown(r.TIPO.clip()),
          shown(r.DESCRIPCION.clip())};
}

// A setting of the catalogue that no row holds yet: what a run reads.
Line default_line(const kutil::SettingSpec& s) {
  return {shown(s.name),
          "(todas)",
          "(todos)",
          shown(s.default_value) + (s.default_value.empty() ? "(vacía)" : "") + " (por omisión)",
          shown(s.type),
          shown(s.description)};
}

std::size_t width(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// The lines under a header row, in columns.
void print_lines(const std::vector<Line>& lines) {
  std::vector<Line> all{{"VARIABLE", "COMPAÑÍA", "USUARIO", "VALOR", "TIPO", "DESCRIPCIÓN"}};
  all.insert(all.end(), lines.begin(), lines.end());
  std::size_t w[5] = {};
  for (const Line& l : all) {
    const std::string* cells[] = {&l.name, &l.company, &l.user, &l.value, &l.type};
    for (int i = 0; i < 5; ++i) w[i] = std::max(w[i], width(*cells[i]));
  }
  for (const Line& l : all) {
    std::string out;
    const std::string* cells[] = {&l.name, &l.company, &l.user, &l.value, &l.type};
    for (int i = 0; i < 5; ++i) out += *cells[i] + std::string(w[i] - width(*cells[i]) + 2, ' ');
    fmt::print("{}{}\n", out, l.description);
  }
}

// The rows found, and for every setting of the catalogue (or only `name`)
// that has none, the default a run reads.
std::vector<Line> listing(const std::vector<kdata::VSVRecord>& rows, const std::string& name) {
  std::vector<Line> lines;
  for (const kutil::SettingSpec& s : kutil::setting_catalogue()) {
    if (!name.empty() && s.name != name) continue;
    bool stored = false;
    for (const auto& r : rows) {
      if (r.NOMBRE.view() != s.name) continue;
      lines.push_back(line_of(r));
      stored = true;
    }
    if (!stored) lines.push_back(default_line(s));
  }
  for (const auto& r : rows)
    if (!kutil::find_setting(r.NOMBRE.clip())) lines.push_back(line_of(r));
  return lines;
}

int run(Options o) {
  // Only the database comes from the configuration: --company and --user
  // here choose the rows of a setting, not who runs.
  if (!app::database_from_config("settings", o.config, o.db)) return 2;
  if (o.db.empty()) {
    fmt::print(stderr, "voq73 settings: {}\n", app::missing_db());
    return 2;
  }
  if (o.value && o.user && !o.company) {
    fmt::print(stderr, "voq73 settings: --user necesita --company\n");
    return 2;
  }
  // Listing and reading only read: a user who may only read the database
  // can do them.
  if (auto error = o.value ? app::open_database(o.db) : app::open_database_read_only(o.db)) {
    fmt::print(stderr, "voq73 settings: {}\n", *error);
    return 1;
  }
  std::optional<std::string> company, user;
  if (o.company) company = cp1252(*o.company);
  if (o.user) user = cp1252(*o.user);
  const std::string name = o.name ? cp1252(*o.name) : std::string();

  int status = 0;
  const bool address_setting =
      name == "RPT:DirEnviaPago" || (name == "RPT:CopiaPagos" && o.value && !o.value->empty());
  if (o.value && address_setting && !kserv::is_mail_address(cp1252(*o.value))) {
    // Checked here rather than at mail time: a sender or a copy with a line
    // break or a second address would hold every payment mail of every later run.
    fmt::print(stderr,
               "voq73 settings: {} debe ser una sola dirección de correo "
               "(nombre@dominio.com, sin espacios ni saltos de línea): \"{}\"\n",
               name, *o.value);
    kdata::close_session();
    return 2;
  }
  if (o.value) {
    auto outcome =
        kutil::set_setting(name, company.value_or(""), user, cp1252(*o.value), o.allow_new);
    if (outcome.result == kutil::SetSettingOutcome::kSet) {
      print_lines({line_of(outcome.row)});
    } else {
      fmt::print(stderr, "voq73 settings: {}\n", shown(outcome.message));
      status = outcome.result == kutil::SetSettingOutcome::kRefused ? 2 : 1;
    }
  } else {
    std::string error;
    if (auto found = kutil::list_settings(name, company, user, error)) {
      const std::vector<Line> lines = listing(*found, name);
      if (lines.empty()) {
        fmt::print(stderr, "voq73 settings: la variable {} no está registrada\n", *o.name);
        status = kNotFound;
      } else {
        print_lines(lines);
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
  app::add_config_option(sub, o->config);
  sub.add_option("--db", o->db, "Archivo de la base de datos (sqlite:RUTA)");
  sub.add_option("--company", o->company, "Compañía (GLO:CIAUSR); sin ella, toda la instalación");
  sub.add_option("--user", o->user, "Usuario, para un valor propio de ese usuario");
  sub.add_option("name", o->name, "Nombre de la variable, p. ej. CIG:NRO_EGRESO");
  sub.add_option("value", o->value, "Valor nuevo");
  sub.add_flag("--new", o->allow_new,
               "Crear una variable que el sistema no lee (sin --new se rechaza un nombre "
               "desconocido)");
  return [o] { return run(*o); };
}

const app::Command kSettings{"settings", "Lista, consulta y cambia las variables del sistema",
                             setup};

}  // namespace
