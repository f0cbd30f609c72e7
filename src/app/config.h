// The host's configuration file (TOML).
//
//   [database]  location = "sqlite:/ruta/cxp.db"   (or "postgresql://usuario@servidor/cxp")
//               password_file = "/etc/voq73/db.pass"   (its first line: the server's password)
//   [user]      name = "cajero"   application = "CXP"   company = "01"
//   [output]    destination = "Impresora"   tmpfile = "/tmp/voq73/PAGO"
//               printer = ""   genprint = "PDF"   copies = 1   landscape = false
//               font = ""   (typeface,size,colour,style for every control: off by default)
//               form = "preprinted"   ("blank": the voucher form drawn under the printed pages)
//   [mail]      smtp_url = "smtp://correo.example.com:587"   user = "pagos"
//               password_file = "/etc/voq73/smtp.pass"   outbox = ""
//
// Every key is optional. Options on the command line override the file. The
// file is found through --config, else the VOQ73_CONFIG environment variable,
// else ./voq73.toml when it exists. Passwords never go in this file: only the
// name of the file that holds one.
#pragma once

#include <optional>
#include <string>

namespace app {

struct HostConfig {
  std::string source;  // the file read, empty when none

  std::optional<std::string> db, db_password_file;
  std::optional<std::string> user, application, company;

  std::optional<std::string> destination, tmpfile, printer, genprint, font, form;
  std::optional<int> copies;
  std::optional<bool> landscape;

  std::optional<std::string> smtp_url, smtp_user, smtp_password_file, outbox;
};

// Reads the configuration named by `path` (or found as described above).
// nullopt with `error` set when a named file is missing or malformed; a file
// that was only looked for and is absent gives an empty configuration.
std::optional<HostConfig> load_config(const std::string& path, std::string& error);

}  // namespace app
