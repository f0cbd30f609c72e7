// voq73 schema: prints the schema reference (docs/schema.md) as the program
// knows it, from the schema it creates databases with.
#include <fmt/format.h>

#include "app/command.h"
#include "company/schema_doc.h"

namespace {

app::Command schema{"schema",
                    "Muestra la referencia de las tablas y columnas de la base de datos (Markdown)",
                    [](CLI::App&) -> app::Runner {
                      return [] {
                        fmt::print("{}", kdata::schema_reference());
                        return 0;
                      };
                    }};

}  // namespace
