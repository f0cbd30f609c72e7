#include "kserv/getdev.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kdata/kdata.h"
#include "kserv/mail_internal.h"
#include "report/print_job.h"
#include "report/printer.h"
#include "text/text.h"

namespace kserv {

namespace {

thread_local DeviceRequest request;
thread_local std::optional<window::DeviceChoice> choice;

struct Refusal {
  std::string caption;  // UTF-8 here; Windows-1252 when shown
  std::string text;
};

void show(const Refusal& r) {
  window::message(text::from_utf8(r.text), text::from_utf8(r.caption), window::Icon::kStop);
}

// The folder part of a base path: what comes before its last "/".
std::string folder_of(const std::string& base) {
  std::size_t slash = base.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : base.substr(0, slash);
}

// The folder must exist, be a folder, and take a new file.
std::optional<Refusal> check_folder(const std::string& base_utf8) {
  std::string folder = folder_of(base_utf8);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0)
    return Refusal{
        "Carpeta de Salida No Encontrada",
        fmt::format("No existe la carpeta {} de la ruta de salida {}.", folder, base_utf8)};
  if (!S_ISDIR(st.st_mode))
    return Refusal{
        "Carpeta de Salida No Encontrada",
        fmt::format("{} no es una carpeta; revise la ruta de salida {}.", folder, base_utf8)};
  std::string probe = folder + "/.voq73-XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0)
    return Refusal{"Carpeta de Salida Sin Permiso",
                   fmt::format("No se puede escribir en la carpeta {} de la ruta de salida {}.",
                               folder, base_utf8)};
  close(fd);
  unlink(probe.c_str());
  return std::nullopt;
}

// A folder the mail is configured to be kept in (the outbox, or where mail
// waits until it is sent): the run writes every voucher's mail there before
// its order commits, so a folder that cannot take it is refused before the
// first order. One still to be made needs its nearest existing folder to take
// it.
std::optional<Refusal> check_mail_folder(std::string_view what, const std::string& folder) {
  std::string existing = folder;
  struct stat st {};
  while (stat(existing.c_str(), &st) != 0) {
    const std::size_t slash = existing.find_last_of('/');
    existing = slash == std::string::npos ? "." : slash == 0 ? "/" : existing.substr(0, slash);
  }
  if (!S_ISDIR(st.st_mode))
    return Refusal{"Carpeta de Correo No Válida",
                   fmt::format("No se puede guardar el correo en {} {}: {} es un archivo, no "
                               "una carpeta.",
                               what, folder, existing)};
  std::string probe = existing + "/.voq73-XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0)
    return Refusal{"Carpeta de Correo Sin Permiso",
                   fmt::format("No se puede escribir en {} {} ({}).", what, folder,
                               existing == folder ? "la carpeta" : "la carpeta " + existing)};
  close(fd);
  unlink(probe.c_str());
  return std::nullopt;
}

std::optional<Refusal> too_long(std::string_view what, std::string_view value, std::size_t room) {
  std::size_t n = text::clip(value).size();
  if (n <= room) return std::nullopt;
  return Refusal{"Valor de Salida Demasiado Largo",
                 fmt::format("{} tiene {} caracteres y caben {}: {}", what, n, room,
                             text::to_utf8(text::clip(value)))};
}

// The destination keywords as the procedure spells them; "" is the printer.
constexpr std::array<std::string_view, 5> kKeywords = {"Disco", "Archivo", "MetaFile", "Email",
                                                       kPrinterDestination};

// The destinations the procedure knows by name, as it compares them:
// "Disco" exactly, the others in any letter case.
bool is_keyword(std::string_view destination) {
  std::string_view d = text::clip(destination);
  if (d == "Disco") return true;
  const std::string upper = text::upper(d);
  for (std::string_view k : kKeywords)
    if (k != "Disco" && upper == text::upper(k)) return true;
  return false;
}

// Spelt as a keyword but for its letters' case: "DISCO" and "disco" are not
// the print file, and must never be taken for a queue's name either.
bool is_disco_misspelt(std::string_view destination) {
  std::string_view d = text::clip(destination);
  return d != "Disco" && text::upper(d) == "DISCO";
}

bool is_printer_destination(std::string_view destination) {
  std::string_view d = text::clip(destination);
  if (d.empty()) return true;
  if (text::upper(d) == text::upper(kPrinterDestination)) return true;
  return !is_keyword(d) && !is_disco_misspelt(d);
}

// Edits (insertion, deletion, change, swap of two neighbours) from a to b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The keyword `destination` most likely meant, letter case aside; empty when
// none is near enough (a third of the keyword's letters, at least one).
std::string_view nearest_keyword(std::string_view destination) {
  const std::string d = text::upper(text::clip(destination));
  std::string_view best;
  std::size_t best_distance = SIZE_MAX;
  for (std::string_view k : kKeywords) {
    const std::size_t distance = edit_distance(d, text::upper(k));
    if (distance <= std::max<std::size_t>(1, k.size() / 3) && distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return best;
}

// A destination that names nothing: what it might have meant, and what there
// is. `queues` null: CUPS was not asked.
Refusal unknown_destination(std::string_view destination, const std::vector<std::string>* queues) {
  std::string text = fmt::format("El destino \"{}\" no es uno de los que se conocen.",
                                 text::to_utf8(text::clip(destination)));
  if (std::string_view k = nearest_keyword(destination); !k.empty())
    text += fmt::format(" ¿Quiso decir {}?", k);
  text +=
      " Los destinos son Disco (así escrito, el archivo de impresión), Archivo, MetaFile, Email e "
      "Impresora (o en blanco), en mayúsculas o minúsculas, o el nombre de una cola de CUPS";
  if (queues) {
    if (queues->empty()) {
      text += "; CUPS no tiene ninguna.";
    } else {
      text += ": ";
      for (std::size_t i = 0; i < queues->size(); ++i) text += (i ? ", " : "") + (*queues)[i];
      text += ".";
    }
  } else {
    text += ".";
  }
  return Refusal{"Destino Desconocido", text};
}

// "Disco" prints into CLIP(base): it needs a name, and a file there must
// take the print.
std::optional<Refusal> check_print_file(std::string_view base) {
  if (text::is_blank(base))
    return Refusal{"Archivo de Impresión Sin Nombre",
                   "El archivo de impresión no tiene nombre: con el destino Disco escriba en la "
                   "ruta de salida el archivo donde se imprimen las páginas."};
  const std::string path = text::to_utf8(text::clip(base));
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;  // a new file; its folder was checked
  if (S_ISDIR(st.st_mode))
    return Refusal{"Archivo de Impresión No Válido",
                   fmt::format("El archivo de impresión {} es una carpeta; escriba en la ruta de "
                               "salida el nombre de un archivo.",
                               path)};
  if (access(path.c_str(), W_OK) != 0)
    return Refusal{"Archivo de Impresión Sin Permiso",
                   fmt::format("No se puede escribir en el archivo de impresión {}.", path)};
  return std::nullopt;
}

// The printer a printer destination prints on: the one chosen, else the
// settings' device, else "" (CUPS's default). UTF-8.
std::string printer_of(const window::DeviceChoice& c, const report::PrinterSettings& printer) {
  if (!text::is_blank(c.printer)) return text::to_utf8(text::clip(c.printer));
  return text::to_utf8(text::clip(printer.device()));
}

// The rules of a printer destination that ask CUPS or read the printer
// settings.
std::optional<Refusal> check_printer_destination(const window::DeviceChoice& c,
                                                 const report::PrinterSettings& printer) {
  std::string_view destination = text::clip(c.destination);
  if (!destination.empty() && !is_keyword(destination)) {
    std::vector<std::string> queues;
    report::Status listed = report::cups_queues(&queues);
    if (!listed.ok()) {
      // A misspelt keyword is said as such even when CUPS cannot be asked.
      if (nearest_keyword(destination).empty())
        return Refusal{"Impresora No Disponible", listed.message()};
      Refusal r = unknown_destination(destination, nullptr);
      r.text += " (" + listed.message() + ")";
      return r;
    }
    if (std::find(queues.begin(), queues.end(), text::to_utf8(destination)) == queues.end())
      return unknown_destination(destination, &queues);
  }
  const std::string device = printer_of(c, printer);
  if (report::Status s = report::check_printer(device, {}); !s.ok())
    return Refusal{"Impresora No Disponible", s.message()};
  if (c.copies > 1 && !printer.blank_paper())
    return Refusal{
        "Copias Sobre Cheques Numerados",
        fmt::format("Se pidieron {} copias en la impresora, y cada copia gastaría otro cheque "
                    "numerado del formulario preimpreso. Varias copias se imprimen solo en papel "
                    "en blanco (--form blank); si no, pida 1 copia.",
                    c.copies)};
  return std::nullopt;
}

// Why the settings cannot take this choice as it is; nullopt when they can.
std::optional<Refusal> refusal(const window::DeviceChoice& c, const kdata::Config& cfg,
                               DeviceCheck check, const report::PrinterSettings& printer) {
  std::string_view base = text::clip(c.tmp_base);
  if (base.size() > cfg.TMPFILE.size)
    return Refusal{"Ruta de Salida Demasiado Larga",
                   fmt::format("La ruta de salida tiene {} caracteres y caben {}: {}", base.size(),
                               cfg.TMPFILE.size, text::to_utf8(base))};
  // A control character (a line break above all) would break the job list,
  // whose lines name the files by this base.
  for (unsigned char c : base)
    if (c < 0x20 || c == 0x7F)
      return Refusal{"Ruta de Salida No Válida",
                     fmt::format("La ruta de salida contiene un carácter de control (código {}); "
                                 "escríbala sin saltos de línea ni tabuladores.",
                                 static_cast<int>(c))};
  if (!text::is_blank(base))
    if (auto r = check_folder(text::to_utf8(base))) return r;
  if (auto r = too_long("El destino", c.destination, cfg.DESTINO.size)) return r;
  if (auto r = too_long("El dispositivo de impresión a archivo", c.genprint, cfg.GENPRINT.capacity))
    return r;
  if (auto r = too_long("El tipo de letra", c.typeface, cfg.TYPEFACE.size)) return r;
  if (c.copies < 1 || c.copies > INT16_MAX)
    return Refusal{"Número de Copias No Válido",
                   fmt::format("El número de copias debe estar entre 1 y {}; se pidió {}.",
                               INT16_MAX, c.copies)};
  if (is_disco_misspelt(c.destination)) return unknown_destination(c.destination, nullptr);
  if (text::clip(c.destination) == "Disco") return check_print_file(base);
  if (text::upper(text::clip(c.destination)) == "EMAIL") {
    const kserv::mail_detail::Settings mail = kserv::mail_detail::resolve({});
    if (!mail.outbox.empty())
      if (auto r = check_mail_folder("la carpeta de correo a revisar", mail.outbox)) return r;
    if (!mail.failed.empty())
      if (auto r = check_mail_folder("la carpeta del correo por enviar", mail.failed)) return r;
  }
  if (check == DeviceCheck::kOnConfirm && is_printer_destination(c.destination))
    return check_printer_destination(c, printer);
  return std::nullopt;
}

// A destination that is no keyword but the name of a CUPS queue, with no
// printer chosen, is that printer: the queue becomes the printer and the
// destination the printer's keyword, so a queue's name is never cut to the
// destination's nine characters.
void printer_from_destination(window::DeviceChoice& c) {
  std::string_view destination = text::clip(c.destination);
  if (!is_printer_destination(destination) || !text::is_blank(c.printer)) return;
  if (destination.empty() || text::upper(destination) == text::upper(kPrinterDestination)) return;
  if (!report::cups_has_queue(text::to_utf8(destination))) return;
  c.printer = std::string(destination);
  c.destination = std::string(kPrinterDestination);
}

// The error log's record of a refusal: one line in capitals, as its records
// are written. The caller's RRU buffer stays as it was.
void log_refusal(const Refusal& r) {
  std::string line = text::from_utf8(r.caption + ": " + r.text);
  std::replace_if(
      line.begin(), line.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
  kdata::File<kdata::RRURecord> rru{kdata::session()};
  rru.MENSAJE = "SALIDA RECHAZADA: " + text::upper(line);
  if (rru.add() != kdata::kOk)
    fmt::print(stderr, "O_GETDEV: no se pudo registrar la salida rechazada ({})\n",
               text::to_utf8(rru.error_text()));
}

void cancel(kdata::Session& s) {
  s.CFG.PROCESO.clear();
  s.GlobalResponse = 2;
  choice.reset();
}

}  // namespace

DeviceRequest& device_request() { return request; }

const std::optional<window::DeviceChoice>& device_choice() { return choice; }

void O_GETDEV() {
  if (!kdata::has_session()) {
    std::fputs("O_GETDEV: no hay sesión de datos abierta en este hilo.\n", stderr);
    return;
  }
  kdata::Session& s = kdata::session();
  // The dialog shows the queue a destination names as the printer, and the
  // user's answer is read the same way.
  window::DeviceChoice proposed = request;
  if (!request.cancel) printer_from_destination(proposed);
  std::optional<window::DeviceChoice> answer =
      window::current().device_dialog(proposed, request.cancel);
  if (!answer) return cancel(s);
  printer_from_destination(*answer);
  if (auto r = refusal(*answer, s.CFG, DeviceCheck::kOnConfirm, report::printer_settings())) {
    show(*r);
    log_refusal(*r);  // before the cancel blanks the process the record is stamped with
    return cancel(s);
  }

  kdata::Config& cfg = s.CFG;
  cfg.DESTINO = text::clip(answer->destination);
  cfg.TMPFILE = text::clip(answer->tmp_base);
  cfg.GENPRINT = text::clip(answer->genprint);
  cfg.NCOPIAS = static_cast<std::int16_t>(answer->copies);
  cfg.SLCFONT = text::is_blank(answer->typeface) ? 0 : 1;
  cfg.TYPEFACE = text::clip(answer->typeface);
  cfg.FONTSIZE = answer->font_size;
  cfg.FONTCOLOR = answer->font_color;
  cfg.FONTSTYLE = answer->font_style;
  cfg.LANDSCAPE = answer->landscape ? 1 : 0;
  // The printer the user chose is the thread's printer from now on.
  if (!text::is_blank(answer->printer))
    report::printer_settings().set_device(text::clip(answer->printer));
  s.GlobalResponse = 1;
  choice = *answer;
}

}  // namespace kserv

// The window layer declares the check its forms make while the user chooses;
// it is this routine's own.
namespace window {

std::optional<Message> device_refusal(const DeviceChoice& c, DeviceCheck check,
                                      const report::PrinterSettings* printer) {
  auto r =
      kserv::refusal(c, kdata::Config{}, check, printer ? *printer : report::printer_settings());
  if (!r) return std::nullopt;
  Message m;
  m.caption = text::from_utf8(r->caption);
  m.text = text::from_utf8(r->text);
  m.icon = Icon::kStop;
  return m;
}

}  // namespace window
