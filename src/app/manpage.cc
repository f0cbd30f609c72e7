/*
 * Turns the commands and options declared on a CLI::App into two texts: a roff manual page and a
 * bash completion script. main() calls generated_output() once every subcommand has declared its
 * options and before it parses, so both texts describe the program as it stands; called earlier
 * they would lack options. man_page() and bash_completion() walk the same visible options and
 * subcommands, and what the parser does not know (description, exit statuses, files) comes from
 * the ManPage that voq73_manual() fills. Nothing is kept between calls: each helper returns text
 * or appends to the string it is given.
 */
#include "app/manpage.h"

#include "app/exit_codes.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string_view>

namespace app {

namespace {

// Text as roff reads it: backslashes and minus signs escaped, and no line
// that roff would take for a request.
std::string roff(std::string_view text) {
  std::string out;
  // The text counts as starting a line, since callers often put it right after a newline. A
  // leading dot or apostrophe gets the zero-width \& before it: ".toml" becomes "\&.toml", which
  // prints the same but is no request.
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// An empty group is how CLI11 marks something hidden from --help; the page and the completion
// leave out the same entries. visible_options() applies the same test to options.
std::vector<const CLI::App*> subcommands_of(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
}

std::vector<const CLI::Option*> visible_options(const CLI::App& app) {
  return app.get_options([](const CLI::Option* opt) { return !opt->get_group().empty(); });
}

// What follows an option's names in --help ("TEXTO=demo/ OBLIGATORIA"), as
// the program's own formatter writes it.
std::string option_value_text(const CLI::App& app, const CLI::Option* opt) {
  // make_option_opts() belongs to CLI::Formatter, not to its base class, so an app with some other
  // kind of formatter gets no value text rather than a failure.
  auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
  if (!formatter) return "";
  std::string text = formatter->make_option_opts(opt);
  // The formatter's text begins with the space that separates it from the names; write_options()
  // adds its own, so leading spaces go, and a text of spaces alone counts as empty.
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first);
}

std::string option_names_roff(const CLI::Option* opt) {
  // A positional is shown by its name in italics, without dashes. Options list their short names
  // first, then the long ones, in bold: "\fB\-d\fR, \fB\-\-dest\fR".
  if (opt->get_positional()) return "\\fI" + roff(opt->get_name()) + "\\fR";
  std::string out;
  for (const auto& s : opt->get_snames()) {
    if (!out.empty()) out += ", ";
    out += "\\fB\\-" + roff(s) + "\\fR";
  }
  for (const auto& l : opt->get_lnames()) {
    if (!out.empty()) out += ", ";
    out += "\\fB\\-\\-" + roff(l) + "\\fR";
  }
  return out;
}

// After .TP, roff takes the next line as the tag and what follows as its indented body. Names and
// value must therefore stay on one line, and an option without a description gets a filler text so
// that its tag still has a body.
void write_options(std::string& out, const CLI::App& app) {
  for (const CLI::Option* opt : visible_options(app)) {
    out += ".TP\n";
    out += option_names_roff(opt);
    const std::string value = option_value_text(app, opt);
    if (!value.empty()) {
      out += " ";
      out += roff(value);
    }
    out += "\n";
    out += roff(opt->get_description().empty() ? std::string("(sin descripción)")
                                               : opt->get_description());
    out += "\n";
  }
}

// The pieces are written on separate lines, but roff fills them into one running line on the page.
std::string synopsis(const CLI::App& app, const std::string& name) {
  std::string out = ".B " + roff(name) + "\n";
  if (!visible_options(app).empty()) out += "[\\fIOPCIONES\\fR]\n";
  for (const CLI::Option* opt : visible_options(app))
    if (opt->get_positional()) out += "\\fI" + roff(opt->get_name()) + "\\fR\n";
  if (!subcommands_of(app).empty()) out += "\\fISUBCOMANDO\\fR [\\fIOPCIONES\\fR]\n";
  return out;
}

void write_exit_statuses(std::string& out, const std::vector<ExitStatus>& statuses) {
  for (const ExitStatus& s : statuses) {
    out += fmt::format(".TP\n.B {}\n{}\n", s.code, roff(s.meaning));
  }
}

// The values an option takes from a fixed list, as one_of() describes them:
// "{Email, Disco}" in its type.
std::vector<std::string> listed_values(const CLI::Option* opt) {
  const std::string type = opt->get_type_name();
  const std::size_t open = type.find('{');
  // When there is no "{", the search starts at npos and finds nothing either, so the test below
  // covers both and the list comes back empty.
  const std::size_t close = type.find('}', open);
  std::vector<std::string> values;
  if (open == std::string::npos || close == std::string::npos) return values;
  // A view into `type`, which outlives the loop; the values are copied out. "Email, Disco" gives
  // "Email", leaves " Disco", and that gives "Disco" once its leading space is dropped.
  std::string_view list(type.data() + open + 1, close - open - 1);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view value = list.substr(0, comma);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (!value.empty()) values.emplace_back(value);
    // Must come before remove_prefix(): npos + 1 wraps to 0, so the last value would never be
    // removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return values;
}

// A word as one element of a bash single-quoted string.
std::string shell_quote(std::string_view word) {
  // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The case arm of one command: the words it offers, and after each option
// that takes a value, its listed values or file names.
std::string completion_arm(const CLI::App& app) {
  // `words` collects what can be typed at any point of the command, `values` the inner case arms
  // chosen by the previous word. For -d and --dest with the values Email and Disco the arm is:
  // -d|--dest) COMPREPLY=($(compgen -W 'Email Disco' -- "$cur")); return ;;
  std::string words;
  std::string values;
  for (const CLI::Option* opt : visible_options(app)) {
    if (opt->get_positional()) continue;
    std::vector<std::string> names;
    for (const auto& s : opt->get_snames()) names.push_back("-" + s);
    for (const auto& l : opt->get_lnames()) names.push_back("--" + l);
    for (const auto& n : names) words += (words.empty() ? "" : " ") + n;
    // A flag takes no value, so it gets no arm, and the word after it is completed as usual. Its
    // names were already added to `words` above.
    if (opt->get_type_size() == 0) continue;
    std::string listed;
    // compgen -W splits its list at blanks, so each listed value has to be a single word.
    for (const auto& v : listed_values(opt)) listed += (listed.empty() ? "" : " ") + v;
    std::string pattern;
    for (const auto& n : names) pattern += (pattern.empty() ? "" : "|") + n;
    if (listed.empty())
      values += fmt::format(
          "                {}) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n", pattern);
    else
      values +=
          fmt::format("                {}) COMPREPLY=($(compgen -W {} -- \"$cur\")); return ;;\n",
                      pattern, shell_quote(listed));
  }
  for (const CLI::App* sub : subcommands_of(app)) words += " " + sub->get_name();
  std::string arm;
  // These arms return from the bash function, so they have to stand before `words` and `files` are
  // set: after an option that takes a value, only its values are offered.
  if (!values.empty()) arm += "            case $prev in\n" + values + "            esac\n";
  arm += "            words=" + shell_quote(words) + "\n";
  // A command with positional arguments (files) offers file names too.
  for (const CLI::Option* opt : visible_options(app)) {
    // One positional is enough to set files=1. The end of the script then offers file names in
    // place of `words`, except while the word being typed starts with a dash.
    if (opt->get_positional()) {
      arm += "            [[ $cur != -* ]] && files=1\n";
      break;
    }
  }
  return arm;
}

std::string function_name(const std::string& program) {
  std::string name = "_";
  // "voq73-desk" gives "_voq73_desk".
  for (char c : program) name += (c == '-' ? '_' : c);
  return name;
}

}  // namespace

std::string man_page(const CLI::App& top, const ManPage& page) {
  std::string upper;
  // Only ASCII letters are raised, whatever the locale; the bytes of a UTF-8 character pass
  // unchanged.
  for (char c : page.program) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  // A roff comment whose coding tag tells groff's preconv that the accented text is UTF-8. It is
  // looked for only in the first two lines, so nothing longer may be put before it.
  std::string out = "'\\\" -*- coding: utf-8 -*-\n";
  // The date argument is left empty, so the same options and ManPage give the same page on any
  // day.
  out += fmt::format(".TH {} 1 \"\" \"{} {}\" \"Órdenes de usuario\"\n", roff(upper),
                     roff(page.program), roff(page.version));
  out += ".SH NOMBRE\n" + roff(page.program) + " \\- " + roff(page.summary) + "\n";
  out += ".SH SINOPSIS\n" + synopsis(top, page.program);
  out += ".SH DESCRIPCIÓN\n";
  for (std::size_t i = 0; i < page.description.size(); ++i) {
    if (i > 0) out += ".PP\n";
    out += roff(page.description[i]) + "\n";
  }
  if (!visible_options(top).empty()) {
    out += ".SH OPCIONES\n";
    write_options(out, top);
  }
  const auto subs = subcommands_of(top);
  if (!subs.empty()) {
    out += ".SH SUBCOMANDOS\n";
    for (const CLI::App* sub : subs) {
      const std::string name = page.program + " " + sub->get_name();
      out += ".SS \"" + roff(name) + "\"\n";
      out += roff(sub->get_description()) + "\n";
      out += ".PP\n" + synopsis(*sub, name);
      write_options(out, *sub);
      // Statuses are matched by subcommand name; an entry whose name is no visible subcommand is
      // not printed. The .PP ends the indentation left by the last option's .TP.
      for (const auto& [command, statuses] : page.subcommand_exit_statuses) {
        if (command != sub->get_name()) continue;
        out += ".PP\nEstados de salida propios de " + roff(name) + ":\n";
        write_exit_statuses(out, statuses);
      }
    }
  }
  out += ".SH ESTADO DE SALIDA\n";
  write_exit_statuses(out, page.exit_statuses);
  if (!page.files.empty()) {
    out += ".SH ARCHIVOS\n";
    for (const std::string& file : page.files) {
      // An entry is "name<TAB>description". Without a tab, npos makes both substr() calls return
      // the whole entry, which then appears as tag and as text.
      const std::size_t tab = file.find('\t');
      out += ".TP\n.I " + roff(file.substr(0, tab)) + "\n" + roff(file.substr(tab + 1)) + "\n";
    }
  }
  if (!page.see_also.empty()) {
    out += ".SH VÉASE TAMBIÉN\n";
    for (std::size_t i = 0; i < page.see_also.size(); ++i) {
      const std::string& ref = page.see_also[i];
      // Each reference needs its "(section)": without a "(", substr(npos) throws
      // std::out_of_range. .BR alternates bold and roman and joins its arguments, so "voq73-desk
      // (1) ," prints as voq73-desk(1), with no spaces inside.
      const std::size_t paren = ref.find('(');
      out += ".BR " + roff(ref.substr(0, paren)) + " " + ref.substr(paren);
      out += i + 1 < page.see_also.size() ? " ,\n" : "\n";
    }
  }
  return out;
}

std::string bash_completion(const CLI::App& top, const std::string& program) {
  const std::string fn = function_name(program);
  // Only this piece goes through fmt, which is why its literal braces are doubled; the pieces
  // appended below are plain strings with single braces.
  std::string out = fmt::format(
      "# bash completion for {0}, made from its own options by `{0} --completion bash`.\n"
      "{1}()\n"
      "{{\n"
      "    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}\n"
      "    local command=\"\" words=\"\" files=0 i\n",
      program, fn);
  const auto subs = subcommands_of(top);
  if (!subs.empty()) {
    std::string names;
    for (const CLI::App* sub : subs) names += (names.empty() ? "" : "|") + sub->get_name();
    // The script looks for the first word before the cursor that names a subcommand. If there is
    // none, `command` stays empty and the "*" arm offers the top-level words; that arm comes last
    // because bash takes the first pattern that matches.
    out += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
    out += "        case ${COMP_WORDS[i]} in\n";
    out += "            " + names + ") command=${COMP_WORDS[i]}; break ;;\n";
    out += "        esac\n";
    out += "    done\n";
  }
  out += "    case $command in\n";
  for (const CLI::App* sub : subs) {
    out += "        " + sub->get_name() + ")\n" + completion_arm(*sub) + "            ;;\n";
  }
  out += "        *)\n" + completion_arm(top) + "            ;;\n";
  out += "    esac\n";
  out += "    if [[ $files == 1 ]]; then\n";
  out += "        COMPREPLY=($(compgen -f -- \"$cur\"))\n";
  out += "    else\n";
  out += "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n";
  out += "    fi\n";
  out += "}\n";
  // With -o filenames readline treats the results as file names, adding a slash to directories and
  // quoting special characters.
  out += "complete -o filenames -F " + fn + " " + program + "\n";
  return out;
}

// nullopt means the arguments ask for neither text and main() goes on to parse them; otherwise the
// value is the exit status. Only the exact forms "--man" and "--completion bash" count, so
// "--completion zsh" or an extra argument reaches the ordinary parser.
std::optional<int> generated_output(const CLI::App& top, const ManPage& page, int argc,
                                    char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view first = argv[1];
  std::string text;
  if (first == "--man" && argc == 2) {
    text = man_page(top, page);
  } else if (first == "--completion" && argc == 3 && std::string_view(argv[2]) == "bash") {
    text = bash_completion(top, page.program);
  } else {
    return std::nullopt;
  }
  // fwrite() may only fill the buffer; the flush brings out an error such as a full disk, so that
  // a cut text does not end with status 0.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: no se pudo escribir en la salida estándar\n", page.program.c_str());
    return 1;
  }
  return 0;
}

ManPage voq73_manual(const std::string& version) {
  ManPage page;
  page.program = "voq73";
  page.version = version;
  page.summary = "impresión de cheques y comprobantes de egreso";
  page.description = {
      "voq73 imprime los cheques de la semana con sus comprobantes de egreso. Por cada orden de "
      "pago seleccionada lee la orden, el proveedor, el banco que paga, las facturas y los "
      "asientos, la contabiliza si se pide y diseña un cheque con su comprobante. Cada orden es "
      "una transacción de la base de datos: un cheque se imprime solo cuando todo lo suyo se "
      "encontró y, si la corrida contabiliza, se contabilizó. Lo que falla en una orden va al "
      "registro de errores (RRU) y la corrida sigue con la siguiente.",
      "Cada subcomando tiene su propia ayuda: voq73 SUBCOMANDO --help.",
  };
  // The statuses shared by the whole program, as main() returns them: 1 for an exception out of a
  // runner, 2 for a failed parse. --help and --version end with 0.
  page.exit_statuses = {
      {0, "Terminó bien."},
      {1,
       "El propio programa falló (no se pudo abrir la base de datos, leer o escribir un "
       "archivo)."},
      {2, "Opciones equivocadas: nada se hizo."},
  };
  // Each subcommand's own list, the one its --help footer shows.
  for (const std::string& name : exit_code_subcommands()) {
    if (name == "desk") continue;  // voq73-desk(1) has it
    std::vector<ExitStatus> statuses;
    for (const ExitCode& c : exit_codes(name)) statuses.push_back({c.code, c.meaning});
    page.subcommand_exit_statuses.emplace_back(name, std::move(statuses));
  }
  page.files = {
      "voq73.toml\tLa configuración del anfitrión (--config): base de datos, usuario, "
      "compañía y salida.",
      "BASE.rru-pendiente\tLos registros de errores que esperan a entrar en RRU.",
  };
  page.see_also = {"voq73-desk(1)", "lpstat(1)"};
  return page;
}

}  // namespace app
