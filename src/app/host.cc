/*
 * Carries a front end's options into one run of VOQ73 and brings back what happened as a
 * RunOutcome in UTF-8. run_once opens the session, copies the options into its globals and into
 * the device, printer, mail and console settings, calls the procedure, then gathers its report,
 * the mail outcomes and the recorded messages before closing the session. Around it stand the
 * parsers for option values, the merge with the configuration, the company check and the moving of
 * first cheque numbers. print_pending turns unprinted cheques into a selection and goes through
 * run_once as well.
 */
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
    // The inner window asks this one for the value of each progress bar, so the bars move without
    // being copied across. Control numbers start at 1 and the layout's array at 0, hence c - 1.
    // The lambda holds this, so the inner window must not outlive the wrapper, which owns it.
    for (int c = 1; c <= control_count(); ++c) {
      if (layout.controls[c - 1].kind == window::ControlKind::kProgress)
        inner_->bind(c, [this, c] { return value(c); });
    }
  }
  // Closing has to happen here: once a base destructor runs, on_close no longer dispatches to this
  // class, and inner_ is already gone.
  ~RecordingWindow() override { close(); }

 protected:
  // What the window shows is kept as it changes: its texts as soon as they
  // are written (an open window shows them at once), the bar as last
  // redisplayed. Each hook keeps only what it changed.
  void on_open() override {
    // The inner window opens first; then the title, both texts and the bar are copied, so the
    // outcome is filled even if nothing changes afterwards.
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
  // Each call overwrites the last value, so the outcome ends with what the window showed last, not
  // with a history.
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
    // The wrapper takes ownership of the window made by the real form; the procedure sees only the
    // wrapper.
    return std::make_unique<RecordingWindow>(layout, shown_.make_window(layout), outcome_);
  }
  std::unique_ptr<window::Previewer> make_previewer() override { return shown_.make_previewer(); }
  window::Button message(const window::Message& m) override {
    // Recorded before it is shown, so the messages stand in the order they were raised. run_once
    // later searches their captions to explain mail that was not sent.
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
    // A constructor cannot return the error number that emplace_back gives, so it is thrown as a
    // system_error.
    if (int failed = emplace_back(clase, consecutive); failed != 0)
      throw std::system_error(failed, std::generic_category(), "selection");
  }
}

int Selection::emplace_back(std::string_view clase, std::string_view consecutive) {
  // The queue has one record buffer: it is cleared, filled and then added, so no field of the
  // previous order carries over into this one.
  queue_.clear();
  queue_.CLASE = cp(clase);
  queue_.CNSCIG = cp(consecutive);
  return queue_.add();
}

std::pair<std::string, std::string> Selection::at(std::size_t n) const {
  // Callers count from 0 and the queue from 1, so at(0) reads entry 1.
  const kdata::QGCIGRecord e = queue_.entry(n + 1);
  return {text::to_utf8(e.CLASE.view()), text::to_utf8(e.CNSCIG.view())};
}

// Tells where the order now in the global QGCIG buffer stands in the queue, counting from 1; 0
// means none has been found yet. While the buffer still holds the order found last, the queue is
// not read again.
std::size_t SelectionPosition::find() {
  const auto& QGCIG = kdata::session().GLO.QGCIG;
  if (position_ == 0 || !same_order(found_, QGCIG)) {
    // The search goes forward from the last position, so a repeated order gets its later place:
    // with A, B, A in the queue, the answers are 1, 2 and 3 as the buffer moves along. If nothing
    // matches, the earlier position stands.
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
  // "N:123" gives "N" and "123". A missing colon, a second one or nothing after it is refused and
  // leaves out untouched; an empty part before the colon is accepted.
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
  // The whole part must be consumed, so "12pt" fails, as do "0x" with no digits and a number too
  // large for int. "0xFF" gives 255.
  if (part.empty() || ec != std::errc() || at != end) return std::nullopt;
  return n;
}

}  // namespace

// Reads up to four parts separated by commas and puts them into d. Numbers are stored as they are
// read, so after a false return d may already hold some of them; the typeface is written only on
// success.
bool parse_font(const std::string& spec, window::DeviceChoice& d, std::string& error) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits by hand so that empty parts are kept: "Arial,,255" gives three parts, the second of
  // them empty.
  while (true) {
    std::size_t comma = spec.find(',', start);
    parts.push_back(spec.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  int* numbers[] = {&d.font_size, &d.font_color, &d.font_style};
  bool ok = parts.size() <= 4;
  for (std::size_t i = 1; ok && i < parts.size(); ++i) {
    // An empty part counts as 0, so "Arial,,255" means size 0 and colour 255.
    auto n = parts[i].empty() ? std::optional<int>(0) : font_number(parts[i]);
    ok = n.has_value();
    if (ok) *numbers[i - 1] = *n;
  }
  if (!ok) {
    error = "espera TIPO,TAMAÑO,COLOR,ESTILO (números en los tres últimos), no " + spec;
    return false;
  }
  d.typeface = cp(parts[0]);
  // Numbers left out at the end are set to 0, not left as they were: "Arial,10" gives size 10,
  // colour 0 and style 0.
  for (std::size_t i = parts.size(); i < 4; ++i) *numbers[i - 1] = 0;
  return true;
}

void apply_config(const HostConfig& c, RunOptions& o, bool dest_given, bool copies_given,
                  bool landscape_given) {
  // What the user gave on the command line wins: a configured value enters only where the field is
  // still empty.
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
  // An empty destination given on purpose must stay empty, which the field alone cannot show;
  // hence the flag.
  if (!dest_given) fill(o.dest, c.destination);
  fill(o.tmpfile, c.tmpfile);
  fill(o.printer, c.printer);
  fill(o.genprint, c.genprint);
  fill(o.font, c.font);
  fill(o.form, c.form);
  // A number or a bool has no empty state to test, so the caller says whether the option was
  // given.
  if (!copies_given && c.copies) o.copies = *c.copies;
  if (!landscape_given && c.landscape) o.landscape = *c.landscape;
  fill(o.smtp_url, c.smtp_url);
  fill(o.smtp_user, c.smtp_user);
  fill(o.smtp_password_file, c.smtp_password_file);
  fill(o.outbox, c.outbox);
}

namespace {
// Declared ahead because run_once needs it for a rehearsal, while its body stands further down
// beside the parser it uses.
std::optional<std::string> move_first_cheques_here(const RunOptions& o,
                                                   std::vector<std::string>* said);
}  // namespace

// Returns nullopt with error set when the run could not be prepared. A refused first cheque in a
// rehearsal, or a refused posting right, comes back as an outcome instead. From here on, each
// return has to close the session that open_database opened.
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
    // The rehearsal begins before the first cheque numbers are moved, so that the moves belong to
    // it. Without dry_run this function moves no numbers; move_first_cheques does that in a
    // session of its own.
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
  // Copying the queue can throw a system_error; it is turned into an error text here so that the
  // session still gets closed.
  try {
    db.GLO.QGCIG = o.select.queue();  // its buffer the last order, as if added here
  } catch (const std::system_error& e) {
    error = std::string("no se pudo guardar la selección: ") + e.code().message();
    kdata::close_session();
    return std::nullopt;
  }

  kserv::DeviceRequest& request = kserv::device_request();
  // The request is shared state that outlives the run, so it is reset first; otherwise a field not
  // set below would keep the value of an earlier run.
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

  // Starts from the defaults and replaces only the settings that were given. The outcomes of
  // earlier runs are cleared below, because the summary reads that whole list as this run's mail.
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
  // The position lives inside the lambda, which is mutable so that it remembers its place between
  // calls; a new run starts again from 0.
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
  // A front end with its own form uses that one, and the console settings above are then not used.
  // console_ui is declared before ui and scoped because they refer to it and must be destroyed
  // first.
  if (!o.ui)
    console_ui = std::make_unique<window::ConsoleUi>(
        std::move(console), 2, 0, o.never_wait ? std::optional<bool>(false) : std::nullopt);
  SummaryUi ui(o.ui ? *o.ui : *console_ui, outcome);
  window::ScopedUi scoped(ui);

  // Posting needs its own right, asked before the procedure runs: refused,
  // nothing is opened, posted or numbered, and the access check says why.
  const bool posting = !o.string99.empty() && o.string99.front() == '0';
  if (posting && kserv::O_VERIFI(*user, *application, kserv::kPostingProcess) == 0) {
    // The procedure is skipped but the gathering below still runs, so the caller learns of the
    // refusal from global_response 2 and the recorded messages.
    db.GlobalResponse = 2;
  } else {
    VOQ73();
  }
  // tray refers to the shared object, so this reset keeps from_tray, renumber and the stacks from
  // reaching the next run.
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
  // The dispatch leaves no code for a missing sender, so it is recognised by the caption of its
  // message. The caption here must match that message letter for letter.
  bool no_sender = false;
  for (const auto& shown : outcome.messages)
    no_sender = no_sender || shown.caption == "Revise la Variable RPT:DirEnviaPago";
  // The mail routine's outcomes of each attachment, in the order they came.
  std::unordered_map<std::string_view, std::vector<const kserv::MailOutcome*>> sent_of;
  for (const auto& sent : mails) {
    // Outcomes marked earlier are listed apart and kept out of the map, so they cannot be matched
    // to this run's vouchers.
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
      // One attachment may have several outcomes. The last one is the text shown, while each
      // failure is counted: one failed outcome followed by a successful one shows the success and
      // adds 1 to mails_failed.
      for (const kserv::MailOutcome* sent : found->second) {
        s.sent = sent->outcome();
        if (sent->result == kserv::MailResult::kFailed) ++outcome.mails_failed;
      }
    }
    // A voucher without an attachment keeps an empty result and is not counted as failed.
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
    // Both states count as unprinted: a number that was issued but has no later state has not been
    // reported as printed.
    if (c.estado == kutil::kChequeUnprinted || c.estado == kutil::kChequeIssued)
      ++outcome.cheques_unprinted;
    if (int failed = outcome.cheques.push_back(summary); failed != 0) {
      outcome.output_failures.push_back(
          fmt::format("No se pudo guardar la lista de cheques ({}).", std::strerror(failed)));
      break;
    }
  }
  // Cleared only after the loop, since report gives access to the same lists; the same holds for
  // mail and rehearsed.
  voq73::mutable_last_run_report().cheques.clear();
  for (const auto& v : report.rehearsed)
    outcome.rehearsed.push_back({text::to_utf8(v.clase), text::to_utf8(v.consecutive),
                                 text::to_utf8(v.comprobante), text::to_utf8(v.cheque),
                                 text::to_utf8(v.supplier), text::to_utf8(v.bank),
                                 text::to_utf8(v.account), v.amount});
  voq73::mutable_last_run_report().rehearsed.clear();
  // Called for real runs too. It comes after the results have been copied and before the session's
  // own error records are read.
  db.end_rehearsal();
  // The session's own records: another clerk's run on the same database
  // adds its own at the same time.
  for (const std::string& text : db.rru_texts()) outcome.rru.push_back(text::to_utf8(text));
  // The log and its path are taken through db, so both lines must stay ahead of close_session.
  outcome.rru_waiting = db.flush_error_log();
  outcome.rru_journal = db.journal_path();
  kdata::close_session();
  return outcome;
}

// Fields are written without names, so spill_decode must read the same six in the same order. A
// new field has to be added at the same place in both lists.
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
  // The number is what follows the last colon: "01:123:500" gives bank 01, account 123 and number
  // 500. A plain "500" leaves bank and account as they were, and the caller reads an empty bank as
  // "find the account from the selection".
  std::size_t last = value.rfind(':');
  std::string digits = last == std::string::npos ? value : value.substr(last + 1);
  if (last != std::string::npos) {
    std::size_t first = value.find(':');
    // A single colon, as in "01:500", does not tell the bank from the account, so it is refused.
    if (first == last) return false;
    bank = value.substr(0, first);
    account = value.substr(first + 1, last - first - 1);
    if (bank.empty() || account.empty()) return false;
  }
  // At most nine digits, so the largest value, 999999999, fits in 32 bits and stoi cannot
  // overflow. Signs and spaces are refused here, and 0 by the return below.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  number = std::stoi(digits);
  return number > 0;
}

}  // namespace

// Checks only the form of the value, with the same splitter that the move uses, so an option can
// be refused before a database is opened.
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
  // The right to make a cheque run is asked before any number is touched. An empty application
  // falls back to the default one for this question.
  if (!user || !application || kserv::O_VERIFI(*user, *application, kserv::kDefaultProcess) == 0)
    return "el usuario no tiene permiso para la corrida de cheques";
  s.CFG.USUARIO = *user;
  kutil::cheque_run().stacks.clear();
  // Values are handled in the order given, and the first refusal ends the loop; moves made before
  // it have already been reported in said.
  for (const std::string& value : o.first_cheques) {
    std::string bank, account, error;
    std::int32_t number = 0;
    if (!split_first_cheque(value, bank, account, number)) {
      refused = "espera BANCO:CUENTA:NUMERO o NUMERO, no " + value;
      break;
    }
    // A bare number names no account, so it is derived from the selected orders; if that gives no
    // account, the value is refused with the reason.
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
      // The hint repeats the exact gap that was found, and appears only if the user has not
      // already given one.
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
  // With nothing to move, the database is not opened at all.
  if (o.first_cheques.empty()) return std::nullopt;
  if (auto failed = open_database(o.db)) return *failed;
  std::optional<std::string> refused = move_first_cheques_here(o, said);
  kdata::close_session();
  return refused;
}

// Returns the reason to refuse the company, or nullopt to go on; note carries a warning that does
// not stop the run. It reads through the thread's session, so one must already be open.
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
    // Leaves at the first match; codes passed before it are collected only for the message that a
    // failed search needs.
    if (text::same(epr.CODIGO.view(), text::clip(*company))) return std::nullopt;
    known.push_back(text::to_utf8(epr.CODIGO.clip()));
  }
  // An empty table cannot prove a company wrong, so the run may go on, with a note that nothing
  // was checked.
  if (known.empty()) {
    note = "la tabla de compañías (EPR) está vacía: no se comprobó la compañía " + o.company;
    return std::nullopt;
  }
  std::string list;
  // At most 20 codes are listed: with 23 known, the text shows 20 and ends in "y 3 más".
  for (std::size_t n = 0; n < known.size() && n < 20; ++n) list += (n ? ", " : "") + known[n];
  if (known.size() > 20) list += fmt::format(" y {} más", known.size() - 20);
  return "la compañía " + o.company +
         " no está en la tabla de compañías (EPR); las que hay: " + list;
}

// The options are taken by value, so the changes made below do not reach the caller's copy.
std::optional<RunOutcome> print_pending(RunOptions o, const kutil::ChequeFilter& filter,
                                        std::string& error) {
  if (auto failed = open_database(o.db)) {
    error = *failed;
    return std::nullopt;
  }
  std::string why;
  auto pending = kutil::unprinted_cheques(kdata::session(), filter, why);
  // Closed at once, because run_once opens its own session; the cheques found are already held in
  // pending.
  kdata::close_session();
  if (!pending) {
    error = text::to_utf8(why);
    return std::nullopt;
  }
  // One selection entry per order, in the register's order.
  o.select.clear();
  std::set<std::pair<bool, std::string>> taken;
  for (const kutil::ChequeState& c : *pending) {
    // Two cheques of the same order give one entry. The global flag is part of the key because a
    // "G" order and an "N" order may carry the same number.
    if (!taken.emplace(c.global, c.cnsorder).second) continue;
    if (int failed = o.select.emplace_back(c.global ? "G" : "N", text::to_utf8(c.cnsorder));
        failed != 0) {
      error = std::string("no se pudo guardar la selección: ") + std::strerror(failed);
      return std::nullopt;
    }
  }
  // No pending cheques is a success: the caller gets an empty outcome and no run is started.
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
  // The number goes first and the six texts follow; the decoder below depends on that order.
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

}  // namespace app
