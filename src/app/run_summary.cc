// The run's summary: one JSON document of what a run showed, printed, mailed
// and refused, written piece by piece as the run's outcome is read, and the
// exit status it names.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/host.h"
#include "kserv/mail.h"

namespace app {

namespace {

using Json = nlohmann::ordered_json;

// The summary's JSON text piece by piece, laid out as one document dumped
// with an indent of two: an object's members and an array's elements one a
// line, indented by their depth. The texts are UTF-8 already; a byte that is
// not is replaced rather than lose the whole summary.
class SummaryWriter {
 public:
  explicit SummaryWriter(std::function<void(std::string_view)> put) : put_(std::move(put)) {}

  // A member of the top-level object.
  void member(std::string_view key, const Json& value) {
    open_member(key);
    put_(indented(value, 1));
  }

  // A member of the top-level object whose value is an array of `count`
  // elements, each given by `element(n)`: a Json value, or a function that
  // appends the element's text as it reads at its depth.
  template <class Element>
  void array_member(std::string_view key, std::size_t count, Element element) {
    open_member(key);
    if (count == 0) {
      put_("[]");
      return;
    }
    put_("[");
    std::string text;
    for (std::size_t n = 0; n < count; ++n) {
      text = n == 0 ? "\n    " : ",\n    ";
      if constexpr (std::is_invocable_v<Element, std::size_t, std::string&>) {
        element(n, text);
      } else {
        text += indented(element(n), 2);
      }
      put_(text);
    }
    put_("\n  ]");
  }

  void end() { put_(members_ == 0 ? "{}\n" : "\n}\n"); }

 private:
  void open_member(std::string_view key) {
    put_(members_++ == 0 ? "{\n  " : ",\n  ");
    put_(dump(Json(key), -1));
    put_(": ");
  }

  static std::string dump(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
  }

  // `value` as it reads at `depth`: its inner lines indented two more per
  // level (a dumped text holds no line break of its own, it is escaped).
  static std::string indented(const Json& value, int depth) {
    const std::string text = dump(value, 2);
    const std::string margin(static_cast<std::size_t>(depth) * 2, ' ');
    std::string out;
    out.reserve(text.size());
    for (std::size_t from = 0; from < text.size();) {
      const std::size_t line_end = text.find('\n', from);
      if (line_end == std::string::npos) return out.append(text, from);
      out.append(text, from, line_end + 1 - from).append(margin);
      from = line_end + 1;
    }
    return out;
  }

  std::function<void(std::string_view)> put_;
  int members_ = 0;
};

// A text as a JSON string, as dump() writes it: printable ASCII as it is,
// anything else (escapes, UTF-8, bytes that are not UTF-8) by the library.
void append_json_text(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

// A voucher's element of the mail list, laid out at its depth in the
// summary and written straight, not built as a Json value first: the list
// has an element for every voucher of the run. "attachment" and "sent" are
// there for a voucher that has a page of its own: "sent" is true once sent,
// otherwise where the mail is or why it did not go.
void append_mail_element(std::string& out, const MailSummary& m) {
  out += "{\n      \"nro\": ";
  out += fmt::format_int(m.nro).c_str();
  const std::pair<const char*, const std::string*> texts[] = {{"email", &m.email},
                                                              {"comprobante", &m.comprobante},
                                                              {"tercero", &m.supplier},
                                                              {"proveedor", &m.name}};
  for (const auto& [key, value] : texts) {
    out += ",\n      \"";
    out += key;
    out += "\": ";
    append_json_text(out, *value);
  }
  if (!m.attachment.empty()) {
    out += ",\n      \"attachment\": ";
    append_json_text(out, m.attachment);
    out += ",\n      \"sent\": ";
    if (m.sent.empty()) {
      out += "null";
    } else if (m.sent == kserv::kOutcomeSent) {
      out += "true";
    } else {
      append_json_text(out, m.sent);
    }
  }
  out += "\n    }";
}

void write_summary(const RunOutcome& r, const std::function<void(std::string_view)>& put) {
  // Keys in the order a reader of the summary finds them documented.
  SummaryWriter out(put);
  out.member("GlobalResponse", r.global_response);
  out.member("GlobalRequest", r.global_request);
  out.member("GLO:TREG", r.treg);
  out.member("pages", r.pages);
  out.array_member("messages", r.messages.size(), [&](std::size_t n) {
    const ShownMessage& m = r.messages[n];
    return Json{{"caption", m.caption}, {"text", m.text}, {"icon", m.icon}};
  });
  Json progress = nullptr;
  if (r.progress_shown) {
    progress = {{"title", r.progress_title},
                {"userstring", r.progress_userstring},
                {"pcttext", r.progress_pcttext},
                {"thermometer", r.progress_thermometer}};
  }
  out.member("progress", progress);
  // The vouchers in order: reading them one by one keeps one in memory.
  auto mail = r.mail.begin();
  out.array_member("mail", r.mail.size(),
                   [&](std::size_t, std::string& text) { append_mail_element(text, *mail++); });
  out.member("mail_failed", r.mails_failed);
  // The mails of earlier runs this run sent first, apart from its own.
  out.array_member("earlier_mail", r.earlier_mail.size(), [&](std::size_t n) {
    const RunOutcome::EarlierMail& m = r.earlier_mail[n];
    return Json{{"comprobante", m.comprobante},
                {"tercero", m.supplier},
                {"email", m.email},
                {"sent", m.sent == kserv::kOutcomeSent ? Json(true) : Json(m.sent)}};
  });
  out.member("earlier_mail_sent", r.earlier_mail_sent());
  out.member("mail_left", r.mail_left);
  out.member("mail_folder", r.mail_folder.empty() ? Json(nullptr) : Json(r.mail_folder));
  out.array_member("rru", r.rru.size(), [&](std::size_t n) { return Json(r.rru[n]); });
  out.member("rru_waiting", r.rru_waiting);
  out.array_member("output_failures", r.output_failures.size(),
                   [&](std::size_t n) { return Json(r.output_failures[n]); });
  out.array_member("warnings", r.warnings.size(),
                   [&](std::size_t n) { return Json(r.warnings[n]); });
  out.member("printed", r.printed);
  out.member("print_failure", r.print_failure.empty() ? Json(nullptr) : Json(r.print_failure));
  // One print job per cheque stock: the layout each needs in the printer.
  out.array_member("jobs", r.jobs.size(), [&](std::size_t n) {
    const RunOutcome::Job& j = r.jobs[n];
    return Json{{"stock", j.stock.empty() ? Json(nullptr) : Json(j.stock)},
                {"accounts", j.accounts},
                {"pages", j.pages},
                {"cheques", j.cheques},
                {"job", j.job.empty() ? Json(nullptr) : Json(j.job)},
                {"estado", j.estado},
                {"motivo", j.motivo}};
  });
  out.array_member("bank_files", r.bank_files.size(),
                   [&](std::size_t n) { return Json(r.bank_files[n]); });
  // Every cheque the run issued or printed again, as the register has it now.
  auto cheque = r.cheques.begin();
  out.array_member("cheques", r.cheques.size(), [&](std::size_t) {
    const ChequeSummary& c = *cheque++;
    return Json{{"banco", c.banco}, {"cuenta", c.cuenta}, {"cheque", c.cheque},
                {"orden", c.orden}, {"estado", c.estado}, {"motivo", c.motivo}};
  });
  out.member("cheques_unprinted", r.cheques_unprinted);
  out.member("interrupted", r.interrupted);
  out.member("stop_message", r.stop_message.empty() ? Json(nullptr) : Json(r.stop_message));
  out.member("connection_lost", r.connection_lost);
  // A dry run's vouchers, as they would be printed; absent from a real run's.
  if (r.dry_run) {
    out.member("dry_run", true);
    out.array_member("rehearsed", r.rehearsed.size(), [&](std::size_t n) {
      const RehearsedVoucher& v = r.rehearsed[n];
      return Json{{"clase", v.clase},    {"orden", v.consecutive},  {"comprobante", v.comprobante},
                  {"cheque", v.cheque},  {"proveedor", v.supplier}, {"banco", v.bank},
                  {"cuenta", v.account}, {"valor", v.amount}};
    });
  }
  out.member("orders_done", r.orders_done);
  out.member("orders_selected", r.orders_selected);
  out.member("orders_refused", r.orders_refused());
  out.member("exit_status", run_exit_status(r));
  out.end();
}

}  // namespace

int RunOutcome::earlier_mail_sent() const {
  int sent = 0;
  for (const EarlierMail& m : earlier_mail) sent += m.sent == kserv::kOutcomeSent ? 1 : 0;
  return sent;
}

int run_exit_status(const RunOutcome& r) {
  // Nobody asked a loop stopped for its error log to stop.
  if (r.interrupted) return r.stop_message.empty() ? kRunInterrupted : kRunOutputFailed;
  // What the run posted before is put out; what it could not reach is not.
  if (r.connection_lost) return kRunOutputFailed;
  if (r.global_response != 1) return kRunStopped;
  if (!r.print_failure.empty() || r.mails_failed > 0 || r.mail_left > 0 ||
      !r.output_failures.empty() || r.rru_waiting > 0 || (r.posting && r.cheques_unprinted > 0))
    return kRunOutputFailed;
  if (r.orders_refused() > 0) return kRunOrdersRefused;
  return kRunComplete;
}

bool write_summary(const RunOutcome& r, std::FILE* out) {
  bool written = true;
  write_summary(r, [out, &written](std::string_view piece) {
    if (written && std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) written = false;
  });
  return written && std::fflush(out) == 0;
}

std::string summary_json(const RunOutcome& r) {
  std::string text;
  write_summary(r, [&text](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace app
