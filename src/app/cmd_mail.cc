// voq73 mail --retry DIR [--db LOCATION] [--smtp URL]: sends the mail waiting
// in DIR, the folder a run left its mail in or an outbox a person has
// reviewed.
//
// With --db, the mails a killed run left pending are settled first against
// that database: waiting when their order was committed, removed when not.
// Each waiting .eml goes as it is stored, to the addresses of its To and Cc
// headers, from the address of its From header. What went is moved to
// DIR/enviados; what did not stays, its reason rewritten; a held mail, one
// left pending, and one left being sent by a process that died are not sent,
// and the error output says why and what to do. Exit status 0 when
// everything went, 3 when some mail remains, 1 when the folder or the
// database cannot be read, 2 for wrong options or configuration. The server
// comes from --smtp, else the host's configuration file, else VOQ73_SMTP_URL.
#include <cstdio>
#include <memory>
#include <string>

#include "app/command.h"
#include "app/command_config.h"
#include "app/config.h"
#include "app/database.h"
#include "kdata/kdata.h"
#include "kserv/mail.h"

namespace {

constexpr int kSomeRemain = 3;

app::Runner setup(CLI::App& sub) {
  struct Options {
    std::string dir;
    std::string smtp;
    std::string config;
    std::string db;
  };
  auto options = std::make_shared<Options>();
  sub.add_option("--retry", options->dir, "Carpeta con los correos por reenviar (.eml)")
      ->required();
  sub.add_option("--smtp", options->smtp,
                 "Servidor de correo (smtp://servidor:puerto o smtps://...); "
                 "por omisión VOQ73_SMTP_URL");
  app::add_config_option(sub, options->config);
  sub.add_option("--db", options->db,
                 "Base de datos (sqlite:RUTA) para resolver los correos pendientes de confirmar");
  return [options]() {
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

const app::Command kMail{"mail", "Reenvía los correos que no se pudieron enviar", setup};

}  // namespace
