#include "kserv/getdev.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kdata/kdata.h"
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

std::optional<Refusal> too_long(std::string_view what, std::string_view value, std::size_t room) {
  std::size_t n = text::clip(value).size();
  if (n <= room) return std::nullopt;
  return Refusal{"Valor de Salida Demasiado Largo",
                 fmt::format("{} tiene {} caracteres y caben {}: {}", what, n, room,
                             text::to_utf8(text::clip(value)))};
}

// Why the settings cannot take this choice as it is; nullopt when they can.
std::optional<Refusal> refusal(const window::DeviceChoice& c, const kdata::Config& cfg) {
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
  return std::nullopt;
}

// The destinations the procedure knows by name, as it compares them:
// "Disco" exactly, the others in any letter case.
bool is_keyword(std::string_view destination) {
  std::string d = text::upper(text::clip(destination));
  return text::clip(destination) == "Disco" || d == "ARCHIVO" || d == "METAFILE" || d == "EMAIL";
}

// A destination that is no keyword but the name of a CUPS queue, with no
// printer chosen, is that printer: the queue becomes the printer and the
// destination the printer's keyword, so a queue's name is never cut to the
// destination's nine characters.
void printer_from_destination(window::DeviceChoice& c) {
  std::string_view destination = text::clip(c.destination);
  if (destination.empty() || is_keyword(destination) || !text::is_blank(c.printer)) return;
  if (!report::cups_has_queue(text::to_utf8(destination))) return;
  c.printer = std::string(destination);
  c.destination = std::string(kPrinterDestination);
}

void cancel(kdata::Session& s) {
  s.CFG.PROCESO.clear();
  s.GlobalResponse = 2;
  choice.reset();
}

}  // namespace

DeviceRequest& device_request() { return request; }

const std::optional<window::DeviceChoice>& device_choice() { return choice; }

std::optional<window::Message> device_refusal(const window::DeviceChoice& c) {
  auto r = refusal(c, kdata::Config{});
  if (!r) return std::nullopt;
  window::Message m;
  m.caption = text::from_utf8(r->caption);
  m.text = text::from_utf8(r->text);
  m.icon = window::Icon::kStop;
  return m;
}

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
  if (auto r = refusal(*answer, s.CFG)) {
    show(*r);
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
