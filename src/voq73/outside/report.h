// What the procedure uses of the host: the report engine (bands laid out into page files) and the
// thread's printer.
//
// The procedure reaches the host pieces only through the headers of src/voq73/outside.
#pragma once

#include "report/printer.h"
#include "report/report.h"
