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
// Every key is optional. Options on the command line override the file. One
// file is read, the first found of: --config FILE, the VOQ73_CONFIG
// environment variable, ./voq73.toml, $XDG_CONFIG_HOME/voq73/voq73.toml
// (~/.config/voq73/voq73.toml when XDG_CONFIG_HOME is unset or relative),
// /etc/voq73/voq73.toml. A file named by --config or VOQ73_CONFIG must
// exist; the others are only looked for. Passwords never go in this file:
// only the name of the file that holds one.
//
// Every message about a file is Spanish and names the file and, where there
// is one, the line: "voq73.toml, línea 3: los códigos van entre comillas:
// company = \"01\"".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The system folder is /etc/voq73. VOQ73_SYSTEM_CONFIG_DIR names another,
// so that tests can put a file where the system one is looked for.
constexpr const char* kSystemConfigDir = "/etc/voq73";
constexpr const char* kSystemConfigDirVariable = "VOQ73_SYSTEM_CONFIG_DIR";

// One place the configuration is looked for.
struct ConfigPlace {
  std::string path;
  std::string how;  // what names the place: "--config", "VOQ73_CONFIG", "carpeta actual", ...
  bool exists = false;
};

// The places looked at, in order, up to the first that exists.
struct ConfigSearch {
  std::vector<ConfigPlace> looked;
  std::string found;   // the file in force; "" when none was found
  bool named = false;  // named by --config or VOQ73_CONFIG: it must exist
};

// Looks for the configuration as described above; `path` is --config's
// value, "" when not given.
ConfigSearch find_config(const std::string& path);

struct HostConfig {
  std::string source;  // the file read, empty when none

  std::optional<std::string> db, db_password_file;
  std::optional<std::string> user, application, company;

  std::optional<std::string> destination, tmpfile, printer, genprint, font, form;
  std::optional<int> copies;
  std::optional<bool> landscape;

  std::optional<std::string> smtp_url, smtp_user, smtp_password_file, outbox;

  // The line of `source` each key given there is on, by "section.key".
  std::map<std::string, int> lines;
};

// The keys a file may hold, by section, in the order of the comment above.
enum class ConfigKind { kText, kInteger, kBoolean };
struct ConfigKey {
  const char* section;
  const char* key;
  ConfigKind kind;
};
const std::vector<ConfigKey>& config_keys();

// Reads the configuration found by find_config(path). nullopt with `error`
// set when a named file is missing or a file found is unreadable or
// malformed; when no file is found, an empty configuration.
std::optional<HostConfig> load_config(const std::string& path, std::string& error);

// "falta --db (o location en [database] de la configuración)", and the same
// for --user: the usage error (exit 2) of a command that needs one and has
// it neither from its options nor from the configuration.
std::string missing_db();
std::string missing_user();

}  // namespace app
