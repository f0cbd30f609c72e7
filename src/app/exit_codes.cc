/*
 * Answers lookups in a fixed table that pairs subcommand names with their exit statuses and
 * Spanish meanings. The table is built once, on first use, and the lookup by name hands out
 * references into it, so the lists are not copied. The footer text is made from that same lookup.
 * An unknown name travels through as an empty list, not as an error.
 */
#include "app/exit_codes.h"

#include <fmt/format.h>

#include <utility>

namespace app {

namespace {

// Wordings shared by several rows. A row writes its own entry instead when the same status means
// something else there, as 1 does for "layout".
constexpr ExitCode kDone{0, "hecho"};
constexpr ExitCode kOptions{2, "opciones o configuración equivocadas"};
constexpr ExitCode kDatabase{1, "no se pudo abrir, leer o escribir la base de datos"};

using Table = std::vector<std::pair<std::string_view, std::vector<ExitCode>>>;

// A function-local static is initialised once, even if several threads arrive together, and lasts
// until the program ends; that is what lets exit_codes return references into it. Nothing here
// sorts, so each row must be written with its codes ascending.
const Table& table() {
  static const Table kTable = {
      {"align", {kDone, kDatabase, kOptions}},
      {"cheques",
       {{0, "listado, confirmado o reimpreso"},
        {1, "no se pudo leer la base de datos o falló la reimpresión"},
        {2, "opciones o configuración equivocadas, o una confirmación rechazada"},
        {3, "acceso negado, o la reimpresión no se hizo"},
        {4, "quedan cheques SIN IMPRIMIR después de reimprimir"}}},
      {"config",
       {{0, "configuración mostrada"},
        {2, "opciones equivocadas, o el archivo de configuración falta o está mal escrito"}}},
      {"demo",
       {{0, "demostración completa"},
        {1, "no se pudo crear la carpeta o la base de datos, o falló la corrida"},
        {2, "opciones equivocadas"},
        {3, "la corrida terminó antes de tiempo"}}},
      {"desk",
       {{0, "el escritorio se cerró"},
        {1, "no hay pantalla o no se pudo iniciar el escritorio"},
        kOptions,
        {3, "acceso negado al usuario"}}},
      {"errors", {{0, "registro listado"}, kDatabase, kOptions}},
      {"grant", {{0, "hecho (también cuando nada tenía que cambiar)"}, kDatabase, kOptions}},
      {"import",
       {{0, "filas cargadas (o, con --dry-run, todas correctas)"},
        {1, "no se pudo leer el archivo o la base de datos"},
        {2, "opciones equivocadas o filas con errores; no se cargó nada"}}},
      {"init-db", {{0, "base de datos lista"}, {1, "no se pudo crear o llenar"}, kOptions}},
      {"layout",
       {{0, "formato utilizable (con avisos o sin ellos)"},
        {1, "el formato tiene errores"},
        {2, "opciones equivocadas"}}},
      {"mail",
       {{0, "todo el correo salió"},
        {1, "no se pudo leer la carpeta o la base de datos, o guardar el correo"},
        {2,
         "opciones o configuración equivocadas, una dirección no válida, o un comprobante que no "
         "se puede reenviar (desconocido, sin contabilizar, con el cheque anulado o sin correo)"},
        {3, "queda correo por enviar"}}},
      {"orders", {{0, "órdenes listadas"}, kDatabase, kOptions}},
      {"render",
       {{0, "páginas convertidas"},
        {1, "no se pudo leer una página o escribir la salida"},
        {2, "opciones equivocadas"}}},
      {"run",
       {{0, "corrida completa"},
        {1, "la base de datos no se pudo abrir o el anfitrión falló"},
        kOptions,
        {3, "acceso negado, nada seleccionado o corrida terminada antes de tiempo"},
        {4,
         "corrida completa, pero la impresión, el correo (quedan correos sin enviar), los "
         "archivos de salida o el log de errores quedaron incompletos; o corrida detenida antes de "
         "una orden porque el "
         "disco no tenía lugar para su log de errores"},
        {5, "corrida completa con órdenes rechazadas u omitidas (voq73 errors dice por qué)"},
        {130, "corrida interrumpida (Ctrl-C o SIGTERM) después de una orden"}}},
      {"schema", {{0, "referencia mostrada"}, {2, "opciones equivocadas"}}},
      {"settings",
       {{0, "hecho"},
        kDatabase,
        {2, "opciones equivocadas, o nombre o valor rechazado"},
        {3, "la variable no está registrada"}}},
      {"test-page",
       {{0, "página impresa"},
        {1, "no se pudo hacer o imprimir la página, o leer la base de datos"},
        {2, "opciones equivocadas o formato desconocido"}}},
      {"void",
       {{0, "cheque anulado o marcado dañado"},
        {1, "no se pudo abrir la base de datos"},
        kOptions,
        {3, "rechazado (cheque desconocido o ya anulado, o sin permiso); no se escribió nada"}}},
  };
  return kTable;
}

}  // namespace

const std::vector<ExitCode>& exit_codes(std::string_view name) {
  // The result is a reference, so the empty answer needs an object that outlives the call; a
  // temporary would leave the caller with a dangling reference.
  static const std::vector<ExitCode> kNone;
  // The binding must stay a reference: with a plain auto, codes would belong to a copy that dies
  // with the loop step. Names match exactly, upper and lower case included.
  for (const auto& [command, codes] : table())
    if (command == name) return codes;
  return kNone;
}

std::vector<std::string> exit_code_subcommands() {
  std::vector<std::string> names;
  // The string is built in place because std::string converts from a string_view only explicitly;
  // push_back(row.first) would not compile.
  for (const auto& row : table()) names.emplace_back(row.first);
  return names;
}

std::string exit_codes_footer(std::string_view name) {
  const std::vector<ExitCode>& codes = exit_codes(name);
  if (codes.empty()) return "";
  std::string out = "Códigos de salida:";
  for (const ExitCode& c : codes) {
    // The break goes before each line, so the text ends without one.
    out += '\n';
    // Codes are right-aligned in three columns, enough for 130, the widest in the table: 0 gives
    // four spaces, "0", two spaces and the meaning, while 130 gives two spaces before the number.
    out += fmt::format("  {:>3}  {}", c.code, c.meaning);
  }
  return out;
}

}  // namespace app
