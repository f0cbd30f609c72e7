/*
 * Finds the one configuration file in force, checks it and turns it into a HostConfig, or into a
 * Spanish error that points at the line. load_config() drives it: find_config() picks the file,
 * line_toml_cannot_read_safely() screens its text, toml++ parses it, check_keys() refuses unknown
 * or mistyped keys, and take() copies the values out. That order matters, as each step relies on
 * what the one before has ruled out. The table in config_keys() is shared by the checks and the
 * hints. When parsing fails there is no table to inspect, so parse_hint() works from the raw line
 * instead.
 */
#include "app/config.h"

#include "text/toml.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "app/nearest.h"

namespace app {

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
  // The characters TOML allows in a key without quotes. Bytes beyond ASCII match none of these
  // ranges, so an accented key ends the run and the line is refused.
  auto bare = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  };
  // Wider than a bare key so that values such as -1, 1.5 or 07:30 pass. Whether the word is valid
  // TOML is left to the parser.
  auto word = [&](char c) { return bare(c) || c == '+' || c == '.' || c == ':'; };
  int number = 0;
  // `<=` lets the empty piece after a final line break count as a blank line; `start` then goes
  // one past the size and ends the loop.
  for (size_t start = 0; start <= doc.size();) {
    size_t end = std::min(doc.find('\n', start), doc.size());
    std::string_view line = doc.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t i = 0;
    // The helpers below share the cursor `i`, and the ones that match something leave it just past
    // what they matched.
    auto blanks = [&] {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    // Needs at least one matching character: an empty key, section name or value makes the line
    // not plain.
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
      // Precondition: `i` is on the opening quote. A multi-line string does not get through: in x
      // = """abc the first two quotes read as an empty string, and the third is then neither a
      // blank nor a comment.
      char quote = line[i++];
      for (; i < line.size() && line[i] != quote; ++i)
        if (quote == '"' && line[i] == '\\') {
          // A backslash at the end of the line, or before a blank or a character beyond ASCII, is
          // no escape this plain form accepts.
          if (i + 1 >= line.size() || static_cast<unsigned char>(line[i + 1]) >= 0x80 ||
              line[i + 1] == ' ' || line[i + 1] == '\t')
            return false;
          // Steps over the escaped character, so that \" does not close the string.
          ++i;
        }
      // False when the line ended before the closing quote.
      return take(quote);
    };
    auto rest_is_comment = [&] {
      blanks();
      // Stops at the # without reading on, which is what lets a comment hold any character.
      return i == line.size() || line[i] == '#';
    };
    blanks();
    bool plain;
    if (i == line.size() || line[i] == '#') {
      plain = true;
    } else if (take('[')) {
      blanks();
      // One bare word only, so [a.b], ["a"] and [[a]] are refused in a file with characters beyond
      // ASCII.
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
      // For name = José the word run stops at the first byte of é, which is not a comment, so the
      // line is refused; with the value in quotes it passes.
      plain = plain && rest_is_comment();
    }
    if (!plain) return number;
  }
  return std::nullopt;
}

using Kind = ConfigKind;

// The pointer returned is into the static table of config_keys(), so it stays valid for the whole
// run; nullptr means that the section has no such key.
const ConfigKey* spec_of(std::string_view section, std::string_view key) {
  for (const ConfigKey& k : config_keys())
    if (section == k.section && key == k.key) return &k;
  return nullptr;
}

// Strict, with no conversion between kinds: copies = 1.0 is a float to TOML and does not count as
// an integer.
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

// Returns a view into the same text, so the result lives only as long as what `s` points to. The
// carriage return is dropped at the end only, for files with CRLF line ends.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// False for an empty text and for a signed number such as -1.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Line `number` (from 1) of the file, and the section it is in.
struct LineAt {
  // A view into the document given to line_at(), which must outlive it; the section is a copy.
  std::string_view text;
  std::string section;
};

LineAt line_at(std::string_view doc, int number) {
  LineAt at;
  std::size_t start = 0;
  for (int n = 1; start <= doc.size(); ++n) {
    std::size_t end = std::min(doc.find('\n', start), doc.size());
    std::string_view line = doc.substr(start, end - start);
    if (n == number) {
      at.text = line;
      return at;
    }
    std::string_view t = trimmed(line);
    // A [[table]] header leaves the section as it was.
    if (t.size() > 2 && t.front() == '[' && t[1] != '[') {
      std::size_t close = t.find(']');
      // For [user] the bracket is at 5, so four characters from position 1 are taken.
      if (close != std::string_view::npos)
        at.section = std::string(trimmed(t.substr(1, close - 1)));
    }
    start = end + 1;
  }
  return at;
}

// What a value with no quotes should have been, as the line would read.
std::string quoted_hint(std::string_view key, std::string_view raw) {
  // For company and 01 this reads company = "01", ready to copy into the file.
  const std::string line = fmt::format("{} = \"{}\"", key, raw);
  if (all_digits(raw)) return "los códigos van entre comillas: " + line;
  return "el texto va entre comillas: " + line;
}

std::string kind_hint(std::string_view key, Kind kind) {
  if (kind == Kind::kInteger)
    return fmt::format("{} es un número entero, sin comillas ni decimales: {} = 1", key, key);
  if (kind == Kind::kBoolean)
    return fmt::format("{} es true o false, en minúsculas y sin comillas: {} = false", key, key);
  return fmt::format("{} es un texto entre comillas: {} = \"...\"", key, key);
}

// The Spanish reason for toml++'s parse error, with a hint, from the line the
// error is on: what toml++ says is read only to tell the kind of mistake.
std::string parse_hint(std::string_view doc, int line, std::string_view english) {
  // The tests go from the shape of the line to its value: section header, missing =, repeated key,
  // missing value, quoted value, then a value without quotes. Each one returns, so the later ones
  // can count on what the earlier ones excluded.
  const LineAt at = line_at(doc, line);
  const std::string_view text = trimmed(at.text);
  const bool redefined = english.find("cannot redefine") != std::string_view::npos;
  if (!text.empty() && text.front() == '[') {
    // With no ] the count is a huge number, which substr cuts to the rest of the line.
    std::string name(trimmed(text.substr(1, text.find(']') - 1)));
    if (redefined)
      return fmt::format("la sección [{}] está dos veces; junte sus opciones bajo una sola", name);
    if (text.find(']') == std::string_view::npos)
      return fmt::format("falta el ] que cierra la sección: [{}]", trimmed(text.substr(1)));
    return "una sección se escribe [nombre], sola en su línea";
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos)
    return fmt::format("falta el = entre la opción y su valor: {} = valor", text);
  const std::string key(trimmed(text.substr(0, equals)));
  if (redefined)
    return fmt::format("{} está dos veces{}; deje una sola", key,
                       at.section.empty() ? "" : " en [" + at.section + "]");
  std::string_view raw = trimmed(text.substr(equals + 1));
  // May be nullptr, as the parse failed before check_keys() could refuse an unknown key; the tests
  // on `spec` below allow for it.
  const ConfigKey* spec = spec_of(at.section, key);
  if (raw.empty() || raw.front() == '#')
    return fmt::format("falta el valor de {} después del =", key);
  if (raw.front() == '"' || raw.front() == '\'') {
    const char quote = raw.front();
    const std::size_t close = raw.find(quote, 1);
    if (close == std::string_view::npos)
      return fmt::format("falta la comilla que cierra el texto: {} = {}{}{}", key, quote,
                         raw.substr(1), quote);
    return "sobra texto después del valor: un texto con espacios va entero entre comillas, y "
           "un comentario empieza con #";
  }
  // Drops a trailing comment. The result keeps at least one character, because an empty value and
  // one starting with # have already returned; front() below relies on that.
  raw = trimmed(raw.substr(0, raw.find('#')));
  if (raw.front() == '[' || raw.front() == '{')
    return fmt::format("{} lleva un solo valor: esta configuración no tiene listas ni tablas", key);
  // A value of a known kind that is not written as that kind.
  if (spec && spec->kind != Kind::kText) return kind_hint(key, spec->kind);
  // Matters only for a key the table does not know: 1.2.3 is then called a badly written number,
  // while 01, all digits, goes on to the hint about codes. For a known text key both get
  // quoted_hint().
  const bool number_like = !raw.empty() && ((raw.front() >= '0' && raw.front() <= '9') ||
                                            raw.front() == '-' || raw.front() == '+');
  if (!spec && number_like && !all_digits(raw))
    return "el número no está bien escrito; un código o un texto va entre comillas: " + key +
           " = \"" + std::string(raw) + "\"";
  return quoted_hint(key, raw);
}

std::string with_line(const std::string& file, int line, const std::string& reason) {
  // A line of 0 or less means that no position is known, and only the file is named.
  if (line <= 0) return file + ": " + reason;
  return fmt::format("{}, línea {}: {}", file, line, reason);
}

int line_of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// Each section once, in table order, as the candidates for a misspelt section name.
std::vector<std::string> sections() {
  std::vector<std::string> names;
  for (const ConfigKey& k : config_keys())
    if (std::find(names.begin(), names.end(), k.section) == names.end()) names.push_back(k.section);
  return names;
}

// A misspelt key would silently change where cheques and mail go: every key
// must be known and of its kind. The reason comes with the line it is on.
std::optional<std::string> check_keys(const toml::table& t, const std::string& file) {
  // Stops at the first problem. toml++ keeps the keys of a table sorted, so that is the first by
  // name, not necessarily the topmost in the file.
  for (const auto& [section, value] : t) {
    const toml::table* keys = value.as_table();
    if (!keys) {
      // A key written above any section header: the table tells where it belongs. For a name that
      // two sections have, such as password_file, the first in the table is suggested, here
      // [database].
      for (const ConfigKey& k : config_keys())
        if (section.str() == k.key)
          return with_line(file, line_of(value),
                           fmt::format("{} va dentro de su sección: [{}] y debajo {} = ...", k.key,
                                       k.section, k.key));
      return with_line(file, line_of(value),
                       fmt::format("{} no está dentro de ninguna sección conocida", section.str()));
    }
    const std::string s(section.str());
    if (!std::any_of(config_keys().begin(), config_keys().end(),
                     [&](const ConfigKey& k) { return s == k.section; })) {
      auto near = nearest_word(s, sections());
      return with_line(file, static_cast<int>(section.source().begin.line),
                       fmt::format("[{}] no es una sección conocida{}", s,
                                   near ? "; ¿quiso decir [" + *near + "]?"
                                        : " (son [database], [user], [output] y [mail])"));
    }
    for (const auto& [key, node] : *keys) {
      const std::string k(key.str());
      const ConfigKey* spec = spec_of(s, k);
      const int line = static_cast<int>(key.source().begin.line);
      if (!spec) {
        // Gathers what both messages need: the keys of this section, to suggest a near spelling,
        // and the first other section that has this very key. printer under [user] is thus sent to
        // [output], which takes precedence over a guess at a misspelling.
        std::vector<std::string> here;
        std::string elsewhere;
        for (const ConfigKey& c : config_keys()) {
          if (c.section == s) here.push_back(c.key);
          if (c.key == k && elsewhere.empty()) elsewhere = c.section;
        }
        if (!elsewhere.empty())
          return with_line(file, line,
                           fmt::format("{} no es de [{}]: va en [{}]", k, s, elsewhere));
        auto near = nearest_word(k, here);
        return with_line(file, line,
                         fmt::format("[{}] {} no es una opción conocida{}", s, k,
                                     near ? "; ¿quiso decir " + *near + "?" : std::string()));
      }
      if (has_kind(node, spec->kind)) continue;
      // Where the intended value can be told, the hint shows the corrected line: company = 15
      // gives company = "15", and copies = "2" gives copies = 2. A code with a leading zero, such
      // as 01, is not valid TOML and gets its hint from parse_hint() instead.
      std::string reason;
      if (spec->kind == Kind::kText && node.is_integer())
        reason = quoted_hint(k, std::to_string(node.as_integer()->get()));
      else if (spec->kind == Kind::kText && node.is_boolean())
        reason = quoted_hint(k, node.as_boolean()->get() ? "true" : "false");
      else if (spec->kind == Kind::kInteger && node.is_string() &&
               all_digits(node.as_string()->get()))
        reason =
            fmt::format("{} es un número, sin comillas: {} = {}", k, k, node.as_string()->get());
      else if (spec->kind == Kind::kBoolean && node.is_string())
        reason = fmt::format("{} es true o false, sin comillas: {} = {}", k, k,
                             node.as_string()->get() == "true" ? "true" : "false");
      else
        reason = kind_hint(k, spec->kind);
      return with_line(file, line_of(node), reason);
    }
  }
  return std::nullopt;
}

template <class T>
void take(const toml::table& t, const char* section, const char* key, std::optional<T>& out) {
  // A key missing from the file leaves `out` unset, which is how callers tell "not given" from an
  // empty text.
  if (auto v = t[section][key].value<T>()) out = *v;
}

// The file a variable names ("" when unset or empty).
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string();
}

}  // namespace

const std::vector<ConfigKey>& config_keys() {
  // A new key needs a row here and a line in load_config() that copies it: without the row
  // check_keys() refuses it, and without the copy it is accepted but has no effect.
  static const std::vector<ConfigKey> kKeys = {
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
  return kKeys;
}

ConfigSearch find_config(const std::string& path) {
  ConfigSearch search;
  // Records each place tried, found or not, and sets `found` only on success. With the error_code
  // overload, a path that cannot be examined counts as absent instead of throwing.
  auto look = [&search](std::string file, std::string how) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    search.looked.push_back({file, std::move(how), exists});
    if (exists) search.found = std::move(file);
    return exists;
  };
  if (!path.empty() || !variable("VOQ73_CONFIG").empty()) {
    // A named file ends the search even when it is missing, so a mistyped path is not covered up
    // by another file. `looked` then has exactly one entry, which load_config() quotes in its
    // error.
    search.named = true;
    look(path.empty() ? variable("VOQ73_CONFIG") : path,
         path.empty() ? "VOQ73_CONFIG" : "--config");
    return search;
  }
  if (look("voq73.toml", "carpeta actual")) return search;
  // A relative XDG_CONFIG_HOME is to be ignored, as if it were unset.
  const std::string xdg = variable("XDG_CONFIG_HOME");
  // An absolute XDG_CONFIG_HOME replaces the one under HOME: if its folder has no file, the search
  // goes on to the system folder without trying HOME.
  if (!xdg.empty() && xdg.front() == '/') {
    if (look(xdg + "/voq73/voq73.toml", "XDG_CONFIG_HOME")) return search;
  } else if (const std::string home = variable("HOME"); !home.empty()) {
    if (look(home + "/.config/voq73/voq73.toml", "HOME")) return search;
  }
  std::string system = variable(kSystemConfigDirVariable);
  look((system.empty() ? std::string(kSystemConfigDir) : system) + "/voq73.toml", "sistema");
  return search;
}

std::optional<HostConfig> load_config(const std::string& path, std::string& error) {
  HostConfig config;
  const ConfigSearch search = find_config(path);
  if (search.found.empty()) {
    // Finding nothing is a normal case: every field stays unset and `source` empty.
    if (!search.named) return config;
    error = fmt::format("no existe el archivo de configuración {} (dado con {})",
                        search.looked.front().path, search.looked.front().how);
    return std::nullopt;
  }
  const std::string& file = search.found;
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    error = fmt::format("{} es una carpeta, no un archivo de configuración", file);
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file passes this test and ends as a configuration with `source` set and no values.
  if (!in.is_open() || (!in.good() && !in.eof())) {
    error = fmt::format("no se pudo leer el archivo de configuración {}: {}", file,
                        std::strerror(errno));
    return std::nullopt;
  }
  // Must come before toml::parse(): reaching __builtin_unreachable is undefined behaviour, not an
  // exception the catch below could handle.
  if (auto line = line_toml_cannot_read_safely(doc)) {
    error = with_line(file, *line,
                      "un archivo con caracteres fuera del ASCII solo puede tener líneas "
                      "[sección], opción = valor o # comentario, y esos caracteres solo entre "
                      "comillas o en un comentario");
    return std::nullopt;
  }
  toml::table t;
  try {
    t = toml::parse(doc, file);
  } catch (const toml::parse_error& e) {
    const int line = static_cast<int>(e.source().begin.line);
    error = line > 0
                ? with_line(file, line, parse_hint(doc, line, e.description()))
                : with_line(file, 0, "no es TOML válido (" + std::string(e.description()) + ")");
    return std::nullopt;
  }
  // Must come before the loop below, which dereferences as_table() without a test: this check has
  // returned for any top-level value that is not a table.
  if (auto wrong = check_keys(t, file)) {
    error = *wrong;
    return std::nullopt;
  }
  for (const auto& [section, value] : t)
    for (const auto& [key, node] : *value.as_table())
      config.lines[std::string(section.str()) + "." + std::string(key.str())] =
          static_cast<int>(key.source().begin.line);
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
    error = with_line(
        file, config.lines["output.form"],
        fmt::format("[output] form es \"blank\" o \"preprinted\", no \"{}\"", *config.form));
    return std::nullopt;
  }
  // Read as 64 bits so that the range is tested before narrowing. toml++ gives no value when a
  // number does not fit the type asked for, so asking for an int would make a huge number look
  // like an absent key.
  if (auto v = t["output"]["copies"].value<int64_t>()) {
    if (*v < 1 || *v > 32767) {
      error = with_line(file, config.lines["output.copies"],
                        fmt::format("[output] copies va de 1 a 32767, no {}", *v));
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

std::string missing_db() { return "falta --db (o location en [database] de la configuración)"; }

std::string missing_user() { return "falta --user (o name en [user] de la configuración)"; }

}  // namespace app
