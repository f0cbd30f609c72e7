// What the procedure uses of the host: the shared routines LEERVSV, FNSQLFMT, MONTOESC and
// CONT_CIG, with the layouts the posting takes, and the cheque register's record of a reprint.
//
// The procedure reaches the host pieces only through the headers of src/voq73/outside.
#pragma once

#include "kutil/cheque_register.h"
#include "kutil/kutil.h"
#include "kutil/posting_layouts.h"
