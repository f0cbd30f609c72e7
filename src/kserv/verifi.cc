// The access check over the permissions table PRM.
#include "kserv/verifi.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "kdata/kdata.h"
#include "text/text.h"
#include "window/window.h"

namespace kserv {

namespace {

template <class Field>
bool usable(std::string_view name) {
  return !name.empty() && name.size() <= Field::capacity;
}

// The command that grants the process, with the options that differ from
// grant's defaults. UTF-8.
std::string grant_command(const kdata::Session& s, std::string_view user,
                          std::string_view application, std::string_view process) {
  std::string location = s.location();
  std::string command = fmt::format("voq73 grant --db {} --user {}", location,
                                    user.empty() ? "USUARIO" : text::to_utf8(user));
  if (application != kDefaultApplication)
    command += " --app " + (application.empty() ? "APLICACION" : text::to_utf8(application));
  if (process != kDefaultProcess) command += " --process " + text::to_utf8(process);
  return command;
}

// Why the access was denied, for the user (Windows-1252) and for the error
// log (upper case, as its records are written).
struct Denial {
  std::string message;
  std::string record;
};

Denial denial(std::string_view user, std::string_view application, std::string_view process,
              const std::string& reason) {
  using PRM = kdata::PRMRecord;
  const std::string u = text::to_utf8(user), a = text::to_utf8(application),
                    p = text::to_utf8(process);
  std::string why;
  if (user.empty()) {
    why = fmt::format("No se indicó el usuario que ejecuta el proceso {} de la aplicación {}.", p,
                      a.empty() ? "(sin aplicación)" : a);
  } else if (application.empty()) {
    why = fmt::format("No se indicó la aplicación del proceso {} para el usuario \"{}\".", p, u);
  } else if (user.size() > decltype(PRM::USUARIO)::capacity ||
             application.size() > decltype(PRM::APLICACION)::capacity ||
             process.size() > decltype(PRM::PROCESO)::capacity) {
    why = fmt::format(
        "El usuario \"{}\", la aplicación {} o el proceso {} es más largo de lo que admiten los "
        "permisos (30, 30 y 25 caracteres).",
        u, a, p);
  } else if (!reason.empty()) {
    why = fmt::format(
        "No se pudieron leer los permisos del usuario \"{}\" para el proceso {} de la aplicación "
        "{} ({}).",
        u, p, a, reason);
  } else {
    why = fmt::format(
        "El usuario \"{}\" no tiene permiso para ejecutar el proceso {} de la aplicación {}.", u, p,
        a);
  }
  const kdata::Session& s = kdata::session();
  Denial d;
  // A grant cures a missing permission, not a table that cannot be read.
  d.message =
      text::from_utf8(reason.empty() ? fmt::format("{}\nPara darle el permiso: {}", why,
                                                   grant_command(s, user, application, process))
                                     : why);
  // Fixed pieces in capitals and the names as they were given, as the error
  // log's records are written.
  auto named = [](std::string_view v, std::string_view none) {
    return std::string(v.empty() ? none : v);
  };
  d.record =
      fmt::format("ACCESO NEGADO AL USUARIO {} PARA EL PROCESO {} DE LA APLICACION {}",
                  named(user, "(VACIO)"), named(process, "(VACIO)"), named(application, "(VACIA)"));
  if (!reason.empty()) d.record += " (" + text::from_utf8(reason) + ")";
  return d;
}

// Tells the user and writes the error log's record; the caller's RRU buffer
// stays as it was.
void report(const Denial& d) {
  window::message(d.message, "Acceso Negado", window::Icon::kStop);
  kdata::File<kdata::RRURecord> rru{kdata::session()};
  rru.MENSAJE = d.record;
  if (rru.add() != kdata::kOk) {
    fmt::print(stderr, "O_VERIFI: no se pudo registrar el acceso negado ({})\n",
               text::to_utf8(rru.error_text()));
  }
}

}  // namespace

std::uint8_t O_VERIFI(std::string_view user, std::string_view application,
                      std::string_view process) {
  user = text::clip(user);
  application = text::clip(application);
  process = text::clip(process);
  using PRM = kdata::PRMRecord;
  if (!kdata::has_session()) {
    fmt::print(stderr, "O_VERIFI: no hay base de datos abierta; acceso negado\n");
    return 0;
  }
  if (!usable<decltype(PRM::USUARIO)>(user) || !usable<decltype(PRM::APLICACION)>(application) ||
      !usable<decltype(PRM::PROCESO)>(process)) {
    report(denial(user, application, process, ""));
    return 0;
  }
  // A private file: the caller's PRM buffer stays as it was.
  kdata::File<PRM> prm{kdata::session()};
  prm.USUARIO = user;
  prm.APLICACION = application;
  prm.PROCESO = process;
  int rc = prm.try_fetch(prm.PRMLLAVE);
  if (rc == kdata::kOk) return 1;
  report(denial(user, application, process,
                rc == kdata::kNotFound ? "" : text::to_utf8(prm.error_text())));
  return 0;
}

}  // namespace kserv
