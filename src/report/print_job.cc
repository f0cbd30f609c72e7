// The calls of print_job.h, each made by the printing module (print_cups.h),
// loaded from the folder of this library on the first.
#include "report/print_job.h"

#include "report/print_cups.h"
#include "text/module.h"

namespace report {

namespace {

// Gives null when the module cannot be used, so each caller tests the table before calling through
// it. `why` takes the reason, and cups_has_queue() passes null for it.
const CupsModule* cups_module(std::string* why) {
  // A function-local static is built once, even when several threads print first at the same
  // moment, and all of them share it. The address of a function in this library tells the loader
  // whose folder to search.
  static text::Module module(reinterpret_cast<const void*>(&send_pdf_to_cups), VOQ73_CUPS_FILE,
                             kCupsModuleSymbol, "biblioteca de impresión");
  return module.table<CupsModule>(why);
}

}  // namespace

Status send_pdf_to_cups(const std::string& pdf_path, std::string_view device,
                        std::string_view title, int copies, const Paper& paper, SentJob* sent) {
  std::string why;
  const CupsModule* cups = cups_module(&why);
  // Returns before `sent` is touched, so its job_id stays 0 if the caller left the default.
  if (!cups) return Status::error(why);
  return cups->send_pdf(pdf_path, device, title, copies, paper, sent);
}

Status cups_default_destination(std::string* name) {
  std::string why;
  const CupsModule* cups = cups_module(&why);
  if (!cups) return Status::error(why);
  return cups->default_destination(name);
}

Status follow_cups_job(const SentJob& job, int wait_seconds, JobEnding* ending) {
  std::string why;
  const CupsModule* cups = cups_module(&why);
  if (!cups) return Status::error(why);
  *ending = cups->follow_job(job, wait_seconds);
  // An ok Status says only that the module was there to ask: an aborted or timed-out job also ends
  // here, told apart by `ending->state`.
  return Status();
}

Status check_printer(std::string_view device, const std::vector<Paper>& papers) {
  std::string why;
  const CupsModule* cups = cups_module(&why);
  if (!cups) return Status::error(why);
  return cups->check_printer(device, papers);
}

Status cups_queues(std::vector<std::string>* names) {
  std::string why;
  const CupsModule* cups = cups_module(&why);
  if (!cups) return Status::error(why);
  return cups->queues(names);
}

Status printer_margins(std::string_view device, Margins* margins) {
  std::string why;
  const CupsModule* cups = cups_module(&why);
  if (!cups) return Status::error(why);
  return cups->margins(device, margins);
}

bool cups_has_queue(const std::string& name) {
  const CupsModule* cups = cups_module(nullptr);
  return cups && cups->has_queue(name);
}

}  // namespace report
