// The data library's side of the PostgreSQL driver: its locations, its
// password file, and the loading of the driver itself (pg_module.h).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kdata/driver.h"
#include "kdata/pg_module.h"
#include "text/module.h"

namespace kdata::driver {
namespace {

std::mutex g_password_mutex;
std::string g_password_file;  // guarded by g_password_mutex

// The first line of the password file, without its line end; false with the
// reason when it cannot be read.
bool read_password(const std::string& file, std::string& password, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "No se pudo leer el archivo de contraseña \"" + file + "\": " + std::strerror(errno);
    return false;
  }
  std::getline(in, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

// The driver's module, from the folder of this library, on the first
// PostgreSQL location.
const PgModule* pg_module(std::string* why) {
  static text::Module module(reinterpret_cast<const void*>(&is_postgresql_url), VOQ73_PG_FILE,
                             kPgModuleSymbol, "biblioteca de PostgreSQL");
  return module.table<PgModule>(why);
}

}  // namespace

void set_postgresql_password_file(std::string path) {
  std::lock_guard lock(g_password_mutex);
  g_password_file = std::move(path);
}

bool is_postgresql_url(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string without_password(std::string_view location) {
  std::string out(location);
  std::size_t scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  std::size_t from = scheme + 3;
  std::size_t authority_end = out.find_first_of("/?", from);
  if (authority_end == std::string::npos) authority_end = out.size();
  std::size_t at = out.rfind('@', authority_end);
  if (at != std::string::npos && at >= from) {
    std::size_t colon = out.find(':', from);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  // A password given among the URI's parameters.
  for (std::size_t p = out.find("password=", out.find('?')); p != std::string::npos;
       p = out.find("password=", p + 1)) {
    if (out.find('?') == std::string::npos) break;
    if (p > 0 && out[p - 1] != '?' && out[p - 1] != '&') continue;
    std::size_t value = p + 9;
    std::size_t end = out.find('&', value);
    if (end == std::string::npos) end = out.size();
    out.replace(value, end - value, "***");
  }
  return out;
}

std::unique_ptr<Connection> open_postgresql(const std::string& url, std::string* error) {
  const PgModule* module = pg_module(error);
  if (!module) return nullptr;
  std::string file;
  {
    std::lock_guard lock(g_password_mutex);
    file = g_password_file;
  }
  std::string password;
  if (!file.empty() && !read_password(file, password, *error)) return nullptr;
  std::unique_ptr<Connection> connection =
      module->connect(url, file.empty() ? nullptr : &password, error);
  std::fill(password.begin(), password.end(), '\0');
  return connection;
}

std::unique_ptr<Connection> open_postgresql_read_only(const std::string& url, std::string* error) {
  std::unique_ptr<Connection> connection = open_postgresql(url, error);
  if (connection &&
      connection->execute_script("SET default_transaction_read_only = on") != Step::kDone) {
    std::string message = "No se pudo abrir la base de datos \"";
    message += without_password(url);
    message += "\" solo para leer: ";
    message += connection->last_error();
    *error = std::move(message);
    return nullptr;
  }
  return connection;
}

}  // namespace kdata::driver
