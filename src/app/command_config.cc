/*
 * Adds --config to a subcommand and, once the command line is parsed, takes the database from that
 * file, printing errors under the subcommand's name.
 */
#include "app/command_config.h"

#include <fmt/format.h>

#include "app/config.h"
#include "kdata/driver.h"

namespace app {

CLI::Option* add_config_option(CLI::App& sub, std::string& path) {
  // CLI11 fills `path` during the parse, so the string must outlive it.
  return sub.add_option("--config", path,
                        "Archivo de configuración TOML (si no, ./voq73.toml, "
                        "~/.config/voq73/voq73.toml o /etc/voq73/voq73.toml)");
}

bool database_from_config(const std::string& command, const std::string& path, std::string& db) {
  std::string error;
  auto config = load_config(path, error);
  if (!config) {
    fmt::print(stderr, "voq73 {}: {}\n", command, error);
    return false;
  }
  if (db.empty() && config->db) db = *config->db;
  // As a run takes it: the server's password file serves a --db given too.
  if (config->db_password_file)
    kdata::driver::set_postgresql_password_file(*config->db_password_file);
  // `db` may still be empty here, when neither source names one.
  return true;
}

}  // namespace app
