#include "app/config.h"

#include <toml++/toml.h>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

namespace app {

namespace {

// The keys the file may hold, by section, with their kind.
enum class Kind { kText, kInteger, kBoolean };
struct KeySpec {
  const char* section;
  const char* key;
  Kind kind;
};
constexpr KeySpec kKeys[] = {
    {"database", "location", Kind::kText},  {"user", "name", Kind::kText},
    {"user", "application", Kind::kText},   {"user", "company", Kind::kText},
    {"output", "destination", Kind::kText}, {"output", "tmpfile", Kind::kText},
    {"output", "printer", Kind::kText},     {"output", "genprint", Kind::kText},
    {"output", "font", Kind::kText},        {"output", "form", Kind::kText},
    {"output", "copies", Kind::kInteger},   {"output", "landscape", Kind::kBoolean},
    {"mail", "smtp_url", Kind::kText},      {"mail", "user", Kind::kText},
    {"mail", "password_file", Kind::kText}, {"mail", "outbox", Kind::kText},
};

const KeySpec* spec_of(std::string_view section, std::string_view key) {
  for (const KeySpec& k : kKeys)
    if (section == k.section && key == k.key) return &k;
  return nullptr;
}

bool has_kind(const toml::node& node, Kind kind) {
  switch (kind) {
    case Kind::kText:
      return node.is_string();
    case Kind::kInteger:
      return node.is_integer();
    case Kind::kBoolean:
      return node.is_boolean();
  }
  return false;
}

// A misspelt key would silently change where cheques and mail go: every key
// must be known and of its kind.
std::optional<std::string> check_keys(const toml::table& t) {
  for (const auto& [section, value] : t) {
    const toml::table* keys = value.as_table();
    if (!keys) return fmt::format("\"{}\" no es una sección conocida", section.str());
    for (const auto& [key, node] : *keys) {
      const KeySpec* spec = spec_of(section.str(), key.str());
      if (!spec) return fmt::format("[{}] {} no es una opción conocida", section.str(), key.str());
      if (!has_kind(node, spec->kind))
        return fmt::format("[{}] {} tiene un valor del tipo equivocado", section.str(), key.str());
    }
  }
  return std::nullopt;
}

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
  if (auto wrong = check_keys(t)) {
    error = "archivo de configuración " + file + ": " + *wrong;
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
  take(t, "output", "form", config.form);
  if (config.form && *config.form != "blank" && *config.form != "preprinted") {
    error = fmt::format(
        "archivo de configuración {}: [output] form debe ser \"blank\" o \"preprinted\", no "
        "\"{}\"",
        file, *config.form);
    return std::nullopt;
  }
  if (auto v = t["output"]["copies"].value<int64_t>()) {
    if (*v < 1 || *v > 32767) {
      error = fmt::format(
          "archivo de configuración {}: [output] copies debe estar entre 1 y "
          "32767, no {}",
          file, *v);
      return std::nullopt;
    }
    config.copies = static_cast<int>(*v);
  }
  take(t, "output", "landscape", config.landscape);
  take(t, "mail", "smtp_url", config.smtp_url);
  take(t, "mail", "user", config.smtp_user);
  take(t, "mail", "password_file", config.smtp_password_file);
  take(t, "mail", "outbox", config.outbox);
  return config;
}

}  // namespace app
