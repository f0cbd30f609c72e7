#include "app/config.h"

#include <toml++/toml.h>
#include <cstdlib>
#include <filesystem>

namespace app {

namespace {

template <class T>
void take(const toml::table& t, const char* section, const char* key, std::optional<T>& out) {
  if (auto v = t[section][key].value<T>()) out = *v;
}

}  // namespace

std::optional<HostConfig> load_config(const std::string& path, std::string& error) {
  HostConfig config;
  std::string file = path;
  bool named = !file.empty();
  if (!named) {
    if (const char* env = std::getenv("VOQ73_CONFIG"); env && *env) {
      file = env;
      named = true;
    } else if (std::filesystem::exists("voq73.toml")) {
      file = "voq73.toml";
    } else {
      return config;
    }
  }
  if (!std::filesystem::exists(file)) {
    error = "no existe el archivo de configuración " + file;
    return std::nullopt;
  }
  toml::table t;
  try {
    t = toml::parse_file(file);
  } catch (const toml::parse_error& e) {
    error = "archivo de configuración " + file + " mal formado: " + std::string(e.description());
    return std::nullopt;
  }
  config.source = file;
  take(t, "database", "location", config.db);
  take(t, "user", "name", config.user);
  take(t, "user", "application", config.application);
  take(t, "user", "company", config.company);
  take(t, "output", "destination", config.destination);
  take(t, "output", "tmpfile", config.tmpfile);
  take(t, "output", "printer", config.printer);
  take(t, "output", "genprint", config.genprint);
  take(t, "output", "font", config.font);
  if (auto v = t["output"]["copies"].value<int64_t>()) config.copies = static_cast<int>(*v);
  take(t, "output", "landscape", config.landscape);
  take(t, "mail", "smtp_url", config.smtp_url);
  take(t, "mail", "user", config.smtp_user);
  take(t, "mail", "password_file", config.smtp_password_file);
  take(t, "mail", "outbox", config.outbox);
  return config;
}

}  // namespace app
