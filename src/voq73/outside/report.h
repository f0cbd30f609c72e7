// What the procedure uses of the host: the report engine (bands laid out into page files), the
// PDF renderer with its forms, the thread's printer and the check of a print queue.
//
// The procedure reaches the host pieces only through the headers of src/voq73/outside.
#pragma once

#include "report/form.h"
#include "report/print_job.h"
#include "report/printer.h"
#include "report/render.h"
#include "report/report.h"
