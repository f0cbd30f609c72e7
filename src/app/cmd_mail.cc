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
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/command.h"
#include "app/command_config.h"
#include "app/config.h"
#include "app/database.h"
#include "kdata/kdata.h"
#include "kserv/mail.h"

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
  sub.add_option("--dir", options->folder, "Carpeta de los correos para --release y --discard");
  auto* to = sub.add_option("--to", options->to,
                            "Con --release: envía el correo a esta dirección en vez de la suya "
                            "(también uno retenido)");
  to->needs(release);
  retry->excludes(listed)->excludes(release)->excludes(discard);
  listed->excludes(release)->excludes(discard);
  release->excludes(discard);
  sub.add_option("--smtp", options->smtp,
                 "Servidor de correo (smtp://servidor:puerto o smtps://...); "
                 "por omisión VOQ73_SMTP_URL");
  app::add_config_option(sub, options->config);
  sub.add_option("--db", options->db,
                 "Base de datos (sqlite:RUTA) para resolver los correos pendientes de confirmar");
  return [options, retry, listed, release, discard]() {
    if (!*retry && !*listed && !*release && !*discard) {
      std::fprintf(stderr, "voq73 mail: indique --retry, --list, --release o --discard\n");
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
                         "Reenvía los correos que no se pudieron enviar, los muestra y decide "
                         "los dudosos",
                         setup};

}  // namespace
