/*
 * Puts the help, the errors and the value checks of a CLI11 command line into Spanish. The
 * formatter rewrites type names and labels when help is printed. The failure message matches
 * CLI11's English text against a table of patterns and keeps the English where none fits. The
 * validators made here bring their own Spanish reasons, which CLI11 carries in a ValidationError
 * and the failure message passes on untranslated.
 */
#include "app/spanish_cli.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <memory>
#include <regex>
#include <sstream>

namespace app {

namespace {

// The type CLI11 names, with the checks' descriptions after ":".
std::string spanish_type(const std::string& type_name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"TEXT", "TEXTO"}, {"INT", "ENTERO"}, {"UINT", "ENTERO"}, {"FLOAT", "NÚMERO"}};
  // CLI11 joins the type and the descriptions of its checks with ":". "INT:de 1 a 9" splits into
  // "INT" and ":de 1 a 9" and reads "ENTERO:de 1 a 9", while "TEXT:ARCHIVO" reads just "ARCHIVO".
  const std::size_t colon = type_name.find(':');
  const std::string head = type_name.substr(0, colon);
  std::string tail = colon == std::string::npos ? "" : type_name.substr(colon);
  // A text with a check of its own reads as what the check takes.
  if (head == "TEXT" && !tail.empty()) return tail.substr(1);
  for (const auto& [english, spanish] : kTypes)
    if (head == english) return spanish + tail;
  // A type outside the table is shown as CLI11 names it, checks included.
  return type_name;
}

class SpanishFormatter : public CLI::Formatter {
 public:
  // The keys are the English words CLI11's formatter looks up. A key without a label here is
  // printed as it is.
  SpanishFormatter() {
    label("Usage", "Uso");
    label("OPTIONS", "OPCIONES");
    label("SUBCOMMAND", "SUBCOMANDO");
    label("SUBCOMMANDS", "SUBCOMANDOS");
    label("REQUIRED", "OBLIGATORIA");
    label("Positionals", "Argumentos");
    label("Env", "Variable");
    label("Needs", "Necesita");
    label("Excludes", "Excluye");
  }

  // Builds what follows an option's name in the help: type, default, "..." for an open number of
  // values, the mark of a required option, then the options it excludes.
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::stringstream out;
    // A text set on the option itself replaces everything else, exclusions included.
    if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
    // A flag takes no value and has type size 0, so only its exclusions are listed.
    if (opt->get_type_size() != 0) {
      if (!opt->get_type_name().empty()) out << " " << spanish_type(opt->get_type_name());
      if (!opt->get_default_str().empty()) out << "=" << opt->get_default_str();
      if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out << " ...";
      if (opt->get_required()) out << " " << get_label("REQUIRED");
    }
    if (!opt->get_excludes().empty()) {
      out << " " << get_label("Excludes") << ":";
      for (const CLI::Option* other : opt->get_excludes()) out << " " << other->get_name();
    }
    return out.str();
  }
};

constexpr const char* kHelpText = "Muestra esta ayuda y termina";

// A pattern of one of CLI11's English messages and its Spanish form, "$1" ...
// standing for what the pattern caught.
struct Translation {
  const char* english;
  const char* spanish;
};

// The first pattern that matches the whole message wins, so a narrow one must stand before a wide
// one: "A subcommand is required" would also match "(.+) is required" and be reported as a missing
// option.
const Translation kTranslations[] = {
    {R"(A subcommand is required)",
     "Falta el subcomando: voq73 SUBCOMANDO (voq73 --help los lista)"},
    {R"((.+) is required)", "Falta la opción obligatoria $1"},
    {R"(The following arguments? (?:was|were) not expected: (.+))", "No se esperaba: $1"},
    {R"((.+): (\d+) required (\S+) missing)", "$1 necesita un valor"},
    {R"(Expected exactly (\d+) arguments to (.+), got (\d+))", "$2 espera $1 valores y recibió $3"},
    {R"((.+): At Most (\d+) required but received (\d+))", "$1 admite a lo sumo $2 valores"},
    {R"((.+): At least (\d+) required but received (\d+))", "$1 necesita al menos $2 valores"},
    {R"((.+) excludes (.+))", "$1 y $2 no van juntas"},
    {R"((.+) requires (.+))", "$1 necesita $2"},
    {R"(The value (.+) is not an allowed value for (.+))", "$2 no admite el valor $1"},
    {R"(Could not convert: (.+) = (.+))", "$1 no admite el valor $2"},
    {R"((.+): too many inputs for a flag)", "$1 no lleva valor"},
    {R"((.+): Should be true/false or a number)", "$1 espera true, false o un número"},
};

}  // namespace

void speak_spanish(CLI::App& top) {
  top.formatter(std::make_shared<SpanishFormatter>());
  top.option_defaults()->group("Opciones");
  // Subcommands inherit this group from the top command, and the help lists them under it.
  top.group("Subcomandos");
  // Replaces the help flag CLI11 made by itself. The new one is created after the option defaults
  // are set, and so falls under "Opciones".
  top.set_help_flag("-h,--help", kHelpText);
  top.failure_message(spanish_failure);
}

void add_spanish_help(CLI::App& sub) { sub.set_help_flag("-h,--help", kHelpText); }

std::string spanish_failure(const CLI::App* app, const CLI::Error& e) {
  const std::string english = e.what();
  std::string said;
  // A word where a subcommand goes that names none: say so, rather than
  // that the subcommand is missing.
  if (app && english == "A subcommand is required" && !app->remaining().empty()) {
    said = fmt::format("\"{}\" no es un subcomando de voq73 (voq73 --help los lista)",
                       app->remaining().front());
  } else if (dynamic_cast<const CLI::ValidationError*>(&e)) {
    said = english;  // "OPTION: " and the check's own Spanish reason
  } else {
    // The patterns are compiled here, on the error path, so a command line that parses pays
    // nothing for them.
    for (const Translation& t : kTranslations) {
      std::smatch m;
      if (std::regex_match(english, m, std::regex(t.english))) {
        // format() fills in the groups, in another order where Spanish needs it: "Expected exactly
        // 2 arguments to --x, got 1" becomes "--x espera 2 valores y recibió 1".
        said = m.format(t.spanish);
        break;
      }
    }
  }
  // What has no Spanish form yet keeps CLI11's words, in parentheses.
  if (said.empty()) said = "Error en las opciones (" + english + ")";
  return fmt::format("voq73: {}\nUse --help para ver las opciones.\n", said);
}

CLI::Validator spanish_check(std::function<std::string(const std::string&)> check,
                             std::string description) {
  // CLI11 lets a validator rewrite the value through this reference. The check takes it as const,
  // so a value is refused or passed on unchanged.
  return CLI::Validator([check = std::move(check)](std::string& value) { return check(value); },
                        std::move(description));
}

CLI::Validator in_range(long low, long high) {
  return spanish_check(
      [low, high](const std::string& value) -> std::string {
        long n = 0;
        const char* end = value.data() + value.size();
        auto [at, ec] = std::from_chars(value.data(), end, n);
        // from_chars takes no leading blank or "+", and stops at the first character that does not
        // belong: "12x" leaves `at` before the end. A number too large for long sets ec and gets
        // this same message.
        if (ec != std::errc() || at != end || value.empty())
          return fmt::format("\"{}\" no es un número entero", value);
        // Both limits are themselves allowed.
        if (n < low || n > high) return fmt::format("{} no está entre {} y {}", value, low, high);
        return "";
      },
      fmt::format("de {} a {}", low, high));
}

CLI::Validator existing_file() {
  return spanish_check(
      [](const std::string& path) -> std::string {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return "no existe el archivo " + path;
        // stat() follows symbolic links, so a link to a directory is refused as well.
        if (S_ISDIR(st.st_mode)) return path + " es una carpeta, no un archivo";
        return "";
      },
      "ARCHIVO");
}

CLI::Validator one_of(std::vector<std::string> values) {
  std::string listed;
  for (const auto& v : values) listed += (listed.empty() ? "" : ", ") + v;
  // The lambda holds copies of the values and their list, because the validator outlives this
  // call. The comparison is exact, upper and lower case included.
  return spanish_check(
      [values, listed](const std::string& value) -> std::string {
        for (const auto& v : values)
          if (v == value) return "";
        return fmt::format("\"{}\" no es uno de: {}", value, listed);
      },
      "{" + listed + "}");
}

}  // namespace app
