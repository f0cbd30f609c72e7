// Printer settings of the calling thread, and printing a run's pages.
//
// Every thread has its own PrinterSettings (thread_local): the device, the
// print-to-file switch with its file name, the number of copies, and how
// long a print job is followed. They start as "CUPS's default destination,
// no file, one copy, ten minutes" and stay as the thread leaves them; nothing
// here changes them behind the caller's back.
//
// print_pages() turns the page metafiles of a run into one PDF, moved by the
// settings' alignment offsets and on the pages' own paper, and sends it
// where the settings say: to the print file (written whole or not at all, the
// path exactly as given, every copy of the pages in it), or to a CUPS queue as
// one job with its copies; on blank paper each page is drawn over the form
// of the settings. It never reports a page as sent that did not reach the
// file or the spooler: every failure is a Status with a Spanish message
// carrying the reason CUPS or the system gave. An empty list of pages sends
// nothing and is not an error; PrintResult says so.
//
// Reaching the spooler is not reaching the paper. A job that was sent is
// followed through the scheduler until it completed, was aborted or was
// canceled, or until the settings' job_wait() has passed, and
// PrintResult::job_end says which: only kCompleted means the printer took the
// pages. A job that ended otherwise is still a sent job (the Status is ok, the
// result names the queue and the job); job_end_reason says why it does not
// count. A print file counts once it is written and, with its folder, synced
// to the disk.
//
// libcups keeps its server and connection per thread, so two threads can print
// at the same time. The scheduler is the one libcups finds for the thread
// (CUPS_SERVER, the client configuration, or the local one).
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/form.h"
#include "report/print_job.h"  // check_printer() and Paper, asked before a run prints
#include "report/status.h"
#include "text/page_files.h"

namespace report {

using text::PageFiles;

class PrinterSettings {
 public:
  // CUPS queue name (Windows-1252 as the host holds it); empty means CUPS's
  // default destination, whatever it is when the pages are printed.
  const std::string& device() const { return device_; }
  void set_device(std::string_view device) { device_ = device; }

  // When on, prints go to file_name() instead of a queue.
  bool print_to_file() const { return print_to_file_; }
  void set_print_to_file(bool on) { print_to_file_ = on; }
  // Used exactly as given: never cut, trimmed or completed.
  const std::string& file_name() const { return file_name_; }
  void set_file_name(std::string_view name) { file_name_ = name; }

  // Always at least 1: a count below 1 (an unset CFG:NCOPIAS) means one copy.
  int copies() const { return copies_; }
  void set_copies(int copies) { copies_ = copies < 1 ? 1 : copies; }

  // How many seconds print_pages() follows a job before it gives up on it
  // (PrintResult::JobEnd::kTimedOut); 0: the job is not followed
  // (kNotFollowed). A count below 0 is 0.
  int job_wait() const { return job_wait_; }
  void set_job_wait(int seconds) { job_wait_ = seconds < 0 ? 0 : seconds; }

  // Blank paper rather than pre-printed stock: the report that prints says
  // with set_form() what the stock would have carried.
  bool blank_paper() const { return blank_paper_; }
  void set_blank_paper(bool on) { blank_paper_ = on; }
  // The form the pages are drawn over (form.h), on blank paper only; null:
  // none.
  const FormFill* form() const { return blank_paper_ ? form_.get() : nullptr; }
  void set_form(std::shared_ptr<const FormFill> form) { form_ = std::move(form); }
  // The printer's alignment: how far every text is moved when the pages are
  // drawn for it, in thousandths of an inch, right and down (negative: left
  // and up). The page files themselves never move.
  int offset_x() const { return offset_x_; }
  int offset_y() const { return offset_y_; }
  void set_offset(int x, int y) {
    offset_x_ = x;
    offset_y_ = y;
  }

 private:
  std::string device_;
  bool print_to_file_ = false;
  std::string file_name_;
  int copies_ = 1;
  int job_wait_ = 600;
  bool blank_paper_ = false;
  std::shared_ptr<const FormFill> form_;
  int offset_x_ = 0, offset_y_ = 0;
};

// The settings of the calling thread.
PrinterSettings& printer_settings();

// What a print did, for the caller to show or log.
struct PrintResult {
  enum class Where { kNothing, kFile, kQueue };
  Where where = Where::kNothing;
  std::string destination;  // the file written, or the queue's name
  int job_id = 0;           // CUPS job id (kQueue)
  int pages = 0;            // page files sent
  int copies = 0;           // copies asked of the queue, or written one after the other in a file
  std::string summary;      // one Spanish sentence, e.g. "... no se envió nada"

  // How the job on the queue ended (kQueue); kNotFollowed for a print file,
  // for nothing sent, and for a job the settings do not follow.
  enum class JobEnd { kNotFollowed, kCompleted, kAborted, kCanceled, kTimedOut };
  JobEnd job_end = JobEnd::kNotFollowed;
  // For a job that did not complete: one Spanish sentence (UTF-8) naming the
  // job, its queue and CUPS's own reason, e.g.: el trabajo 12 de la cola
  // "Cheques" terminó con error (aborted-by-system). Empty otherwise.
  std::string job_end_reason;
};

// Turns `page_files` (page metafiles, in order) into one PDF at `pdf_path`.
using PdfRenderer = std::function<Status(const PageFiles& page_files, const std::string& pdf_path)>;

// The renderer print_pages() uses on this thread; by default the report
// engine's own PDF renderer, with the settings' offsets. Tests replace it to
// inject failures (a replacement draws no offsets). An empty function
// restores the default.
void set_pdf_renderer(PdfRenderer renderer);

// Prints `page_files` with the calling thread's printer settings. The job is
// named `job_title` (Windows-1252; see run_job_title()). `result` may be null.
Status print_pages(const PageFiles& page_files, std::string_view job_title,
                   PrintResult* result = nullptr);
// The same with the given settings.
Status print_pages(const PageFiles& page_files, std::string_view job_title,
                   const PrinterSettings& settings, PrintResult* result = nullptr);

// "NAME YYYY-MM-DD HH:MM" in local time, e.g. "VOQ73 cheques 2026-12-22 15:30".
std::string run_job_title(std::string_view name, std::time_t when);

// Asks CUPS for its default destination's name. Fails (CUPS's reason in the
// message) when there is none or the scheduler cannot be reached.
Status default_destination(std::string* name);

}  // namespace report
