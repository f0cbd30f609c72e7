// What the procedure uses of the host: the data library: per-thread session, files and record
// buffers, globals GLO and CFG, transactions, the name binding of run-time expressions.
//
// The procedure reaches the host pieces only through the headers of src/voq73/outside.
#pragma once

#include "kdata/kdata.h"
#include "kdata/mch_row.h"
#include "kdata/names.h"
