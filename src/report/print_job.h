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
// libcups is loaded on the first of these calls, with the module that uses it
// (print_cups.h); a module that cannot be loaded fails that call with a
// Spanish sentence naming its file.
#pragma once

#include <string>
#include <string_view>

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

// Whether CUPS has a destination named `name` (UTF-8). False also when CUPS
// cannot be asked (no scheduler answers, the printing module cannot be
// loaded); a job sent to that name then says why.
bool cups_has_queue(const std::string& name);

}  // namespace report
