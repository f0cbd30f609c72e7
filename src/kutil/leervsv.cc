// Named settings: the VSV row of the scope, else the default, recorded.
#include <fmt/format.h>

#include <cstdio>

#include "kdata/kdata.h"
#include "kutil/kutil.h"

namespace kutil {

namespace {

// Diagnostics go to the error output in UTF-8; names and values are
// Windows-1252 in memory.
void diagnose(std::string_view message) {
  fmt::print(stderr, "LEERVSV: {}\n", text::to_utf8(message));
}

bool fits(std::string_view value, std::size_t capacity) { return value.size() <= capacity; }

// The row (name, company, user) into `vsv`; true when found. A read the
// engine refuses sets `failure` (once) and finds nothing.
bool find_row(kdata::File<kdata::VSVRecord>& vsv, std::string_view name, std::string_view company,
              std::string_view user, std::optional<std::string>& failure) {
  vsv.clear();
  vsv.NOMBRE = name;
  vsv.COMPANIA = company;
  vsv.USUARIO = user;
  int rc = vsv.try_fetch(vsv.VSVLLAVE);
  if (rc != kdata::kOk && rc != kdata::kNotFound) {
    diagnose(fmt::format("no se pudo leer la variable \"{}\": {}", name, vsv.error_text()));
    if (!failure) failure = vsv.error_text();
  }
  return rc == kdata::kOk;
}

}  // namespace

std::string LEERVSV(std::string_view name, std::uint8_t byte, std::string_view description,
                    std::string_view type, std::string_view default_value) {
  return read_setting(name, byte, description, type, default_value).value;
}

SettingRead read_setting(std::string_view name, std::uint8_t byte, std::string_view description,
                         std::string_view type, std::string_view default_value) {
  if (!kdata::has_session()) {
    diagnose(
        fmt::format("no hay base de datos abierta; la variable \"{}\" toma su valor por "
                    "omisi\xF3n",
                    name));
    return {std::string(default_value), std::nullopt};
  }
  kdata::Session& s = kdata::session();
  const std::string_view company = s.GLO.CIAUSR.clip();
  const std::string_view user = s.CFG.USUARIO.clip();
  // A name the key cannot hold would be cut into another setting's name.
  if (name.empty() || !fits(name, decltype(kdata::VSVRecord::NOMBRE)::capacity)) {
    diagnose(fmt::format("nombre de variable no admitido: \"{}\"", name));
    return {std::string(default_value), std::nullopt};
  }

  // A private file: the caller's VSV buffer stays as it was.
  kdata::File<kdata::VSVRecord> vsv{s};
  std::optional<std::string> failure;
  auto found = [&] { return SettingRead{vsv.VALOR.str(), std::nullopt}; };
  if (byte != 0 && !user.empty() && find_row(vsv, name, company, user, failure)) return found();
  if (find_row(vsv, name, company, "", failure)) return found();
  if (!company.empty() && find_row(vsv, name, "", "", failure)) return found();
  // A row that could not be read is not known to be missing: nothing is
  // recorded in its place.
  if (failure) return {std::string(default_value), failure};

  // Not stored: record the company-wide row so that an administrator finds it.
  vsv.clear();
  vsv.NOMBRE = name;
  vsv.COMPANIA = company;
  vsv.USUARIO = "";
  vsv.VALOR = default_value;
  vsv.DESCRIPCION = description;
  vsv.TIPO = type;
  int rc = vsv.add();
  if (rc == kdata::kDuplicateKey && find_row(vsv, name, company, "", failure)) {
    return found();  // recorded meanwhile by another session
  }
  if (rc != kdata::kOk) {
    diagnose(fmt::format("no se pudo registrar la variable \"{}\": {}", name, vsv.error_text()));
  }
  return {std::string(default_value), failure};
}

std::optional<std::int32_t> setting_number(std::string_view value) {
  auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (value.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    if (n > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

std::int32_t leervsv_number(std::string_view name, std::uint8_t byte, std::string_view description,
                            std::string_view default_value) {
  return read_setting_number(name, byte, description, default_value).value;
}

NumberRead read_setting_number(std::string_view name, std::uint8_t byte,
                               std::string_view description, std::string_view default_value) {
  SettingRead read = read_setting(name, byte, description, kTypeNumeric, default_value);
  if (auto n = setting_number(read.value)) return {*n, read.failure};
  std::optional<std::int32_t> fallback = setting_number(default_value);
  diagnose(fmt::format("la variable \"{}\" vale \"{}\", que no es un n\xFAmero; se usa {}", name,
                       read.value, fallback.value_or(0)));
  return {fallback.value_or(0), read.failure};
}

}  // namespace kutil
