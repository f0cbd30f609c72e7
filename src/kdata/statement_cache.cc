#include "kdata/statement_cache.h"

#include <algorithm>
#include <cstddef>

#include "kdata/sql_shape.h"
#include "text/text.h"

namespace kdata {

Prepared* ShapeCache::find_or_prepare(Session& session, driver::Connection& connection,
                                      std::string_view utf8, bool* made) {
  *made = false;
  auto shape = detail::shape_of(utf8, connection.engine() == driver::Engine::kSqlite);
  if (!shape) return nullptr;
  Prepared* found = nullptr;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    if (kept_[i].shape != shape->text) continue;
    // The most recently used goes last.
    std::rotate(kept_.begin() + static_cast<std::ptrdiff_t>(i),
                kept_.begin() + static_cast<std::ptrdiff_t>(i) + 1, kept_.end());
    found = &kept_.back().prepared;
    break;
  }
  if (!found) {
    auto statement = session.prepare(connection, shape->text);
    if (!statement) return nullptr;
    if (kept_.size() >= kKept) kept_.erase(kept_.begin());
    kept_.push_back({std::move(shape->text), Prepared{std::move(statement), {}}});
    found = &kept_.back().prepared;
    *made = true;
  }
  for (std::size_t i = 0; i < shape->values.size(); ++i) {
    const detail::Literal& value = shape->values[i];
    if (value.is_text) {
      found->statement->bind_text(static_cast<int>(i) + 1, value.text);
    } else {
      found->statement->bind_int(static_cast<int>(i) + 1, value.number);
    }
  }
  return found;
}

// A statement of the procedure's (Windows-1252) as the engine takes it.
std::string_view statement_utf8(std::string_view cp1252, std::string& scratch) {
  for (char c : cp1252) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      scratch = text::to_utf8(cp1252);
      return scratch;
    }
  }
  return cp1252;
}

}  // namespace kdata
