// The printing on libcups of print_job.h: the module libvoq73-cups
// (print_cups.h).
#include "report/print_cups.h"

#include <cups/cups.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace report {

namespace {

// The scheduler's reason for the last failure on this thread, never empty.
std::string cups_reason() {
  const char* reason = cupsLastErrorString();
  if (reason && *reason) return reason;
  return ippErrorString(cupsLastError());
}

// How the destination is named in messages.
std::string queue_label(std::string_view device) {
  return device.empty() ? std::string("la impresora predeterminada de CUPS")
                        : fmt::format("la cola \"{}\"", device);
}

struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct InfoFree {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

using DestPtr = std::unique_ptr<cups_dest_t, DestFree>;

// Whether the thread's scheduler answers at all; `why` gets the reason when
// it does not. A failed lookup says "does not exist" also when no scheduler
// is running, which would send the user after the wrong fault.
bool scheduler_reachable(std::string* why) {
  const char* server = cupsServer();
  const int port = ippPort();
  http_t* http =
      httpConnect2(server, port, nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (http) {
    httpClose(http);
    return true;
  }
  const std::string where =
      server[0] == '/' ? std::string(server) : fmt::format("{}:{}", server, port);
  *why = fmt::format("No se pudo conectar con el servidor de impresión CUPS {} ({})", where,
                     cups_reason());
  return false;
}

// Looks `device` up (empty: the default destination).
Status find_destination(std::string_view device, DestPtr* out) {
  std::string name(device);
  cups_dest_t* dest =
      cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.empty() ? nullptr : name.c_str(), nullptr);
  if (!dest) {
    const std::string reason = cups_reason();
    std::string unreachable;
    if (!scheduler_reachable(&unreachable)) return Status::error(unreachable);
    if (name.empty())
      return Status::error("CUPS no tiene una impresora predeterminada (" + reason + ")");
    return Status::error(
        fmt::format("No se pudo imprimir en la cola \"{}\": CUPS no la tiene ({})", name, reason));
  }
  out->reset(dest);
  return Status();
}

// The PWG name of the paper a page of `paper` needs: its own size, portrait
// (a landscape page is printed turned on the same paper).
std::string media_name(const Paper& paper) {
  const int narrow = std::min(paper.width, paper.height);
  const int tall = std::max(paper.width, paper.height);
  // PWG sizes are in hundredths of a millimetre; the page's in thousandths of an inch.
  pwg_media_t* media = pwgMediaForSize(static_cast<int>(std::lround(narrow * 2.54)),
                                       static_cast<int>(std::lround(tall * 2.54)));
  return media && media->pwg ? media->pwg : "";
}

// Whether the destination takes `media`. A destination that does not say which
// papers it takes (a raw queue) is given the job as it is.
bool takes_media(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const std::string& media,
                 std::string* offered) {
  ipp_attribute_t* supported = cupsFindDestSupported(http, dest, info, CUPS_MEDIA);
  if (!supported) return true;
  if (cupsCheckDestSupported(http, dest, info, CUPS_MEDIA, media.c_str())) return true;
  for (int i = 0; i < ippGetCount(supported); ++i) {
    const char* name = ippGetString(supported, i, nullptr);
    if (!name) continue;
    if (!offered->empty()) *offered += ", ";
    *offered += name;
  }
  return false;
}

Status send_pdf(const std::string& pdf_path, std::string_view device, std::string_view title,
                int copies, const Paper& paper, SentJob* sent) {
  std::unique_ptr<FILE, FileClose> pdf(std::fopen(pdf_path.c_str(), "rb"));
  if (!pdf)
    return Status::error(
        fmt::format("No se pudo leer el PDF de impresión {}: {}", pdf_path, std::strerror(errno)));

  DestPtr dest;
  Status s = find_destination(device, &dest);
  if (!s.ok()) return s;
  const std::string queue = dest->name;
  const std::string where = queue_label(queue);

  // The thread's own connection to the scheduler (libcups keeps one per
  // thread). A separate connection would make libcups take the queue for a
  // device and ask the printer itself instead of the scheduler.
  http_t* const http = CUPS_HTTP_DEFAULT;

  std::unique_ptr<cups_dinfo_t, InfoFree> info(cupsCopyDestInfo(http, dest.get()));
  if (!info)
    return Status::error(
        fmt::format("No se pudieron leer los datos de {} ({})", where, cups_reason()));

  // The page goes out on its own paper and at its own size: a filter that
  // fits it to the queue's default paper would move every field off the
  // printed form.
  const std::string media = media_name(paper);
  std::string offered;
  if (!media.empty() && !takes_media(http, dest.get(), info.get(), media, &offered))
    return Status::error(fmt::format(
        "No se pudo imprimir en {}: no admite el papel de la página, {:.2f} × {:.2f} pulgadas "
        "({} not in media-supported: {})",
        where, paper.width / 1000.0, paper.height / 1000.0, media, offered));

  cups_option_t* options = nullptr;
  int num_options = cupsAddOption("copies", std::to_string(copies).c_str(), 0, &options);
  if (!media.empty()) num_options = cupsAddOption(CUPS_MEDIA, media.c_str(), num_options, &options);
  num_options = cupsAddOption("print-scaling", "none", num_options, &options);
  num_options = cupsAddOption("fit-to-page", "false", num_options, &options);
  const std::string job_title(title);
  int job_id = 0;
  ipp_status_t created =
      cupsCreateDestJob(http, dest.get(), info.get(), &job_id,
                        job_title.empty() ? nullptr : job_title.c_str(), num_options, options);
  cupsFreeOptions(num_options, options);
  if (created > IPP_STATUS_OK_CONFLICTING || job_id <= 0)
    return Status::error(
        fmt::format("No se pudo crear el trabajo de impresión en {} ({})", where, cups_reason()));

  // From here on a failure leaves a created job behind: cancel it.
  auto fail = [&](const std::string& what) {
    std::string message =
        fmt::format("{}: trabajo {} en {} ({})", what, job_id, where, cups_reason());
    cupsCancelDestJob(http, dest.get(), job_id);
    return Status::error(message);
  };

  if (cupsStartDestDocument(http, dest.get(), info.get(), job_id,
                            job_title.empty() ? "paginas.pdf" : job_title.c_str(), CUPS_FORMAT_PDF,
                            0, nullptr, 1) != HTTP_STATUS_CONTINUE)
    return fail("CUPS no aceptó el documento");

  char buffer[65536];
  bool write_failed = false;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pdf.get())) > 0) {
    if (cupsWriteRequestData(http, buffer, n) != HTTP_STATUS_CONTINUE) {
      write_failed = true;
      break;
    }
  }
  const bool read_failed = std::ferror(pdf.get()) != 0;
  // The request has to be finished to read the scheduler's answer, also when
  // the document was cut short.
  ipp_status_t finished = cupsFinishDestDocument(http, dest.get(), info.get());
  if (read_failed) {
    cupsCancelDestJob(http, dest.get(), job_id);
    return Status::error(fmt::format(
        "No se pudo leer el PDF de impresión {} (trabajo {} cancelado)", pdf_path, job_id));
  }
  if (write_failed) return fail("No se pudo enviar el documento a CUPS");
  if (finished > IPP_STATUS_OK_CONFLICTING) return fail("CUPS rechazó el documento");

  if (sent) {
    sent->queue = queue;
    sent->job_id = job_id;
  }
  return Status();
}

Status default_destination(std::string* name) {
  DestPtr dest;
  Status s = find_destination("", &dest);
  if (!s.ok()) return s;
  *name = dest->name;
  return Status();
}

bool has_queue(const std::string& name) {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
  if (!dest) return false;
  cupsFreeDests(1, dest);
  return true;
}

}  // namespace
}  // namespace report

extern "C" const report::CupsModule voq73_cups_module{
    &report::send_pdf, &report::default_destination, &report::has_queue};
