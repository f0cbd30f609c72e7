// voq73 config [--config FILE]: which configuration file is in force, the
// places looked at to find it, and each value in force with where it comes
// from: the file and its line, an environment variable, or the default. A
// password in a URL is shown as "***"; the file itself holds none (only the
// names of the files that do). Reads no database. Exit status 0 shown, 2
// wrong options or a file named that is missing or malformed.
#include <fmt/format.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/command.h"
#include "app/command_config.h"
#include "app/config.h"
#include "kdata/driver.h"
#include "kserv/verifi.h"

namespace {

// One key of the file as shown: its value in the configuration read, and
// what stands in when the file has none.
struct Shown {
  const char* section;
  const char* key;
  std::function<std::optional<std::string>(const app::HostConfig&)> value;
  const char* fallback_variable;  // read when the file has no value; may be null
  const char* default_value;      // shown as the default; may be null
  bool secret_url = false;        // a URL that may carry a password
};

std::optional<std::string> text(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return "\"" + *v + "\"";
}

static_assert(kserv::kDefaultApplication == "CXP", "the default application shown below");

const std::vector<Shown>& shown_keys() {
  using C = app::HostConfig;
  static const std::vector<Shown> kShown = {
      {"database", "location", [](const C& c) { return text(c.db); }, nullptr, nullptr, true},
      {"database", "password_file", [](const C& c) { return text(c.db_password_file); }, nullptr,
       nullptr},
      {"user", "name", [](const C& c) { return text(c.user); }, nullptr, nullptr},
      {"user", "application", [](const C& c) { return text(c.application); }, nullptr, "\"CXP\""},
      {"user", "company", [](const C& c) { return text(c.company); }, nullptr, nullptr},
      {"output", "destination", [](const C& c) { return text(c.destination); }, nullptr, nullptr},
      {"output", "tmpfile", [](const C& c) { return text(c.tmpfile); }, nullptr, nullptr},
      {"output", "printer", [](const C& c) { return text(c.printer); }, nullptr, nullptr},
      {"output", "genprint", [](const C& c) { return text(c.genprint); }, nullptr, nullptr},
      {"output", "copies",
       [](const C& c) {
         return c.copies ? std::optional(std::to_string(*c.copies)) : std::nullopt;
       },
       nullptr, "1"},
      {"output", "landscape",
       [](const C& c) {
         return c.landscape ? std::optional<std::string>(*c.landscape ? "true" : "false")
                            : std::nullopt;
       },
       nullptr, "false"},
      {"output", "font", [](const C& c) { return text(c.font); }, nullptr, nullptr},
      {"output", "form", [](const C& c) { return text(c.form); }, nullptr, "\"preprinted\""},
      {"mail", "smtp_url", [](const C& c) { return text(c.smtp_url); }, "VOQ73_SMTP_URL", nullptr,
       true},
      {"mail", "user", [](const C& c) { return text(c.smtp_user); }, "VOQ73_SMTP_USER", nullptr},
      {"mail", "password_file", [](const C& c) { return text(c.smtp_password_file); },
       "VOQ73_SMTP_PASSWORD_FILE", nullptr},
      {"mail", "outbox", [](const C& c) { return text(c.outbox); }, "VOQ73_OUTBOX", nullptr},
  };
  return kShown;
}

void print_search(const app::ConfigSearch& search) {
  if (search.found.empty())
    fmt::print("Archivo de configuración: ninguno (rigen los valores por omisión)\n");
  else
    fmt::print("Archivo de configuración: {}\n", search.found);
  fmt::print("Buscado, en orden:\n");
  for (const app::ConfigPlace& p : search.looked)
    fmt::print("  {:<48} ({}) {}\n", p.path, p.how,
               p.exists ? "en uso" : (search.named ? "no existe" : "no está"));
}

int show(const std::string& path) {
  const app::ConfigSearch search = app::find_config(path);
  print_search(search);
  std::string error;
  auto config = app::load_config(path, error);
  if (!config) {
    fmt::print(stderr, "voq73 config: {}\n", error);
    return 2;
  }
  fmt::print("Valores en uso:\n");
  for (const Shown& k : shown_keys()) {
    std::optional<std::string> value = k.value(*config);
    std::string from;
    if (value) {
      from = fmt::format("{}, línea {}", config->source,
                         config->lines[std::string(k.section) + "." + k.key]);
    } else if (const char* env = k.fallback_variable ? std::getenv(k.fallback_variable) : nullptr;
               env && *env) {
      value = "\"" + std::string(env) + "\"";
      from = fmt::format("variable de entorno {}", k.fallback_variable);
    } else if (k.default_value) {
      value = k.default_value;
      from = "por omisión";
    }
    if (value && k.secret_url) value = kdata::driver::without_password(*value);
    const std::string name = fmt::format("[{}] {}", k.section, k.key);
    if (value)
      fmt::print("  {:<24} = {:<40} {}\n", name, *value, from);
    else
      fmt::print("  {:<24}   (sin valor)\n", name);
  }
  fmt::print("Las opciones de la línea de órdenes pasan por encima de estos valores.\n");
  return 0;
}

app::Command config_command{
    "config",
    "Muestra qué archivo de configuración rige, dónde se buscó y de dónde viene cada valor",
    [](CLI::App& sub) -> app::Runner {
      auto path = std::make_shared<std::string>();
      app::add_config_option(sub, *path);
      return [path] { return show(*path); };
    }};

}  // namespace
