// One PDF file sent to a CUPS destination as one print job.
//
// The destination is looked up on the scheduler that libcups uses for the
// calling thread; the job is created with its title and "copies", the file
// is streamed as its single document (application/pdf), and the job is only
// reported as sent once the scheduler has accepted the whole document. A job
// that fails after it was created is cancelled, so nothing half-sent prints
// later. The job asks for the page's own paper ("media") and for no scaling
// ("print-scaling=none"), so that no filter fits the page to the queue's
// default paper; a queue that lists the papers it takes and not this one is
// refused before any job is made. Errors are a Spanish sentence with the
// scheduler's own reason (cupsLastErrorString()) after it in parentheses.
//
// A job that was sent can then be followed (follow_cups_job) until the
// scheduler says it completed, was aborted or was canceled: only a completed
// job has reached the printer. check_printer() asks, before anything is made,
// what send_pdf_to_cups would refuse: no scheduler, no such destination, or a
// paper the destination does not take.
//
// libcups is loaded on the first of these calls, with the module that uses it
// (print_cups.h); a module that cannot be loaded fails that call with a
// Spanish sentence naming its file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/status.h"

namespace report {

struct SentJob {
  std::string queue;  // the destination's name (UTF-8, as CUPS spells it)
  int job_id = 0;
};

// The paper of a job: the page's width and height in thousandths of an inch,
// as drawn (wider than high for a landscape page).
struct Paper {
  int width = 8500;
  int height = 14000;
};

// `device` empty: CUPS's default destination. `device` and `title` are UTF-8.
// `copies` >= 1.
Status send_pdf_to_cups(const std::string& pdf_path, std::string_view device,
                        std::string_view title, int copies, const Paper& paper, SentJob* sent);

// The name of CUPS's default destination (UTF-8).
Status cups_default_destination(std::string* name);

// How a job that was followed ended.
struct JobEnding {
  enum class State { kCompleted, kAborted, kCanceled, kTimedOut };
  State state = State::kTimedOut;
  // The scheduler's own words: the job's "job-state-reasons" other than
  // "none", then its "job-printer-state-message" when there is one, e.g.
  // "aborted-by-system; Backend failed"; for a time-out, the reasons last
  // seen (or why the scheduler could not be asked). May be empty for a
  // completed job.
  std::string reason;
};

// Asks the scheduler for `job`'s "job-state" (Get-Job-Attributes) until it
// is completed, aborted or canceled, or until `wait_seconds` have passed
// (kTimedOut; the job is left as it is). The first question is asked at
// once, then after a pause that grows from 100 ms to 1 s. A scheduler that
// does not answer is asked again until the wait has passed; a job the
// scheduler no longer knows ended as kAborted, since it cannot be said to
// have printed. Fails only when the printing module cannot be loaded.
Status follow_cups_job(const SentJob& job, int wait_seconds, JobEnding* ending);

// What send_pdf_to_cups would refuse before making a job, asked before a run:
// the scheduler must answer (else "No se pudo conectar con el servidor de
// impresión CUPS ..."), `device` (UTF-8; empty: CUPS's default destination)
// must exist, and it must take every paper of `papers`, by the same rule as
// a job (a destination that does not list its papers takes any).
Status check_printer(std::string_view device, const std::vector<Paper>& papers);

// The names of the destinations CUPS has (UTF-8), sorted. Fails, with the
// reason, when the scheduler cannot be asked.
Status cups_queues(std::vector<std::string>* names);

// The edges of the paper a printer cannot print on, in thousandths of an
// inch (rounded up).
struct Margins {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The unprintable margins of `device` (UTF-8; empty: CUPS's default
// destination), from its "media-left-margin-supported" and the other three:
// on each side the smallest margin it lists, the nearest to the edge it can
// print with any paper. A destination that lists none (a raw queue) has
// margins of 0. Fails as check_printer() does for a missing scheduler or
// destination.
Status printer_margins(std::string_view device, Margins* margins);

// Whether CUPS has a destination named `name` (UTF-8). False also when CUPS
// cannot be asked (no scheduler answers, the printing module cannot be
// loaded); a job sent to that name then says why.
bool cups_has_queue(const std::string& name);

}  // namespace report
