// The configuration file as the subcommands take it: the --config option,
// the database of [database] when the command line names none, and the
// messages for what is still missing. load_config() (app/config.h) finds
// and reads the file; these only spare each subcommand the same lines.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "app/config.h"  // missing_db(), missing_user()

namespace app {

// Adds --config FILE to `sub`.
CLI::Option* add_config_option(CLI::App& sub, std::string& path);

// Reads the configuration (`path`: --config's value) and, when `db` is
// empty, takes [database] location, and [database] password_file for the
// server's password. On a bad file, says so as "voq73 COMMAND: ..." on the
// error output and returns false: the subcommand then exits 2.
bool database_from_config(const std::string& command, const std::string& path, std::string& db);

}  // namespace app
