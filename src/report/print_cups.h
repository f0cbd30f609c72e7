// The printing module, libvoq73-cups (print_cups.cc): the one part of the
// report engine that needs libcups, in a library of its own. The functions
// of print_job.h load it from the report library's folder when a job is
// first sent or CUPS is first asked of its queues, and reach it through this
// table, so that a run that prints nothing never loads libcups. Not part of
// the public interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/print_job.h"
#include "report/status.h"

namespace report {

// send_pdf_to_cups, cups_default_destination, cups_has_queue,
// follow_cups_job, check_printer, cups_queues and printer_margins as print_job.h describes
// them.
struct CupsModule {
  Status (*send_pdf)(const std::string& pdf_path, std::string_view device, std::string_view title,
                     int copies, const Paper& paper, SentJob* sent);
  Status (*default_destination)(std::string* name);
  bool (*has_queue)(const std::string& name);
  JobEnding (*follow_job)(const SentJob& job, int wait_seconds);
  Status (*check_printer)(std::string_view device, const std::vector<Paper>& papers);
  Status (*queues)(std::vector<std::string>* names);
  Status (*margins)(std::string_view device, Margins* margins);
};
inline constexpr const char* kCupsModuleSymbol = "voq73_cups_module";

}  // namespace report

extern "C" const report::CupsModule voq73_cups_module;
