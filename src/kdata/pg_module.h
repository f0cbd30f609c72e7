// The PostgreSQL driver's module, libvoq73-pg (pg_libpq.cc): the one part of
// the data library that needs libpq, in a library of its own.
// open_postgresql() (driver.h, pg_driver.cc) loads it from the data library's
// folder on the first PostgreSQL location and reaches it through this table,
// so that a program that opens only SQLite files never loads libpq. The
// module takes the rest of the data library from libvoq73-kdata, which must
// already be loaded. Not part of the public interface.
#pragma once

#include <memory>
#include <string>

#include "kdata/driver.h"

namespace kdata::driver {

struct PgModule {
  // open_postgresql() once the password file, if one is set, has been read:
  // `password` is its first line, nullptr when no file is set.
  std::unique_ptr<Connection> (*connect)(const std::string& url, const std::string* password,
                                         std::string* error);
};

inline constexpr const char* kPgModuleSymbol = "voq73_pg_module";

}  // namespace kdata::driver

extern "C" const kdata::driver::PgModule voq73_pg_module;
