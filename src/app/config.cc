#include "app/config.h"

// toml++ checks what its parser expects of the next character with
// TOML_ASSERT, and where NDEBUG is defined it only assumes it instead. Some
// malformed files break those expectations: a table header "[&", a time
// "1979-05-27T:2", an array "[}", a date followed by " 0" and a line end. A
// debug build would abort on them and an optimised one has undefined
// behaviour. This file is the only one that includes toml++, and here the
// expectations are checked in every build: a broken one throws the parse
// error that load_config reports for any malformed file.
namespace app {
[[noreturn]] void refuse_toml_assertion();
}
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : ::app::refuse_toml_assertion())
#pragma push_macro("NDEBUG")
#undef NDEBUG
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace app {

void refuse_toml_assertion() {
  throw toml::parse_error("sintaxis que el lector no admite", toml::source_position{});
}

namespace {

// toml++ reaches __builtin_unreachable when it asks whether a character
// beyond ASCII is whitespace (U+00A1 to U+0499, the accented letters, among
// others), which it does wherever such a character stands outside a string
// or a comment as toml++ reads them. A file that is ASCII throughout can never
// get there. A file with other characters is read only when every line has
// the plain form a configuration needs, so that where toml++ is on each line
// is known: a blank line, a "# comment", a "[section]" or a "key = value",
// the key a bare word, the value a one-line string in " or ' or a word of
// ASCII (a number, true, false), either of the last two with a comment after
// it. Returns the first line that breaks this, when the file has characters
// beyond ASCII.
std::optional<int> line_toml_cannot_read_safely(std::string_view doc) {
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);  // a byte order mark
  if (std::all_of(doc.begin(), doc.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  auto bare = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  };
  auto word = [&](char c) { return bare(c) || c == '+' || c == '.' || c == ':'; };
  int number = 0;
  for (size_t start = 0; start <= doc.size();) {
    size_t end = std::min(doc.find('\n', start), doc.size());
    std::string_view line = doc.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t i = 0;
    auto blanks = [&] {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    auto run_of = [&](auto in_run) {
      size_t from = i;
      while (i < line.size() && in_run(line[i])) ++i;
      return i > from;
    };
    auto take = [&](char c) {
      if (i >= line.size() || line[i] != c) return false;
      ++i;
      return true;
    };
    // A one-line string; in " a backslash escapes the ASCII character after it.
    auto string = [&] {
      char quote = line[i++];
      for (; i < line.size() && line[i] != quote; ++i)
        if (quote == '"' && line[i] == '\\') {
          if (i + 1 >= line.size() || static_cast<unsigned char>(line[i + 1]) >= 0x80 ||
              line[i + 1] == ' ' || line[i + 1] == '\t')
            return false;
          ++i;
        }
      return take(quote);
    };
    auto rest_is_comment = [&] {
      blanks();
      return i == line.size() || line[i] == '#';
    };
    blanks();
    bool plain;
    if (i == line.size() || line[i] == '#') {
      plain = true;
    } else if (take('[')) {
      blanks();
      plain = run_of(bare);
      blanks();
      plain = plain && take(']') && rest_is_comment();
    } else {
      plain = run_of(bare);
      blanks();
      plain = plain && take('=');
      blanks();
      if (plain && i < line.size() && (line[i] == '"' || line[i] == '\''))
        plain = string();
      else
        plain = plain && run_of(word);
      plain = plain && rest_is_comment();
    }
    if (!plain) return number;
  }
  return std::nullopt;
}

// The keys the file may hold, by section, with their kind.
enum class Kind { kText, kInteger, kBoolean };
struct KeySpec {
  const char* section;
  const char* key;
  Kind kind;
};
constexpr KeySpec kKeys[] = {
    {"database", "location", Kind::kText},   {"database", "password_file", Kind::kText},
    {"user", "name", Kind::kText},           {"user", "application", Kind::kText},
    {"user", "company", Kind::kText},        {"output", "destination", Kind::kText},
    {"output", "tmpfile", Kind::kText},      {"output", "printer", Kind::kText},
    {"output", "genprint", Kind::kText},     {"output", "font", Kind::kText},
    {"output", "form", Kind::kText},         {"output", "copies", Kind::kInteger},
    {"output", "landscape", Kind::kBoolean}, {"mail", "smtp_url", Kind::kText},
    {"mail", "user", Kind::kText},           {"mail", "password_file", Kind::kText},
    {"mail", "outbox", Kind::kText},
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
  std::ifstream in(file, std::ios::binary);
  std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    error = "no se pudo leer el archivo de configuración " + file;
    return std::nullopt;
  }
  if (auto line = line_toml_cannot_read_safely(doc)) {
    error = fmt::format(
        "archivo de configuración {} mal formado: línea {}: un archivo con caracteres fuera del "
        "ASCII solo puede tener líneas [sección], opción = valor o # comentario, y esos "
        "caracteres solo entre comillas o en un comentario",
        file, *line);
    return std::nullopt;
  }
  toml::table t;
  try {
    t = toml::parse(doc, file);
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
  take(t, "database", "password_file", config.db_password_file);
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
