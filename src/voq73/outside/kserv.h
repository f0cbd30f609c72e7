// What the procedure uses of the host: the services O_VERIFI, O_GETDEV and O_ENVIARMAIL.
//
// The procedure reaches the host pieces only through the headers of src/voq73/outside.
#pragma once

#include "kserv/getdev.h"
#include "kserv/mail.h"
#include "kserv/verifi.h"
