// The command line in Spanish: help headings, error messages and the value
// checks of options, through CLI11's own hooks (a Formatter subclass and the
// failure message), so that the library stays as it is.
//
// speak_spanish() must be called on the top command before its subcommands
// are added: they take the formatter, the failure message and the option
// group from it. add_spanish_help() gives a subcommand the Spanish help flag
// (CLI11 makes a subcommand's help flag before it copies the option group).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace app {

void speak_spanish(CLI::App& top);
void add_spanish_help(CLI::App& sub);

// The Spanish text of a command-line error, as CLI11's failure message.
std::string spanish_failure(const CLI::App* app, const CLI::Error& e);

// Checks of option values with Spanish descriptions and messages.
CLI::Validator in_range(long low, long high);
CLI::Validator existing_file();
CLI::Validator one_of(std::vector<std::string> values);
// `check` returns the Spanish reason a value is refused, or "" when it is
// taken; `description` is what the help shows after the type.
CLI::Validator spanish_check(std::function<std::string(const std::string&)> check,
                             std::string description);

}  // namespace app
