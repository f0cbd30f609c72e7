// The C API of libvoq73 (voq73/run/voq73.h): a session keeps the host's
// values and the selection as the voq73 command's options, and each run goes
// through the same host code as `voq73 run`, summary included.
//
// Nothing may cross the C boundary as an exception: every entry point catches
// what the C++ below it throws and answers with a result code.
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.h"
#include "kdata/kdata.h"
#include "text/text.h"
#include "voq73/run/voq73.h"

struct voq73_session {
  app::RunOptions options;
  std::optional<app::RunOutcome> outcome;
  // The outcome as JSON, made when first asked (voq73_summary_json).
  mutable std::optional<std::string> summary;
  std::string error;  // why the last call that failed did
};

namespace {

constexpr const char* kDefaultApplication = "CXP";

// "0" or "1" as a switch.
std::optional<bool> parse_switch(std::string_view v) {
  if (v == "0") return false;
  if (v == "1") return true;
  return std::nullopt;
}

std::optional<int> parse_copies(std::string_view v) {
  int n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n < 1 || n > 32767) return std::nullopt;
  return n;
}

// A text field of the options, by name; nullptr for the values that are not
// texts.
std::string* text_field(app::RunOptions& o, voq73_value name) {
  switch (name) {
    case VOQ73_USER:
      return &o.user;
    case VOQ73_APPLICATION:
      return &o.application;
    case VOQ73_COMPANY:
      return &o.company;
    case VOQ73_STRING99:
      return &o.string99;
    case VOQ73_DESTINATION:
      return &o.dest;
    case VOQ73_TMPFILE:
      return &o.tmpfile;
    case VOQ73_PRINTER:
      return &o.printer;
    case VOQ73_GENPRINT:
      return &o.genprint;
    case VOQ73_FONT:
      return &o.font;
    case VOQ73_PREVIEW_PDF:
      return &o.preview_pdf;
    case VOQ73_SMTP_URL:
      return &o.smtp_url;
    case VOQ73_SMTP_USER:
      return &o.smtp_user;
    case VOQ73_SMTP_PASSWORD_FILE:
      return &o.smtp_password_file;
    case VOQ73_OUTBOX:
      return &o.outbox;
    default:
      return nullptr;
  }
}

// The options of a new session: what a host that sets nothing gets.
app::RunOptions start_options(const char* location) {
  app::RunOptions o;
  o.db = location;
  o.application = kDefaultApplication;
  o.print = false;
  o.print_source = "el programa anfitrión";
  o.never_wait = true;  // an embedded run never stops for a question
  return o;
}

int set_value(voq73_session& s, voq73_value name, const char* value) {
  app::RunOptions& o = s.options;
  const bool reset = value == nullptr;
  const std::string_view v = reset ? std::string_view() : std::string_view(value);
  auto refuse = [&s, v](std::string_view why) {
    s.error = std::string(why) + ": \"" + std::string(v) + "\"";
    return VOQ73_INVALID;
  };
  switch (name) {
    case VOQ73_COPIES: {
      auto n = reset ? std::optional<int>(1) : parse_copies(v);
      if (!n) return refuse("el número de copias debe ser un número entero de 1 a 32767");
      o.copies = *n;
      return VOQ73_OK;
    }
    case VOQ73_LANDSCAPE:
    case VOQ73_CANCEL:
    case VOQ73_PRINT: {
      auto on = reset ? std::optional<bool>(false) : parse_switch(v);
      if (!on) return refuse("se espera \"0\" o \"1\"");
      if (name == VOQ73_LANDSCAPE) o.landscape = *on;
      if (name == VOQ73_CANCEL) o.cancel = *on;
      if (name == VOQ73_PRINT) o.print = *on;
      return VOQ73_OK;
    }
    default:
      break;
  }
  std::string* field = text_field(o, name);
  if (!field) {
    s.error = "no existe ese valor del anfitrión";
    return VOQ73_MISUSE;
  }
  const bool a_name = name == VOQ73_USER || name == VOQ73_APPLICATION || name == VOQ73_COMPANY;
  // The names that decide access and the company would turn into others.
  if (a_name && !text::exact_cp1252(v)) return refuse("tiene caracteres que no se pueden guardar");
  *field = reset && name == VOQ73_APPLICATION ? kDefaultApplication : std::string(v);
  return VOQ73_OK;
}

}  // namespace

extern "C" {

int voq73_open(const char* location, voq73_session** session) {
  if (!session) return VOQ73_MISUSE;
  *session = nullptr;
  try {
    *session = new voq73_session;
    if (!location) {
      (*session)->error = "falta la ubicación de la base de datos";
      return VOQ73_MISUSE;
    }
    (*session)->options = start_options(location);
    // Opened once now, so that a wrong location is told at once.
    std::optional<std::string> failed = kdata::open_session(location);
    kdata::close_session();
    if (failed) {
      (*session)->error = *failed;
      return VOQ73_ERROR;
    }
    return VOQ73_OK;
  } catch (const std::bad_alloc&) {
    return VOQ73_NOMEM;
  } catch (const std::exception& e) {
    if (*session) (*session)->error = e.what();
    return VOQ73_ERROR;
  }
}

int voq73_set(voq73_session* session, int name, const char* value) {
  if (!session) return VOQ73_MISUSE;
  if (name < VOQ73_USER || name > VOQ73_OUTBOX) {
    session->error = "el valor " + std::to_string(name) + " no es uno de los que se pueden fijar";
    return VOQ73_MISUSE;
  }
  try {
    return set_value(*session, static_cast<voq73_value>(name), value);
  } catch (const std::bad_alloc&) {
    return VOQ73_NOMEM;
  }
}

int voq73_select(voq73_session* session, const char* clase, const char* consecutive) {
  if (!session) return VOQ73_MISUSE;
  if (!clase || !consecutive) {
    session->error = "falta la clase o el consecutivo de la orden";
    return VOQ73_MISUSE;
  }
  try {
    if (int failed = session->options.select.emplace_back(clase, consecutive); failed != 0) {
      session->error = std::string("no se pudo guardar la selección: ") + std::strerror(failed);
      return VOQ73_ERROR;
    }
    return VOQ73_OK;
  } catch (const std::bad_alloc&) {
    return VOQ73_NOMEM;
  }
}

void voq73_clear_selection(voq73_session* session) {
  if (session) session->options.select.clear();
}

int voq73_run(voq73_session* session) {
  if (!session) return VOQ73_MISUSE;
  session->outcome.reset();
  session->summary.reset();
  try {
    std::string error;
    session->outcome = app::run_once(session->options, error);
    if (!session->outcome) {
      session->error = error;
      return VOQ73_ERROR;
    }
    return VOQ73_OK;
  } catch (const std::bad_alloc&) {
    session->outcome.reset();
    return VOQ73_NOMEM;
  } catch (const std::exception& e) {
    session->outcome.reset();
    session->error = e.what();
    return VOQ73_ERROR;
  }
}

int voq73_global_response(const voq73_session* session) {
  return session && session->outcome ? session->outcome->global_response : 0;
}

int voq73_exit_status(const voq73_session* session) {
  return session && session->outcome ? app::run_exit_status(*session->outcome) : -1;
}

const char* voq73_summary_json(const voq73_session* session) {
  if (!session || !session->outcome) return nullptr;
  try {
    if (!session->summary) session->summary = app::summary_json(*session->outcome);
    return session->summary->c_str();
  } catch (const std::exception&) {
    return nullptr;  // no memory for the whole text, or the outcome's file failed
  }
}

int voq73_write_summary(voq73_session* session, FILE* out) {
  if (!session || !out) return VOQ73_MISUSE;
  if (!session->outcome) {
    session->error = "todavía no hay una corrida que resumir";
    return VOQ73_MISUSE;
  }
  try {
    if (app::write_summary(*session->outcome, out)) return VOQ73_OK;
    session->error = "no se pudo escribir el resumen";
    return VOQ73_ERROR;
  } catch (const std::bad_alloc&) {
    return VOQ73_NOMEM;
  } catch (const std::exception& e) {
    session->error = std::string("no se pudo leer el resumen: ") + e.what();
    return VOQ73_ERROR;
  }
}

int voq73_error_count(const voq73_session* session) {
  return session && session->outcome ? static_cast<int>(session->outcome->rru.size()) : 0;
}

const char* voq73_error_text(const voq73_session* session, int i) {
  if (!session || !session->outcome || i < 0) return nullptr;
  const std::vector<std::string>& rru = session->outcome->rru;
  return static_cast<std::size_t>(i) < rru.size() ? rru[static_cast<std::size_t>(i)].c_str()
                                                  : nullptr;
}

const char* voq73_errmsg(const voq73_session* session) {
  return session ? session->error.c_str() : "";
}

void voq73_close(voq73_session* session) { delete session; }

}  // extern "C"
