// voq73 mail --retry DIR [--db LOCATION] [--smtp URL]: sends the mail waiting
// in DIR, the folder a run left its mail in or an outbox a person has
// reviewed.
//
// With --db, the mails a killed run left pending are settled first against
// that database: waiting when their order was committed, removed when not.
// Each waiting .eml goes as it is stored, to the addresses of its To and Cc
// headers, from the address of its From header. What went is moved to
// DIR/enviados; what did not stays, its reason rewritten; a held mail, one
// left pending, and one unsure (left being sent by a process that died, or
// taken whole by a server that never answered) are not sent, and the error
// output says why and what to do. Exit status 0 when everything went, 3 when
// some mail remains, 1 when the folder or the database cannot be read, 2 for
// wrong options or configuration. The server comes from --smtp, else the
// host's configuration file, else VOQ73_SMTP_URL.
//
// voq73 mail --list DIR: every mail of DIR that waits, is held, is unsure or
// is pending, one a line: its number, state, supplier, voucher, Message-ID
// and reason, separated by tabs.
//
// voq73 mail --release ID --dir DIR sends the unsure mail ID (its number or
// file name), recorded as released by the user; with --to ADDRESS it sends a
// held, waiting or unsure mail to that address instead of its own (the
// address checked first, the mail's To replaced and its hold lifted, nothing
// edited by hand); --discard ID --dir DIR puts
// an unsure or held mail aside, unsent, in DIR/descartados. Exit status 0
// when done, 3 when the mail stays (not sent), 2 when ID names no mail the
// decision applies to, 1 when the folder cannot be read or is in use.
//
// voq73 mail --resend CE-22 --db LOCATION --dir DIR [--to ADDRESS] [--company
// CODE]: the remittance advice of the posted voucher CE-22 made again from
// the database (voq73::posted_advice, read-only: nothing is posted, numbered
// or settled) and sent once more, to the supplier's addresses or to ADDRESS,
// with the company's blind copy when "RPT:CopiaPagos" names one, through the
// mail routine the run sends with. The mail is kept in DIR before it goes and
// moved to DIR/enviados once the server took it, with a record line
// X-VOQ73-Reenviado naming the time, the user and the addresses; one the
// server did not take waits in DIR for --retry. Exit status 0 when it went, 3
// when it stays in DIR, 2 for a voucher that cannot be resent (unknown, not
// posted, its cheque voided, no address) or a bad address, 1 when the
// database cannot be read or the mail cannot be kept.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/command.h"
#include "app/command_config.h"
#include "app/config.h"
#include "app/database.h"
#include "kdata/kdata.h"
#include "kserv/mail.h"
#include "text/text.h"
#include "voq73/notify/advice.h"
#include "voq73/notify/outbox.h"
#include "voq73/outside/kutil.h"

namespace {

constexpr int kSomeRemain = 3;

// The list's cells may not break its lines or columns.
std::string cell(const std::string& text) {
  std::string out;
  for (char c : text) out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
  return out.empty() ? "-" : out;
}

int list(const std::string& dir) {
  kserv::MailList listed = kserv::list_mail(dir);
  if (!listed.folder_error.empty()) {
    std::fprintf(stderr, "voq73 mail: %s\n", listed.folder_error.c_str());
    return 1;
  }
  std::printf("correo\testado\tproveedor\tcomprobante\tMessage-ID\tmotivo\n");
  for (const auto& mail : listed.mails) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", cell(mail.id.empty() ? mail.file : mail.id).c_str(),
                kserv::state_name(mail.state).c_str(), cell(mail.supplier).c_str(),
                cell(mail.voucher).c_str(),
                cell(mail.message_id.empty() ? "" : "<" + mail.message_id + ">").c_str(),
                cell(mail.reason).c_str());
  }
  std::printf("correos: %zu\n", listed.mails.size());
  return 0;
}

int decided(const kserv::DecisionReport& report, std::string_view id) {
  const std::string name = report.file.empty() ? std::string(id) : report.file;
  std::fprintf(report.done ? stdout : stderr, "%s%s: %s\n",
               report.done ? "" : "voq73 mail: ", name.c_str(), report.message.c_str());
  if (report.done) return 0;
  if (report.unknown_id) return 2;
  return report.file.empty() ? 1 : kSomeRemain;
}

// Removes a private folder and what is in it when the command ends.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& inside) {
    std::string pattern = (std::filesystem::path(inside) / ".reenvio-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ResendRequest {
  std::string voucher, db, dir, to, company;
};

int refuse(const std::string& why) {
  std::fprintf(stderr, "voq73 mail: %s\n", why.c_str());
  return 2;
}

int resend_advice(const ResendRequest& r, kserv::MailConfig config) {
  if (r.db.empty()) return refuse("--resend necesita la base de datos (--db)");
  if (r.dir.empty()) return refuse("--resend necesita la carpeta de los correos (--dir)");
  // The address given is checked before anything is read.
  const std::vector<std::string> given = kserv::distinct_recipients(kserv::split_recipients(r.to));
  if (!r.to.empty() && given.empty()) return refuse("--to no trae ninguna dirección");
  for (const auto& address : given)
    if (!kserv::is_mail_address(address))
      return refuse("la dirección \"" + address +
                    "\" no es válida: escriba una dirección como nombre@dominio.com");

  // Only read: a resend posts, numbers and settles nothing.
  if (auto failed = app::open_database_read_only(r.db)) {
    std::fprintf(stderr, "voq73 mail: %s\n", failed->c_str());
    return 1;
  }
  struct Close {
    ~Close() { kdata::close_session(); }
  } close;
  const voq73::PostedAdvice posted =
      voq73::posted_advice(text::from_utf8(r.voucher), text::from_utf8(r.company));
  if (!posted.refusal.empty()) return refuse(text::to_utf8(posted.refusal));
  const voq73::Advice& advice = posted.advice;
  const std::string shown = r.voucher;
  if (std::string off = advice.disagreement(); !off.empty())
    return refuse(text::to_utf8(off) + "; no se reenvía");
  std::string recipients = r.to;  // ASCII, checked
  if (recipients.empty()) {
    if (text::is_blank(posted.recipients))
      return refuse("el proveedor " + text::to_utf8(posted.supplier) +
                    " no tiene correo: indique la dirección con --to");
    recipients = text::to_utf8(posted.recipients);
  }
  voq73::EMLLocals EML;
  const std::string sender = voq73::read_mail_settings(EML);
  const std::string blind_copy =
      kutil::read_setting(*kutil::find_setting(kutil::kCopiaPagos)).value;
  const voq73::AdvicePaper paper = voq73::advice_paper_setting();

  std::error_code ec;
  std::filesystem::create_directories(r.dir, ec);
  ScratchFolder made(r.dir);
  if (made.path().empty()) {
    std::fprintf(stderr, "voq73 mail: no se pudo escribir en la carpeta %s\n", r.dir.c_str());
    return 1;
  }
  const std::string pdf = made.path() + "/" + text::to_utf8(posted.pdf_name);
  if (report::Status drawn = voq73::write_advice_pdf(advice, paper, pdf); !drawn.ok()) {
    std::fprintf(stderr, "voq73 mail: no se pudo escribir el aviso de pago %s (%s)\n", pdf.c_str(),
                 drawn.message().c_str());
    return 1;
  }

  // Kept in DIR and sent from there, as the run keeps and sends its own.
  config.failed = r.dir;
  config.outbox = std::string();
  kserv::set_mail_config(config);
  kserv::clear_mail_outcomes();
  kserv::MailRequest mail;
  mail.automatic = 1;
  mail.process = "VOQ73";
  mail.subject = std::string(voq73::kPaymentSubject) + advice.voucher;
  mail.attachment = text::from_utf8(pdf);
  mail.recipients = text::from_utf8(recipients);
  mail.sender = std::string(text::clip(sender));
  mail.bcc = std::string(text::clip(blind_copy));
  const voq73::AdviceBody body = voq73::advice_body(advice, posted.pdf_name);
  mail.body = body.text;
  mail.html_body = body.html;
  mail.sender_name = advice.company;
  mail.resent = true;
  mail.marks = {
      {kserv::kMarkClass, std::string(1, posted.clase)},
      {kserv::kMarkOrder, posted.order},
      {kserv::kMarkVoucher, advice.voucher},
      {kserv::kMarkPosting, "0"},
      {kserv::kMarkSupplier, posted.supplier},
  };
  kserv::PendingMail kept = kserv::keep_pending_mail(mail);
  if (!kept.kept()) {
    std::fprintf(stderr, "voq73 mail: no se pudo guardar el correo del comprobante %s en %s: %s\n",
                 shown.c_str(), r.dir.c_str(), kept.reason().c_str());
    return 1;
  }
  kept.confirm();
  kserv::O_ENVIARMAIL(mail.automatic, kdata::session().GLO.CIAUSR.view(), mail.sender, mail.subject,
                      mail.attachment, std::nullopt, mail.process, 0, mail.recipients);
  const std::vector<kserv::MailOutcome> outcomes = kserv::take_mail_outcomes();
  const kserv::MailOutcome* outcome = outcomes.empty() ? nullptr : &outcomes.back();
  if (outcome && outcome->result == kserv::MailResult::kSent) {
    std::printf("comprobante %s: aviso de pago reenviado a %s; copia en %s/%s/\n", shown.c_str(),
                recipients.c_str(), r.dir.c_str(), "enviados");
    return 0;
  }
  std::fprintf(stderr,
               "voq73 mail: el aviso de pago del comprobante %s no salió (%s); queda en %s\n",
               shown.c_str(), outcome ? outcome->reason.c_str() : "sin resultado",
               outcome && !outcome->eml_path.empty() ? outcome->eml_path.c_str() : r.dir.c_str());
  return kSomeRemain;
}

app::Runner setup(CLI::App& sub) {
  struct Options {
    std::string dir;
    std::string list;
    std::string release;
    std::string discard;
    std::string folder;
    std::string smtp;
    std::string config;
    std::string db;
    std::string to;
    std::string resend;
    std::string company;
  };
  auto options = std::make_shared<Options>();
  auto* retry =
      sub.add_option("--retry", options->dir, "Carpeta con los correos por reenviar (.eml)");
  auto* listed = sub.add_option("--list", options->list,
                                "Muestra los correos de la carpeta que esperan, están retenidos, "
                                "son dudosos o están pendientes");
  auto* release = sub.add_option("--release", options->release,
                                 "Envía el correo dudoso con este número (de --list), por decisión "
                                 "del usuario, o con --to uno retenido; con --dir");
  auto* discard = sub.add_option("--discard", options->discard,
                                 "Aparta sin enviarlo el correo dudoso o retenido con este número, "
                                 "en descartados/; con --dir");
  auto* resend = sub.add_option(
      "--resend", options->resend,
      "Envía otra vez el aviso de pago del comprobante contabilizado (CE-22) a su proveedor, o a "
      "--to; con --db y --dir");
  sub.add_option("--dir", options->folder,
                 "Carpeta de los correos para --release, --discard y --resend");
  auto* to = sub.add_option("--to", options->to,
                            "Con --release o --resend: envía el correo a esta dirección en vez "
                            "de la suya (también uno retenido)");
  sub.add_option("--company", options->company,
                 "Con --resend: la compañía del comprobante, cuando hay más de una");
  retry->excludes(listed)->excludes(release)->excludes(discard)->excludes(resend);
  listed->excludes(release)->excludes(discard)->excludes(resend);
  release->excludes(discard)->excludes(resend);
  discard->excludes(resend);
  sub.add_option("--smtp", options->smtp,
                 "Servidor de correo (smtp://servidor:puerto o smtps://...); "
                 "por omisión VOQ73_SMTP_URL");
  app::add_config_option(sub, options->config);
  sub.add_option("--db", options->db,
                 "Base de datos (sqlite:RUTA) para resolver los correos pendientes de confirmar, "
                 "o de la que --resend lee el comprobante");
  return [options, retry, listed, release, discard, resend, to]() {
    if (!*retry && !*listed && !*release && !*discard && !*resend) {
      std::fprintf(stderr,
                   "voq73 mail: indique --retry, --list, --release, --discard o --resend\n");
      return 2;
    }
    if (*to && !*release && !*resend) {
      std::fprintf(stderr, "voq73 mail: --to va con --release o con --resend\n");
      return 2;
    }
    if (*listed) return list(options->list);
    if ((*release || *discard) && options->folder.empty()) {
      std::fprintf(stderr, "voq73 mail: --release y --discard necesitan la carpeta (--dir)\n");
      return 2;
    }
    if (*discard)
      return decided(kserv::discard_mail(options->folder, options->discard), options->discard);
    // The server, login and password file of the host's configuration, as a
    // run uses them; --smtp overrides the server.
    std::string error;
    auto host = app::load_config(options->config, error);
    if (!host) {
      std::fprintf(stderr, "voq73 mail: %s\n", error.c_str());
      return 2;
    }
    kserv::MailConfig config;
    config.smtp_url = host->smtp_url;
    config.user = host->smtp_user;
    config.password_file = host->smtp_password_file;
    if (!options->smtp.empty()) config.smtp_url = options->smtp;
    if (*resend)
      return resend_advice(
          {options->resend, options->db, options->folder, options->to, options->company}, config);
    if (*release)
      return decided(kserv::release_mail(options->folder, options->release, config, options->to),
                     options->release);
    if (!options->db.empty()) {
      if (auto failed = app::open_database(options->db)) {
        std::fprintf(stderr, "voq73 mail: %s\n", failed->c_str());
        return 1;
      }
      kserv::SettleReport settled = kserv::settle_pending_mail(options->dir);
      kdata::close_session();
      for (const auto& error : settled.errors)
        std::fprintf(stderr, "voq73 mail: %s\n", error.c_str());
      std::printf("pendientes resueltos: %d confirmados, %d descartados\n", settled.confirmed,
                  settled.discarded);
    }
    kserv::RetryReport report = kserv::retry_failed_mail(options->dir, config);
    if (!report.folder_error.empty()) {
      std::fprintf(stderr, "voq73 mail: %s\n", report.folder_error.c_str());
      return 1;
    }
    for (const auto& error : report.errors) std::fprintf(stderr, "voq73 mail: %s\n", error.c_str());
    std::printf("correos enviados: %d; pendientes: %d\n", report.sent, report.remaining);
    return report.remaining == 0 ? 0 : kSomeRemain;
  };
}

const app::Command kMail{"mail",
                         "Reenvía los correos que no se pudieron enviar, los muestra, decide "
                         "los dudosos y envía otra vez el aviso de pago de un comprobante",
                         setup};

}  // namespace
