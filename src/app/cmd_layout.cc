// voq73 layout --check FILE: every error of a layout file with its line,
// and its warnings (voq73/data/layout_file.h describes the format). Exit
// status 0 usable (warnings allowed), 1 it has errors.
#include <fmt/format.h>

#include <memory>
#include <string>

#include "app/command.h"
#include "voq73/data/layout_file.h"

namespace {

int run(const std::string& file) {
  report::Layout layout;
  int errors = 0;
  for (const auto& p : voq73::check_layout_file(file, &layout)) {
    errors += p.warning ? 0 : 1;
    const char* kind = p.warning ? "aviso" : "error";
    if (p.line > 0)
      fmt::print("{}:{}: {}: {}\n", file, p.line, kind, p.message);
    else
      fmt::print("{}: {}: {}\n", file, kind, p.message);
  }
  if (errors > 0) return 1;
  fmt::print("{}: formato correcto, {} controles.\n", file, layout.detail.controls.size());
  return 0;
}

app::Runner setup(CLI::App& sub) {
  auto file = std::make_shared<std::string>();
  sub.add_option("--check", *file, "Archivo de formato (.toml) que revisar")->required();
  return [file] { return run(*file); };
}

const app::Command kLayout{"layout", "Revisa un archivo de formato de cheque", setup};

}  // namespace
