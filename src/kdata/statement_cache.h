// The prepared statements a session keeps by shape.
//
// A Prepared is one engine statement and where its result columns go in a
// record buffer. A ShapeCache keeps pass-through statements by their shape
// (sql_shape.h): texts that differ only in their literal values share one
// prepared statement, bound with each text's values; the least recently used
// leaves first. A text without a shape, or whose shape the engine refuses,
// is not kept: the caller prepares it as written. A cache belongs to one
// session (or one of its files) and one thread; nothing here is locked.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kdata/driver.h"
#include "kdata/kdata.h"

namespace kdata {

// A prepared statement and where its columns go in the buffer.
struct Prepared {
  std::unique_ptr<driver::Statement> statement;
  std::vector<int> column_fields;  // field index per result column, -1 none
};

// Pass-through statements kept by shape, the least recently used leaving
// first when there are more than a run's few shapes.
class ShapeCache {
 public:
  static constexpr std::size_t kKept = 32;

  // The statement of `utf8`'s shape bound with its values, prepared on first
  // use (*made is then true). nullptr when the text has no shape or the
  // engine refuses its shape.
  Prepared* find_or_prepare(Session& session, driver::Connection& connection, std::string_view utf8,
                            bool* made);

  void clear() { kept_.clear(); }

 private:
  struct Entry {
    std::string shape;
    Prepared prepared;
  };
  std::vector<Entry> kept_;
};

// A statement of the procedure's (Windows-1252) as the engine takes it.
std::string_view statement_utf8(std::string_view cp1252, std::string& scratch);

}  // namespace kdata
