/*
 * Puts CLI11's help and errors into Spanish and builds the checks that option values go through.
 * speak_spanish hooks the formatter and the failure callback into the top command. On a parse
 * error the callback deals first with unknown words, then with failed checks, and looks up the
 * remaining messages in a table of patterns. Hints for mistyped names come from the options and
 * subcommands declared in the CLI::App, so they follow the definitions. A check's reason reaches
 * the user unchanged, so it must be in Spanish already.
 */
#include "app/spanish_cli.h"

#include "app/exit_codes.h"
#include "app/nearest.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

namespace app {

namespace {

// The type CLI11 names, with the checks' descriptions after ":".
std::string spanish_type(const std::string& type_name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"TEXT", "TEXTO"}, {"INT", "ENTERO"}, {"UINT", "ENTERO"}, {"FLOAT", "NÚMERO"}};
  // "INT:de 1 a 9" becomes "ENTERO:de 1 a 9", while "TEXT:ARCHIVO" becomes just "ARCHIVO". A type
  // that is not in the table comes back whole, checks included.
  const std::size_t colon = type_name.find(':');
  const std::string head = type_name.substr(0, colon);
  std::string tail = colon == std::string::npos ? "" : type_name.substr(colon);
  // A text with a check of its own reads as what the check takes.
  if (head == "TEXT" && !tail.empty()) return tail.substr(1);
  for (const auto& [english, spanish] : kTypes)
    if (head == english) return spanish + tail;
  return type_name;
}

class SpanishFormatter : public CLI::Formatter {
 public:
  // The keys are CLI11's own words. Its formatter looks a heading up by key and prints the key
  // itself when it finds no label, so a misspelt key leaves that heading in English.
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

  // Replaces CLI11's version so that the type goes through spanish_type. An option text set by
  // hand replaces everything else; a flag has type size 0 and shows no type. An INT option checked
  // for 1 to 9 with default 3 reads " ENTERO:de 1 a 9=3".
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::stringstream out;
    if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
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

// Tried from the top, and the first pattern that matches the whole message wins, so a specific one
// must stand before a general one. Were "(.+) is required" first, a missing subcommand would read
// "Falta la opción obligatoria A subcommand".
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

// "voq73" or "voq73 run": the command whose options were given.
std::string command_name(const CLI::App* sub) {
  return sub ? "voq73 " + sub->get_name() : std::string("voq73");
}

// The option names of `app` a user can type: "--select", "-o".
std::vector<std::string> option_names(const CLI::App* app) {
  // Positional arguments have neither long nor short names, so they add nothing here.
  std::vector<std::string> names;
  for (const CLI::Option* opt : app->get_options()) {
    if (opt->get_group().empty()) continue;  // kept out of the help, not suggested
    for (const std::string& l : opt->get_lnames()) names.push_back("--" + l);
    for (const std::string& s : opt->get_snames()) names.push_back("-" + s);
  }
  return names;
}

std::vector<std::string> subcommand_names(const CLI::App* top) {
  std::vector<std::string> names;
  // Without a filter CLI11 returns only the subcommands found on the command line; a filter that
  // accepts everything returns the declared ones. Option groups are subcommands without a name and
  // are left out.
  for (const CLI::App* sub : top->get_subcommands([](const CLI::App*) { return true; }))
    if (!sub->get_name().empty()) names.push_back(sub->get_name());
  return names;
}

std::string did_you_mean(std::optional<std::string> near) {
  return near ? "; ¿quiso decir " + *near + "?" : std::string();
}

// An option given that `sub` (or voq73 itself) does not have, with the one
// nearest it.
std::string unknown_option(const CLI::App* top, const CLI::App* sub, const std::string& given) {
  // Drops a value joined with "=", which would otherwise count as edits: "--selct=5" is looked up
  // as "--selct".
  const std::string name = given.substr(0, given.find('='));
  const CLI::App* owner = sub ? sub : top;
  std::vector<std::string> known = option_names(owner);
  if (sub)  // voq73's own options go before the subcommand, but are still known
    for (std::string& n : option_names(top)) known.push_back(std::move(n));
  // Compared without their dashes, which every option shares.
  auto bare = [](const std::string& option) {
    // substr() throws when the option is nothing but dashes, so the name given is tested for that
    // before it gets here.
    return option.substr(option.find_first_not_of('-'));
  };
  // Kept parallel to `known`, so that the position of the word found gives back its spelling with
  // dashes. Leaving the dashes in would also loosen the threshold, which grows with length:
  // "selct" allows 5 / 3 = 1 edit, "--selct" 7 / 3 = 2.
  std::vector<std::string> bare_known;
  for (const std::string& k : known) bare_known.push_back(bare(k));
  std::optional<std::string> near;
  if (name.find_first_not_of('-') != std::string::npos) {
    if (auto word = nearest_word(bare(name), bare_known))
      near = known[std::find(bare_known.begin(), bare_known.end(), *word) - bare_known.begin()];
  }
  return "opción desconocida " + name + " de " + command_name(sub) + did_you_mean(near);
}

// The words left over after parsing, named one by one: unknown options first
// (a value after one is most likely its own), else the values no option or
// argument takes.
std::string extras_said(const CLI::App* top) {
  const std::vector<CLI::App*> chosen = top->get_subcommands();
  const CLI::App* sub = chosen.empty() ? nullptr : chosen.front();
  // `true` also collects the words left over inside the subcommands, not just those of the top
  // command.
  std::vector<std::string> extras = top->remaining(true);
  std::string options, values;
  for (const std::string& word : extras) {
    // A digit after the dash makes the word a negative number, so "-15" counts as a value, as does
    // a lone "-".
    if (word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9')) {
      // spanish_failure puts "voq73: " before the first line only, so each further option brings
      // its own.
      options += (options.empty() ? "" : "\nvoq73: ") + unknown_option(top, sub, word);
    } else if (values.empty()) {
      values = fmt::format("\"{}\" sobra en {}: ninguna opción ni argumento lo toma", word,
                           command_name(sub));
    }
  }
  return options.empty() ? values : options;
}

}  // namespace

void speak_spanish(CLI::App& top) {
  top.formatter(std::make_shared<SpanishFormatter>());
  // An option takes its group when it is created, so this comes before set_help_flag, which
  // creates the help flag anew and so puts it under "Opciones" too.
  top.option_defaults()->group("Opciones");
  top.group("Subcomandos");
  top.set_help_flag("-h,--help", kHelpText);
  top.failure_message(spanish_failure);
}

void add_spanish_help(CLI::App& sub) {
  sub.set_help_flag("-h,--help", kHelpText);
  sub.footer(exit_codes_footer(sub.get_name()));
}

std::string spanish_failure(const CLI::App* app, const CLI::Error& e) {
  const std::string english = e.what();
  std::string said;
  // A word where a subcommand goes that names none: say so, rather than
  // that the subcommand is missing.
  if (app && english == "A subcommand is required" && !app->remaining().empty()) {
    const std::string word = app->remaining().front();
    // "rn" is allowed max(1, 2 / 3) = 1 edit and is one away from "run", which gives "subcomando
    // desconocido: rn; ¿quiso decir run?".
    const std::optional<std::string> near = nearest_word(word, subcommand_names(app));
    // No subcommand was recognised, so a word with a dash is looked up among the options of voq73
    // itself.
    if (word.size() > 1 && word[0] == '-')
      said = unknown_option(app, nullptr, word);
    else
      said = "subcomando desconocido: " + word +
             (near ? did_you_mean(near) : std::string(" (voq73 --help los lista)"));
  } else if (app && dynamic_cast<const CLI::ExtrasError*>(&e)) {
    said = extras_said(app);
  } else if (dynamic_cast<const CLI::ValidationError*>(&e)) {
    said = english;  // "OPTION: " and the check's own Spanish reason
  } else {
    // "--bank: 1 required TEXT missing" comes out as "--bank necesita un valor". The match holds
    // iterators into `english`, which is why that is a named string and not a temporary.
    for (const Translation& t : kTranslations) {
      std::smatch m;
      if (std::regex_match(english, m, std::regex(t.english))) {
        said = m.format(t.spanish);
        break;
      }
    }
  }
  // What has no Spanish form yet keeps CLI11's words, in parentheses.
  if (said.empty()) said = "Error en las opciones (" + english + ")";
  return fmt::format("voq73: {}\nUse --help para ver las opciones.\n", said);
}

// CLI11 lets a validator rewrite the value; the wrapper hands it to `check` as const, so these
// checks can only accept or refuse.
CLI::Validator spanish_check(std::function<std::string(const std::string&)> check,
                             std::string description) {
  return CLI::Validator([check = std::move(check)](std::string& value) { return check(value); },
                        std::move(description));
}

// Both ends are included. from_chars takes neither leading blanks nor a plus sign, and stops at
// the first character that is not a digit, so " 5", "+5" and "12x" are refused as not whole. A
// number too big for a long gets that same message.
CLI::Validator in_range(long low, long high) {
  return spanish_check(
      [low, high](const std::string& value) -> std::string {
        long n = 0;
        const char* end = value.data() + value.size();
        auto [at, ec] = std::from_chars(value.data(), end, n);
        if (ec != std::errc() || at != end || value.empty())
          return fmt::format("\"{}\" no es un número entero", value);
        if (n < low || n > high) return fmt::format("{} no está entre {} y {}", value, low, high);
        return "";
      },
      fmt::format("de {} a {}", low, high));
}

// stat() follows symbolic links, so a link to a file passes and a dangling one is reported as not
// existing. Of what exists, only folders are refused.
CLI::Validator existing_file() {
  return spanish_check(
      [](const std::string& path) -> std::string {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return "no existe el archivo " + path;
        if (S_ISDIR(st.st_mode)) return path + " es una carpeta, no un archivo";
        return "";
      },
      "ARCHIVO");
}

// The comparison is exact, letter case included: with N and G, "n" is refused with "no es uno de:
// N, G". The lambda keeps its own copies, as the validator outlives this call.
CLI::Validator one_of(std::vector<std::string> values) {
  std::string listed;
  for (const auto& v : values) listed += (listed.empty() ? "" : ", ") + v;
  return spanish_check(
      [values, listed](const std::string& value) -> std::string {
        for (const auto& v : values)
          if (v == value) return "";
        return fmt::format("\"{}\" no es uno de: {}", value, listed);
      },
      "{" + listed + "}");
}

}  // namespace app
