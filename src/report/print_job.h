// One PDF file sent to a CUPS destination as one print job.
//
// The destination is looked up on the scheduler that libcups uses for the
// calling thread; the job is created with its title and "copies", the file
// is streamed as its single document (application/pdf), and the job is only
// reported as sent once the scheduler has accepted the whole document. A job
// that fails after it was created is cancelled, so nothing half-sent prints
// later. Errors carry cupsLastErrorString(), the scheduler's own reason.
#pragma once

#include <string>
#include <string_view>

#include "report/status.h"

namespace report {

struct SentJob {
  std::string queue;  // the destination's name (UTF-8, as CUPS spells it)
  int job_id = 0;
};

// `device` empty: CUPS's default destination. `device` and `title` are UTF-8.
// `copies` >= 1.
Status send_pdf_to_cups(const std::string& pdf_path, std::string_view device,
                        std::string_view title, int copies, SentJob* sent);

// The name of CUPS's default destination (UTF-8).
Status cups_default_destination(std::string* name);

}  // namespace report
