#include "app/host.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/database.h"
#include "kdata/driver.h"
#include "kdata/kdata.h"
#include "kserv/getdev.h"
#include "kserv/mail.h"
#include "kserv/verifi.h"
#include "report/printer.h"
#include "report/render.h"
#include "text/process.h"
#include "text/text.h"
#include "voq73/run/run.h"
#include "voq73/run/voq73.h"
#include "voq73/voucher/voucher_loop.h"
#include "window/console.h"

namespace app {

namespace {

// A window that shows itself through another form's window and remembers
// what it last showed, for the run's summary.
class RecordingWindow : public window::Window {
 public:
  RecordingWindow(const window::WindowLayout& layout, std::unique_ptr<window::Window> inner,
                  RunOutcome& outcome)
      : Window(layout), inner_(std::move(inner)), outcome_(outcome) {
    for (int c = 1; c <= control_count(); ++c) {
      if (layout.controls[c - 1].kind == window::ControlKind::kProgress)
        inner_->bind(c, [this, c] { return value(c); });
    }
  }
  ~RecordingWindow() override { close(); }

 protected:
  // What the window shows is kept as it changes: its texts as soon as they
  // are written (an open window shows them at once), the bar as last
  // redisplayed. Each hook keeps only what it changed.
  void on_open() override {
    inner_->open();
    outcome_.progress_shown = true;
    remember_title();
    remember_text(2);
    remember_text(3);
    outcome_.progress_thermometer = value(1);
  }
  void on_text(int control) override {
    inner_->set_text(control, text(control));
    remember_text(control);
  }
  void on_title() override {
    inner_->set_title(title());
    remember_title();
  }
  void on_display() override {
    inner_->display();
    outcome_.progress_thermometer = value(1);
  }
  void on_close() override { inner_->close(); }

 private:
  void remember_title() { outcome_.progress_title = text::to_utf8(title()); }
  // Control 2 is the user's line, 3 the percentage; the others are not kept.
  void remember_text(int control) {
    if (control == 2) outcome_.progress_userstring = text::to_utf8(text(2));
    if (control == 3) outcome_.progress_pcttext = text::to_utf8(text(3));
  }

  std::unique_ptr<window::Window> inner_;
  RunOutcome& outcome_;
};

const char* icon_name(window::Icon icon) {
  switch (icon) {
    case window::Icon::kStop:
      return "stop";
    case window::Icon::kExclamation:
      return "exclamation";
    case window::Icon::kQuestion:
      return "question";
    case window::Icon::kInformation:
      return "information";
    default:
      return "none";
  }
}

// The form a run shows itself on, with every message and the progress
// window recorded.
class SummaryUi : public window::Ui {
 public:
  SummaryUi(window::Ui& shown, RunOutcome& outcome) : shown_(shown), outcome_(outcome) {}

  std::unique_ptr<window::Window> make_window(const window::WindowLayout& layout) override {
    return std::make_unique<RecordingWindow>(layout, shown_.make_window(layout), outcome_);
  }
  std::unique_ptr<window::Previewer> make_previewer() override { return shown_.make_previewer(); }
  window::Button message(const window::Message& m) override {
    outcome_.messages.push_back(
        {text::to_utf8(m.caption), text::to_utf8(m.text), icon_name(m.icon)});
    return shown_.message(m);
  }
  std::optional<window::DeviceChoice> device_dialog(const window::DeviceChoice& proposed,
                                                    bool host_cancels) override {
    return shown_.device_dialog(proposed, host_cancels);
  }

 private:
  window::Ui& shown_;
  RunOutcome& outcome_;
};

std::string cp(std::string_view utf8) { return text::from_utf8(utf8); }

}  // namespace

Selection::Selection(std::initializer_list<std::pair<std::string, std::string>> orders) {
  for (const auto& [clase, consecutive] : orders) {
    if (int failed = emplace_back(clase, consecutive); failed != 0)
      throw std::system_error(failed, std::generic_category(), "selection");
  }
}

int Selection::emplace_back(std::string_view clase, std::string_view consecutive) {
  queue_.clear();
  queue_.CLASE = cp(clase);
  queue_.CNSCIG = cp(consecutive);
  return queue_.add();
}

std::pair<std::string, std::string> Selection::at(std::size_t n) const {
  const kdata::QGCIGRecord e = queue_.entry(n + 1);
  return {text::to_utf8(e.CLASE.view()), text::to_utf8(e.CNSCIG.view())};
}

std::size_t SelectionPosition::find() {
  const auto& QGCIG = kdata::session().GLO.QGCIG;
  if (position_ == 0 || !same_order(found_, QGCIG)) {
    for (std::size_t n = position_ + 1; n <= QGCIG.count(); ++n) {
      kdata::QGCIGRecord e = QGCIG.entry(n);
      if (same_order(e, QGCIG)) {
        position_ = n;
        found_ = e;
        break;
      }
    }
  }
  return position_;
}

bool SelectionPosition::same_order(const kdata::QGCIGRecord& a, const kdata::QGCIGRecord& b) {
  return text::compare(a.CLASE, b.CLASE) == 0 && text::compare(a.CNSCIG, b.CNSCIG) == 0;
}

bool parse_selection(const std::string& text, std::pair<std::string, std::string>& out) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return false;
  if (text.find(':', colon + 1) != std::string::npos) return false;
  out = {text.substr(0, colon), text.substr(colon + 1)};
  return true;
}

namespace {

// A whole number in decimal, or in hexadecimal after "0x"; nothing else.
std::optional<int> font_number(std::string_view part) {
  int base = 10;
  if (part.starts_with("0x") || part.starts_with("0X")) {
    part.remove_prefix(2);
    base = 16;
  }
  int n = 0;
  const char* end = part.data() + part.size();
  auto [at, ec] = std::from_chars(part.data(), end, n, base);
  if (part.empty() || ec != std::errc() || at != end) return std::nullopt;
  return n;
}

}  // namespace

bool parse_font(const std::string& spec, window::DeviceChoice& d, std::string& error) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = spec.find(',', start);
    parts.push_back(spec.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  int* numbers[] = {&d.font_size, &d.font_color, &d.font_style};
  bool ok = parts.size() <= 4;
  for (std::size_t i = 1; ok && i < parts.size(); ++i) {
    auto n = parts[i].empty() ? std::optional<int>(0) : font_number(parts[i]);
    ok = n.has_value();
    if (ok) *numbers[i - 1] = *n;
  }
  if (!ok) {
    error = "espera TIPO,TAMAÑO,COLOR,ESTILO (números en los tres últimos), no " + spec;
    return false;
  }
  d.typeface = cp(parts[0]);
  for (std::size_t i = parts.size(); i < 4; ++i) *numbers[i - 1] = 0;
  return true;
}

void apply_config(const HostConfig& c, RunOptions& o, bool dest_given, bool copies_given,
                  bool landscape_given) {
  auto fill = [](std::string& field, const std::optional<std::string>& value) {
    if (field.empty() && value) field = *value;
  };
  fill(o.db, c.db);
  // The database's password is read by the driver at each connection, from
  // the file and never from an option.
  if (c.db_password_file) kdata::driver::set_postgresql_password_file(*c.db_password_file);
  fill(o.user, c.user);
  fill(o.application, c.application);
  fill(o.company, c.company);
  if (!dest_given) fill(o.dest, c.destination);
  fill(o.tmpfile, c.tmpfile);
  fill(o.printer, c.printer);
  fill(o.genprint, c.genprint);
  fill(o.font, c.font);
  fill(o.form, c.form);
  if (!copies_given && c.copies) o.copies = *c.copies;
  if (!landscape_given && c.landscape) o.landscape = *c.landscape;
  fill(o.smtp_url, c.smtp_url);
  fill(o.smtp_user, c.smtp_user);
  fill(o.smtp_password_file, c.smtp_password_file);
  fill(o.outbox, c.outbox);
}

namespace {
std::optional<std::string> move_first_cheques_here(const RunOptions& o,
                                                   std::vector<std::string>* said);
}  // namespace

std::optional<RunOutcome> run_once(const RunOptions& o, std::string& error) {
  if (auto failed = open_database(o.db)) {
    error = *failed;
    return std::nullopt;
  }
  // The names that decide access and the company must reach the globals as
  // they are: a character Windows-1252 cannot hold would turn one name into
  // another.
  const auto user = text::exact_cp1252(o.user);
  const auto application = text::exact_cp1252(o.application);
  const auto company = text::exact_cp1252(o.company);
  if (!user || !application || !company) {
    error = "el usuario, la aplicación o la compañía tiene caracteres que no se pueden guardar";
    kdata::close_session();
    return std::nullopt;
  }
  kdata::Session& db = kdata::session();
  RunOutcome outcome;
  outcome.dry_run = o.dry_run;
  if (o.dry_run) {
    if (int started = db.begin_rehearsal(); started != kdata::kOk) {
      error = started == kdata::kLocked
                  ? "la base de datos está bloqueada por otro usuario; la prueba no se hizo"
                  : "no se pudo empezar la prueba: " + text::to_utf8(db.last_error());
      kdata::close_session();
      return std::nullopt;
    }
    if (!o.first_cheques.empty()) {
      if (auto refused = move_first_cheques_here(o, &outcome.said)) {
        outcome.refused = "--first-cheque: " + *refused;
        kdata::close_session();
        return outcome;
      }
    }
  }
  db.CFG.USUARIO = *user;
  db.CFG.APLICACION = *application;
  db.GLO.CIAUSR = *company;
  db.GLO.STRING99 = cp(o.string99);
  try {
    db.GLO.QGCIG = o.select.queue();  // its buffer the last order, as if added here
  } catch (const std::system_error& e) {
    error = std::string("no se pudo guardar la selección: ") + e.code().message();
    kdata::close_session();
    return std::nullopt;
  }

  kserv::DeviceRequest& request = kserv::device_request();
  request = kserv::DeviceRequest{};
  request.destination = cp(o.dest);
  request.tmp_base = cp(o.tmpfile);
  request.printer = cp(o.printer);
  request.genprint = cp(o.genprint);
  request.copies = o.copies;
  request.landscape = o.landscape;
  request.cancel = o.cancel;
  if (!o.font.empty() && !parse_font(o.font, request, error)) {
    kdata::close_session();
    return std::nullopt;
  }
  if (!o.printer.empty()) report::printer_settings().set_device(o.printer);
  report::printer_settings().set_blank_paper(o.form == "blank");
  report::printer_settings().set_job_wait(o.print_wait);
  kutil::ChequeRun& tray = kutil::cheque_run();
  tray.from_tray = !o.first_cheques.empty();
  tray.renumber = o.renumber;

  kserv::MailConfig mail;
  if (!o.smtp_url.empty()) mail.smtp_url = o.smtp_url;
  if (!o.smtp_user.empty()) mail.user = o.smtp_user;
  if (!o.smtp_password_file.empty()) mail.password_file = o.smtp_password_file;
  if (!o.outbox.empty()) mail.outbox = o.outbox;
  kserv::set_mail_config(mail);
  kserv::clear_mail_outcomes();

  window::ConsoleSettings console;
  console.print = o.print;
  if (!o.print_source.empty()) console.print_source = o.print_source;
  console.progress_count = [position = SelectionPosition{}]() mutable {
    const std::size_t at = position.find();
    return window::ProgressCount{static_cast<int>(at),
                                 static_cast<int>(kdata::session().GLO.QGCIG.count())};
  };
  console.preview_pdf = o.preview_pdf;
  console.pdf_writer = [](const text::PageFiles& pages,
                          const std::string& path) -> std::optional<std::string> {
    report::Status s = report::render_pdf(pages, path);
    if (s.ok()) return std::nullopt;
    // A preview not written is an output of the run that failed, as any other.
    voq73::mutable_last_run_report().output_failures.push_back(
        text::from_utf8("No se pudo escribir la vista previa PDF " + path + ": " + s.message()));
    return s.message();
  };
  std::unique_ptr<window::ConsoleUi> console_ui;
  if (!o.ui)
    console_ui = std::make_unique<window::ConsoleUi>(
        std::move(console), 2, 0, o.never_wait ? std::optional<bool>(false) : std::nullopt);
  SummaryUi ui(o.ui ? *o.ui : *console_ui, outcome);
  window::ScopedUi scoped(ui);

  // Posting needs its own right, asked before the procedure runs: refused,
  // nothing is opened, posted or numbered, and the access check says why.
  const bool posting = !o.string99.empty() && o.string99.front() == '0';
  if (posting && kserv::O_VERIFI(*user, *application, kserv::kPostingProcess) == 0) {
    db.GlobalResponse = 2;
  } else {
    VOQ73();
  }
  tray = kutil::ChequeRun{};

  outcome.global_response = db.GlobalResponse;
  outcome.global_request = db.GlobalRequest;
  outcome.treg = db.GLO.TREG;
  outcome.orders_selected = static_cast<int>(db.GLO.QGCIG.count());
  const voq73::RunReport& report = voq73::last_run_report();
  outcome.pages = report.pages;
  outcome.print_failure = text::to_utf8(report.print_failure);
  outcome.printed = report.printed;
  for (const voq73::RunReport::Job& j : report.jobs) {
    RunOutcome::Job job{text::to_utf8(j.stock),
                        {},
                        j.pages,
                        j.cheques,
                        text::to_utf8(j.job),
                        text::to_utf8(j.estado),
                        text::to_utf8(j.reason)};
    for (const auto& a : j.accounts) job.accounts.push_back(text::to_utf8(a));
    outcome.jobs.push_back(std::move(job));
  }
  for (const std::string& file : report.bank_files)
    outcome.bank_files.push_back(text::to_utf8(file));
  for (const auto& failure : report.output_failures)
    outcome.output_failures.push_back(text::to_utf8(failure));
  for (const auto& warning : report.warnings) outcome.warnings.push_back(text::to_utf8(warning));
  const auto& mails = kserv::mail_outcomes();
  bool no_sender = false;
  for (const auto& shown : outcome.messages)
    no_sender = no_sender || shown.caption == "Revise la Variable RPT:DirEnviaPago";
  // The mail routine's outcomes of each attachment, in the order they came.
  std::unordered_map<std::string_view, std::vector<const kserv::MailOutcome*>> sent_of;
  for (const auto& sent : mails) {
    if (sent.earlier) {
      outcome.earlier_mail.push_back(
          {sent.voucher, sent.supplier, sent.recipients, sent.outcome()});
      continue;
    }
    sent_of[sent.attachment].push_back(&sent);
  }
  outcome.mail_left = report.mail_left;
  outcome.mail_folder = report.mail_folder;
  if (!report.mail_folder_error.empty())
    outcome.output_failures.push_back(report.mail_folder_error);
  for (const voq73::RunReport::Mail& m : report.mail) {
    MailSummary s{m.nro,
                  text::to_utf8(text::clip(m.email)),
                  text::to_utf8(text::clip(m.comprobante)),
                  text::to_utf8(m.attachment),
                  "",
                  text::to_utf8(text::clip(m.supplier)),
                  text::to_utf8(text::clip(m.name))};
    if (auto found = sent_of.find(s.attachment); !m.attachment.empty() && found != sent_of.end()) {
      for (const kserv::MailOutcome* sent : found->second) {
        s.sent = sent->outcome();
        if (sent->result == kserv::MailResult::kFailed) ++outcome.mails_failed;
      }
    }
    if (s.sent.empty() && !m.attachment.empty()) {
      // Not handed to the mail routine: the dispatch said why in a message,
      // the missing sender first.
      s.sent = no_sender ? "no enviado: falta el remitente (RPT:DirEnviaPago)"
                         : "no enviado: el proveedor " + s.supplier + " no tiene correo";
      ++outcome.mails_failed;
    }
    if (int failed = outcome.mail.push_back(s); failed != 0)
      outcome.output_failures.push_back(
          fmt::format("No se pudo guardar el resumen del comprobante {} ({}).", s.comprobante,
                      std::strerror(failed)));
  }
  // The host's copy is the one kept; the procedure's goes with its file.
  voq73::mutable_last_run_report().mail.clear();
  outcome.posting = report.posting;
  outcome.interrupted = report.interrupted;
  outcome.connection_lost = report.connection_lost;
  outcome.orders_done = report.orders_done;
  outcome.stop_message = text::to_utf8(report.stop_message);
  if (!report.register_failure.empty())
    outcome.output_failures.push_back("No se pudo registrar el estado de los cheques: " +
                                      text::to_utf8(report.register_failure));
  for (const kutil::ChequeState& c : report.cheques) {
    ChequeSummary summary{text::to_utf8(c.banco),  text::to_utf8(c.cta_bco),
                          text::to_utf8(c.cheque), text::to_utf8(c.cnsorder),
                          text::to_utf8(c.estado), text::to_utf8(c.reason)};
    if (c.estado == kutil::kChequeUnprinted || c.estado == kutil::kChequeIssued)
      ++outcome.cheques_unprinted;
    if (int failed = outcome.cheques.push_back(summary); failed != 0) {
      outcome.output_failures.push_back(
          fmt::format("No se pudo guardar la lista de cheques ({}).", std::strerror(failed)));
      break;
    }
  }
  voq73::mutable_last_run_report().cheques.clear();
  for (const auto& v : report.rehearsed)
    outcome.rehearsed.push_back({text::to_utf8(v.clase), text::to_utf8(v.consecutive),
                                 text::to_utf8(v.comprobante), text::to_utf8(v.cheque),
                                 text::to_utf8(v.supplier), text::to_utf8(v.bank),
                                 text::to_utf8(v.account), v.amount});
  voq73::mutable_last_run_report().rehearsed.clear();
  db.end_rehearsal();
  // The session's own records: another clerk's run on the same database
  // adds its own at the same time.
  for (const std::string& text : db.rru_texts()) outcome.rru.push_back(text::to_utf8(text));
  outcome.rru_waiting = db.flush_error_log();
  outcome.rru_journal = db.journal_path();
  kdata::close_session();
  return outcome;
}

void spill_encode(const ChequeSummary& c, text::SpillWriter& out) {
  for (const std::string* t : {&c.banco, &c.cuenta, &c.cheque, &c.orden, &c.estado, &c.motivo})
    out.text(*t);
}

void spill_decode(text::SpillReader& in, ChequeSummary& c) {
  for (std::string* t : {&c.banco, &c.cuenta, &c.cheque, &c.orden, &c.estado, &c.motivo})
    *t = in.text();
}

void request_stop() { voq73::request_stop(); }
void reset_stop() { voq73::reset_stop(); }

namespace {

// "BANK:ACCOUNT:N" or "N" into its parts; false when it is neither.
bool split_first_cheque(const std::string& value, std::string& bank, std::string& account,
                        std::int32_t& number) {
  std::size_t last = value.rfind(':');
  std::string digits = last == std::string::npos ? value : value.substr(last + 1);
  if (last != std::string::npos) {
    std::size_t first = value.find(':');
    if (first == last) return false;
    bank = value.substr(0, first);
    account = value.substr(first + 1, last - first - 1);
    if (bank.empty() || account.empty()) return false;
  }
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  number = std::stoi(digits);
  return number > 0;
}

}  // namespace

bool parse_first_cheque(const std::string& value) {
  std::string bank, account;
  std::int32_t number = 0;
  return split_first_cheque(value, bank, account, number);
}

namespace {

// move_first_cheques on the thread's open session.
std::optional<std::string> move_first_cheques_here(const RunOptions& o,
                                                   std::vector<std::string>* said) {
  kdata::Session& s = kdata::session();
  std::optional<std::string> refused;
  const auto user = text::exact_cp1252(o.user);
  const auto application = text::exact_cp1252(
      o.application.empty() ? std::string(kserv::kDefaultApplication) : o.application);
  if (!user || !application || kserv::O_VERIFI(*user, *application, kserv::kDefaultProcess) == 0)
    return "el usuario no tiene permiso para la corrida de cheques";
  s.CFG.USUARIO = *user;
  kutil::cheque_run().stacks.clear();
  for (const std::string& value : o.first_cheques) {
    std::string bank, account, error;
    std::int32_t number = 0;
    if (!split_first_cheque(value, bank, account, number)) {
      refused = "espera BANCO:CUENTA:NUMERO o NUMERO, no " + value;
      break;
    }
    if (bank.empty()) {
      std::vector<std::pair<std::string, std::string>> orders;
      for (std::size_t n = 0; n < o.select.size(); ++n) {
        const auto& [clase, cns] = o.select.at(n);
        orders.emplace_back(cp(clase), cp(cns));
      }
      auto only = kutil::selection_account(s, orders, error);
      if (!only) {
        refused = text::to_utf8(error);
        break;
      }
      std::tie(bank, account) = *only;
    } else {
      bank = cp(bank);
      account = cp(account);
    }
    kutil::RegisterOutcome moved = kutil::move_first_cheque(
        s, bank, account, number, {o.first_cheque_gap_limit, o.first_cheque_gap});
    if (!moved.done) {
      refused = text::to_utf8(moved.message);
      if (moved.gap_over_limit > 0 && !o.first_cheque_gap)
        *refused += fmt::format("; si ese es el talonario, repita con --first-cheque-gap {}",
                                moved.gap_over_limit);
      break;
    }
    if (said) said->push_back(text::to_utf8(moved.message));
  }
  return refused;
}

}  // namespace

std::optional<std::string> move_first_cheques(const RunOptions& o, std::vector<std::string>* said) {
  if (o.first_cheques.empty()) return std::nullopt;
  if (auto failed = open_database(o.db)) return *failed;
  std::optional<std::string> refused = move_first_cheques_here(o, said);
  kdata::close_session();
  return refused;
}

std::optional<std::string> company_refusal(const RunOptions& o, std::string& note) {
  const bool posting = !o.string99.empty() && o.string99.front() == '0';
  if (posting && text::is_blank(o.company))
    return "una corrida que contabiliza (--post) necesita la compañía: dé --company o company "
           "en [user] de la configuración";
  if (text::is_blank(o.company)) return std::nullopt;
  const auto company = text::exact_cp1252(o.company);
  if (!company)
    return "la compañía \"" + o.company + "\" tiene caracteres que no se pueden guardar";
  kdata::File<kdata::EPRRecord> epr{kdata::session()};
  if (epr.set_sql("SELECT * FROM EPR ORDER BY CODIGO") != kdata::kOk)
    return "no se pudo leer la tabla de compañías (EPR): " + text::to_utf8(epr.error_text());
  std::vector<std::string> known;
  while (epr.next() == kdata::kOk) {
    if (text::same(epr.CODIGO.view(), text::clip(*company))) return std::nullopt;
    known.push_back(text::to_utf8(epr.CODIGO.clip()));
  }
  if (known.empty()) {
    note = "la tabla de compañías (EPR) está vacía: no se comprobó la compañía " + o.company;
    return std::nullopt;
  }
  std::string list;
  for (std::size_t n = 0; n < known.size() && n < 20; ++n) list += (n ? ", " : "") + known[n];
  if (known.size() > 20) list += fmt::format(" y {} más", known.size() - 20);
  return "la compañía " + o.company +
         " no está en la tabla de compañías (EPR); las que hay: " + list;
}

std::optional<RunOutcome> print_pending(RunOptions o, const kutil::ChequeFilter& filter,
                                        std::string& error) {
  if (auto failed = open_database(o.db)) {
    error = *failed;
    return std::nullopt;
  }
  std::string why;
  auto pending = kutil::unprinted_cheques(kdata::session(), filter, why);
  kdata::close_session();
  if (!pending) {
    error = text::to_utf8(why);
    return std::nullopt;
  }
  // One selection entry per order, in the register's order.
  o.select.clear();
  std::set<std::pair<bool, std::string>> taken;
  for (const kutil::ChequeState& c : *pending) {
    if (!taken.emplace(c.global, c.cnsorder).second) continue;
    if (int failed = o.select.emplace_back(c.global ? "G" : "N", text::to_utf8(c.cnsorder));
        failed != 0) {
      error = std::string("no se pudo guardar la selección: ") + std::strerror(failed);
      return std::nullopt;
    }
  }
  if (o.select.empty()) return RunOutcome{};
  // A reprint: nothing is posted, no number is drawn, and the pages go to
  // the printer without a question.
  o.string99.clear();
  o.first_cheques.clear();
  o.renumber = false;
  o.dest = std::string(kserv::kPrinterDestination);
  o.tmpfile.clear();
  o.print = true;
  o.print_source = "--print-pending";
  o.never_wait = true;
  o.preview_pdf.clear();
  o.cancel = false;
  return run_once(o, error);
}

void spill_encode(const MailSummary& m, text::SpillWriter& out) {
  out.number(m.nro);
  for (const std::string* t :
       {&m.email, &m.comprobante, &m.attachment, &m.sent, &m.supplier, &m.name})
    out.text(*t);
}

void spill_decode(text::SpillReader& in, MailSummary& m) {
  m.nro = static_cast<long>(in.number());
  for (std::string* t : {&m.email, &m.comprobante, &m.attachment, &m.sent, &m.supplier, &m.name})
    *t = in.text();
}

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
