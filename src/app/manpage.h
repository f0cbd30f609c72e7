// The manual page and the bash completion of a program, made from the CLI11
// definitions the program parses, so that neither can drift from --help.
//
// The build runs each program with a hidden first argument and installs what
// it writes:
//
//   voq73 --man                 the page voq73(1), a section per subcommand
//   voq73 --completion bash     the completion script for bash
//
// generated_output() recognises those arguments; it is called once every
// subcommand is declared, before the command line is parsed. Options in no
// group (CLI11's hidden ones) appear in neither.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct ExitStatus {
  int code;
  std::string meaning;
};

// What the page says beyond the options: the one line of NAME, the
// paragraphs of the description, the exit statuses (of the program, or of a
// subcommand by its name) and the pages it refers to.
struct ManPage {
  std::string program;  // voq73, voq73-desk
  std::string version;
  std::string summary;
  std::vector<std::string> description;
  std::vector<ExitStatus> exit_statuses;
  // Exit statuses a subcommand has beyond the program's own.
  std::vector<std::pair<std::string, std::vector<ExitStatus>>> subcommand_exit_statuses;
  std::vector<std::string> files;  // "PATH\tWHAT"
  std::vector<std::string> see_also;
};

// The page in roff (man(7)), UTF-8, section 1.
std::string man_page(const CLI::App& top, const ManPage& page);

// A bash completion script for `program`: its subcommands, each one's
// options, and the values an option takes from a fixed list.
std::string bash_completion(const CLI::App& top, const std::string& program);

// When argv asks for the page or the completion, writes it to standard output
// and returns the exit status; otherwise nothing.
std::optional<int> generated_output(const CLI::App& top, const ManPage& page, int argc,
                                    char** argv);

// What voq73(1) says beyond the options: its description, files, and the
// exit statuses of the command and of each subcommand that has its own.
ManPage voq73_manual(const std::string& version);

}  // namespace app
