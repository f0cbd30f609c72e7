// Sending again the mail kept in a failed-mail folder.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kserv/mail.h"
#include "kserv/mail_internal.h"

namespace kserv {
namespace {

namespace fs = std::filesystem;
using namespace mail_detail;

std::vector<fs::path> stored_mail(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    bool eml =
        name.size() > 4 && name.front() != '.' && name.compare(name.size() - 4, 4, ".eml") == 0;
    if (eml && it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The reason this stored mail cannot go, or the empty text once it went.
std::string send_stored(const Settings& settings, const std::string& file) {
  std::string message;
  int error_number = 0;
  if (!read_file(file, &message, &error_number)) return "no se pudo leer el archivo";
  Envelope envelope = read_envelope(message);
  if (envelope.from.empty() || !is_mail_address(envelope.from)) {
    return "el remitente (From) falta o no es una dirección válida";
  }
  if (envelope.to.empty()) return "el correo no tiene destinatarios (To)";
  for (const auto& address : envelope.to) {
    if (!is_mail_address(address)) {
      return "la dirección del destinatario no es válida: \"" + printable(address) + "\"";
    }
  }
  return smtp_send(settings, envelope.from, envelope.to, message);
}

}  // namespace

RetryReport retry_failed_mail(const std::string& dir, const MailConfig& config) {
  RetryReport report;
  std::error_code ec;
  std::vector<fs::path> files = stored_mail(dir, ec);
  if (ec) {
    report.folder_error = "no se pudo leer la carpeta " + dir + ": " + ec.message();
    return report;
  }
  Settings settings = resolve(config);
  for (const auto& file : files) {
    std::string reason = send_stored(settings, file.string());
    if (reason.empty()) {
      ++report.sent;
      std::error_code removed;
      fs::remove(file, removed);
      if (removed) {
        // Left in place it would go out a second time on the next retry.
        report.errors.push_back(file.filename().string() +
                                ": enviado, pero no se pudo quitar de la carpeta (" +
                                removed.message() + "); bórrelo antes de reintentar");
        continue;
      }
      fs::remove(reason_path(file.string()), removed);
      continue;
    }
    ++report.remaining;
    if (std::string note = write_reason(file.string(), reason); !note.empty())
      reason += "; " + note;
    report.errors.push_back(file.filename().string() + ": " + reason);
  }
  return report;
}

}  // namespace kserv
