#include "report/printer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "report/file_write.h"
#include "report/print_job.h"
#include "report/render.h"
#include "text/text.h"

namespace report {

namespace {

thread_local PrinterSettings thread_settings;
thread_local PdfRenderer thread_renderer;

// Draws the PDF for both routes. A replaced renderer gets only the page files and the path, so the
// form and the offsets reach the built-in one alone.
Status render(const PageFiles& page_files, const std::string& pdf_path,
              const PrinterSettings& settings) {
  Status s = thread_renderer ? thread_renderer(page_files, pdf_path)
                             : render_pdf(page_files, pdf_path, settings.form(),
                                          settings.offset_x(), settings.offset_y());
  // The system error number travels on with the longer message, so a caller can still tell the
  // cause.
  if (!s.ok())
    return Status::error("No se pudo preparar el PDF de impresión: " + s.message(), s.os_error());
  return s;
}

std::string system_error(int err) { return std::strerror(err); }

// Writes the PDF of `page_files` at exactly `path`, whole or not at all: it is
// rendered beside the target and renamed over it, so a failure leaves an
// earlier file of that name as it was. Success means on the disk: the file is
// synced before the rename and its folder after it.
Status print_to_file(const PageFiles& page_files, const std::string& path,
                     const PrinterSettings& settings) {
  if (path.empty()) return Status::error("No se indicó el archivo de impresión");
  const std::string folder = folder_of(path);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0)
    return Status::error(fmt::format("La carpeta del archivo de impresión {} no existe: {}", folder,
                                     system_error(errno)));
  if (!S_ISDIR(st.st_mode))
    return Status::error(
        fmt::format("La carpeta del archivo de impresión {} no es una carpeta", folder));
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return Status::error(
        fmt::format("No se puede escribir en la carpeta {}: {}", folder, system_error(errno)));

  // Rendered under a temporary name beside it, synced and renamed over it.
  OutputFile file;
  Status s = OutputFile::begin(path, "el archivo de impresión", &file);
  if (!s.ok()) return s;
  s = render(page_files, file.temporary(), settings);
  if (!s.ok()) return s;
  return file.commit();
}

// The paper of a run: the size of its first page (a run's pages share one).
Status paper_of(const std::string& page_file, Paper* paper) {
  Page page;
  Status s = read_page(page_file, &page);
  if (!s.ok()) return Status::error("No se pudo preparar el PDF de impresión: " + s.message());
  // From page units to thousandths of an inch: with 1440 units to the inch, a width of 12240
  // becomes 8500. An inch of zero or less counts as 1000 units, which leaves the sizes as they
  // are.
  const double to_mils = 1000.0 / (page.inch > 0 ? page.inch : 1000);
  paper->width = static_cast<int>(std::lround(page.width * to_mils));
  paper->height = static_cast<int>(std::lround(page.height * to_mils));
  return Status();
}

// The sentence of PrintResult::job_end_reason for a job that did not
// complete; empty for one that did.
std::string job_end_reason(const SentJob& sent, PrintResult::JobEnd end, const std::string& cups,
                           int wait_seconds) {
  using JobEnd = PrintResult::JobEnd;
  const std::string job = fmt::format("el trabajo {} de la cola \"{}\"", sent.job_id, sent.queue);
  const std::string why = cups.empty() ? std::string() : " (" + cups + ")";
  switch (end) {
    case JobEnd::kCompleted:
      return "";
    case JobEnd::kAborted:
      return fmt::format("{} terminó con error{}", job, why);
    case JobEnd::kCanceled:
      return fmt::format("{} fue cancelado{}", job, why);
    case JobEnd::kTimedOut:
      return fmt::format("{} no terminó en {} s{}", job, wait_seconds, why);
    case JobEnd::kNotFollowed:
      break;
  }
  return fmt::format("{} se envió y no se siguió hasta que terminara{}", job, why);
}

// Follows the sent job as the settings say, into `done`.
void follow(const SentJob& sent, const PrinterSettings& settings, PrintResult* done) {
  using JobEnd = PrintResult::JobEnd;
  JobEnding ending;
  if (settings.job_wait() == 0) {
    done->job_end = JobEnd::kNotFollowed;
  } else if (Status s = follow_cups_job(sent, settings.job_wait(), &ending); !s.ok()) {
    // The module that sent the job is the one that follows it; should it
    // still fail, the job stands as not followed, with the reason.
    done->job_end = JobEnd::kNotFollowed;
    ending.reason = s.message();
  } else {
    switch (ending.state) {
      case JobEnding::State::kCompleted:
        done->job_end = JobEnd::kCompleted;
        break;
      case JobEnding::State::kAborted:
        done->job_end = JobEnd::kAborted;
        break;
      case JobEnding::State::kCanceled:
        done->job_end = JobEnd::kCanceled;
        break;
      case JobEnding::State::kTimedOut:
        done->job_end = JobEnd::kTimedOut;
        break;
    }
  }
  done->job_end_reason = job_end_reason(sent, done->job_end, ending.reason, settings.job_wait());
}

// Renders into a private folder, sends the file, removes both.
Status print_to_queue(const PageFiles& page_files, std::string_view job_title,
                      const PrinterSettings& settings, SentJob* sent) {
  std::error_code ec;
  std::string parent = std::filesystem::temp_directory_path(ec).string();
  if (ec) parent = "/tmp";
  std::string folder_template = parent + "/voq73-print-XXXXXX";
  // mkdtemp() writes the final name over the X's in place, so the path is read from the string
  // only afterwards. The folder is open to its owner alone.
  if (!::mkdtemp(folder_template.data()))
    return Status::error(fmt::format("No se pudo crear la carpeta temporal de impresión en {}: {}",
                                     parent, system_error(errno)));
  const std::string folder = folder_template;
  const std::string pdf = folder + "/trabajo.pdf";
  Paper paper;
  // front() needs at least one page; print_pages() returns before this for an empty list.
  Status s = paper_of(page_files.front(), &paper);
  if (s.ok()) s = render(page_files, pdf, settings);
  if (s.ok())
    s = send_pdf_to_cups(pdf, text::to_utf8(settings.device()), text::to_utf8(job_title),
                         settings.copies(), paper, sent);
  // Runs on failure too. The PDF can go because send_pdf_to_cups() has read it to the end or given
  // up by the time it returns. The removal's own error is dropped, so it cannot turn a sent job
  // into a failed one.
  std::filesystem::remove_all(folder, ec);
  return s;
}

}  // namespace

PrinterSettings& printer_settings() { return thread_settings; }

void set_pdf_renderer(PdfRenderer renderer) { thread_renderer = std::move(renderer); }

Status print_pages(const PageFiles& page_files, std::string_view job_title, PrintResult* result) {
  return print_pages(page_files, job_title, thread_settings, result);
}

Status print_pages(const PageFiles& page_files, std::string_view job_title,
                   const PrinterSettings& settings, PrintResult* result) {
  PrintResult done;
  done.pages = static_cast<int>(page_files.size());
  if (page_files.empty()) {
    done.summary = settings.print_to_file()
                       ? "No hay páginas que imprimir; no se escribió el archivo de impresión."
                       : "No hay páginas que imprimir; no se envió nada a la impresora.";
    if (result) *result = std::move(done);
    return Status();
  }

  if (settings.print_to_file()) {
    // A print file holds what the printer would have printed: every copy of
    // the pages, one after the other.
    PageFiles copies;
    for (int c = 0; c < settings.copies(); ++c) copies.append(page_files);
    Status s = print_to_file(copies, settings.file_name(), settings);
    if (!s.ok()) return s;
    done.where = PrintResult::Where::kFile;
    done.destination = settings.file_name();
    done.copies = settings.copies();
    done.summary = fmt::format("{} página(s) escritas en el archivo de impresión {}.", done.pages,
                               done.destination);
  } else {
    SentJob sent;
    Status s = print_to_queue(page_files, job_title, settings, &sent);
    if (!s.ok()) return s;
    done.where = PrintResult::Where::kQueue;
    done.destination = text::from_utf8(sent.queue);
    done.job_id = sent.job_id;
    done.copies = settings.copies();
    follow(sent, settings, &done);
    done.summary = fmt::format("{} página(s) enviadas a la impresora {} (trabajo {}, {} copia(s)).",
                               done.pages, sent.queue, sent.job_id, done.copies);
    if (done.job_end == PrintResult::JobEnd::kCompleted)
      done.summary += " El trabajo terminó.";
    else
      done.summary += " Atención: " + done.job_end_reason + ".";
  }
  if (result) *result = std::move(done);
  return Status();
}

std::string run_job_title(std::string_view name, std::time_t when) {
  // localtime_r() fills this local struct rather than a shared one, so threads can build titles at
  // the same time.
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
  return fmt::format("{} {}", name, stamp);
}

Status default_destination(std::string* name) {
  std::string utf8;
  Status s = cups_default_destination(&utf8);
  if (!s.ok()) return s;
  *name = text::from_utf8(utf8);
  return Status();
}

}  // namespace report
