// Voiding a cheque of the register as a user: the access check of the void's
// own process (kutil::kVoidProcess under the user's application), then the
// void. Shared by `voq73 void` and the desk, so both refuse and write alike.
#pragma once

#include <string>

#include "kutil/cheque_register.h"

namespace app {

// UTF-8, as the command line and the desk have them.
struct VoidOptions {
  std::string user, application;  // empty: the session's CFG.USUARIO and CFG.APLICACION
  std::string bank, account, cheque, reason;
  bool spoiled = false;
};

// On this thread's open session. The outcome's message is UTF-8. A user
// without the right gets the access check's stop message and its error-log
// record, and nothing else is written.
kutil::RegisterOutcome void_cheque(const VoidOptions& o);

}  // namespace app
