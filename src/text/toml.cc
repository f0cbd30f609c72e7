/*
 * Turns a failed TOML_ASSERT into a parse error without a position.
 */
#include "text/toml.h"

namespace text {

void refuse_toml_assertion() {
  throw toml::parse_error("sintaxis que el lector no admite", toml::source_position{});
}

}  // namespace text
