// What the procedure uses of the host: the report engine (bands laid out into page files), the
// PDF renderer with its forms, and the thread's printer.
//
// The procedure reaches the host pieces only through the headers of src/voq73/outside.
#pragma once

#include "report/form.h"
#include "report/printer.h"
#include "report/render.h"
#include "report/report.h"
