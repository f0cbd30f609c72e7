// The exit status of each subcommand of voq73 (and of voq73-desk, as
// "desk"), with what it means: the one list that the --help footers and the
// manual pages show.
//
// Every code is one the subcommand's code returns today; 2 is also what
// the command line itself returns for a wrong option, before any subcommand
// runs. A subcommand that gains a status adds it here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

struct ExitCode {
  int code;
  const char* meaning;  // Spanish, one line, no final period
};

// The codes of subcommand `name` in ascending order; empty when `name` is
// not a subcommand this list knows.
const std::vector<ExitCode>& exit_codes(std::string_view name);

// The names this list knows, in its order.
std::vector<std::string> exit_code_subcommands();

// "Códigos de salida:" and a line for each code, for a --help footer; ""
// when the list does not know `name`.
std::string exit_codes_footer(std::string_view name);

}  // namespace app
