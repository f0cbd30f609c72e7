// The access check over the permissions table PRM.
#include "kserv/verifi.h"

#include <fmt/format.h>

#include <cstdio>

#include "kdata/kdata.h"
#include "text/text.h"

namespace kserv {

namespace {

template <class Field>
bool usable(std::string_view name) {
  return !name.empty() && name.size() <= Field::capacity;
}

}  // namespace

std::uint8_t O_VERIFI(std::string_view user, std::string_view application,
                      std::string_view process) {
  user = text::clip(user);
  application = text::clip(application);
  process = text::clip(process);
  using PRM = kdata::PRMRecord;
  if (!usable<decltype(PRM::USUARIO)>(user) || !usable<decltype(PRM::APLICACION)>(application) ||
      !usable<decltype(PRM::PROCESO)>(process)) {
    return 0;
  }
  if (!kdata::has_session()) {
    fmt::print(stderr, "O_VERIFI: no hay base de datos abierta; acceso negado\n");
    return 0;
  }
  // A private file: the caller's PRM buffer stays as it was.
  kdata::File<PRM> prm{kdata::session()};
  prm.USUARIO = user;
  prm.APLICACION = application;
  prm.PROCESO = process;
  int rc = prm.try_fetch(prm.PRMLLAVE);
  if (rc == kdata::kOk) return 1;
  if (rc != kdata::kNotFound) {
    fmt::print(stderr, "O_VERIFI: no se pudieron leer los permisos ({}); acceso negado\n",
               text::to_utf8(prm.error_text()));
  }
  return 0;
}

}  // namespace kserv
