// The schema text, embedded at build time from schema.sql (schema_sql.cc).
#include <string_view>

#include "kdata/kdata.h"

namespace kdata {
namespace detail {
extern const std::string_view kSchemaSql;
}

std::string_view schema_sql() { return detail::kSchemaSql; }

}  // namespace kdata
