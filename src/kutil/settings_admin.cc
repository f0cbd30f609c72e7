// Listing and setting the named settings, as an administrator does.
#include <fmt/format.h>

#include "kdata/kdata.h"
#include "kutil/kutil.h"

namespace kutil {

// Builds one SELECT from the filters given and reads it to the end. set_setting calls it with the
// name alone to see the rows of every company and user.
std::optional<std::vector<kdata::VSVRecord>> list_settings(std::string_view name,
                                                           std::optional<std::string_view> company,
                                                           std::optional<std::string_view> user,
                                                           std::string& error) {
  if (!kdata::has_session()) {
    error = "no hay base de datos abierta";
    return std::nullopt;
  }
  // The condition that always holds lets each filter below be appended with AND, whichever of them
  // are present.
  std::string sql = "SELECT * FROM VSV WHERE 1 = 1";
  if (!name.empty()) sql += " AND VSV.NOMBRE = " + FNSQLFMT(name);
  // An empty company or user that is given still filters, on the blank column: company "" with
  // user "" lists just the installation-wide rows. An empty name, by contrast, adds no filter.
  if (company) sql += " AND VSV.COMPANIA = " + FNSQLFMT(*company);
  if (user) sql += " AND VSV.USUARIO = " + FNSQLFMT(*user);
  sql += " ORDER BY VSV.NOMBRE, VSV.COMPANIA, VSV.USUARIO";
  kdata::File<kdata::VSVRecord> vsv{kdata::session()};
  if (vsv.set_sql(sql) != kdata::kOk) {
    error = vsv.error_text();
    return std::nullopt;
  }
  std::vector<kdata::VSVRecord> found;
  int rc;
  while ((rc = vsv.next()) == kdata::kOk) found.push_back(vsv.record());
  // kNotFound is the normal end of the rows. Any other code means the read broke off, so the
  // partial list is dropped rather than returned as complete.
  if (rc != kdata::kNotFound) {
    error = vsv.error_text();
    return std::nullopt;
  }
  return found;
}

// Refusals come first, then the existing rows are read, and only then does a transaction open
// around the delete and the write.
SetSettingOutcome set_setting(std::string_view name, std::string_view company,
                              std::optional<std::string_view> user, std::string_view value,
                              bool allow_new) {
  using VSV = kdata::VSVRecord;
  auto refused = [](std::string message) {
    return SetSettingOutcome{SetSettingOutcome::kRefused, std::move(message)};
  };
  auto failed = [](std::string message) {
    return SetSettingOutcome{SetSettingOutcome::kFailed, std::move(message)};
  };
  if (name.empty() || name.size() > decltype(VSV::NOMBRE)::capacity ||
      company.size() > decltype(VSV::COMPANIA)::capacity ||
      (user && user->size() > decltype(VSV::USUARIO)::capacity) ||
      value.size() > decltype(VSV::VALOR)::capacity) {
    return refused(
        "nombre vac\xEDo, o nombre, compa\xF1\xED"
        "a, usuario o valor demasiado largo (40, 20, 30 "
        "y 255 caracteres)");
  }
  // A blank USUARIO marks the company-wide row, so an empty user would overwrite that row while
  // leaving the per-user rows in place.
  if (user && user->empty()) return refused("el usuario no puede quedar vac\xEDo");
  const SettingSpec* known = find_setting(name);
  if (!known && !allow_new) {
    return refused(fmt::format(
        "el sistema no lee ninguna variable {}; revise el nombre (voq73 settings las lista) "
        "o use --new para crearla",
        name));
  }
  if (known) {
    if (auto why = refuse_setting_value(*known, value)) return refused(*why);
  }
  std::string error;
  // Read before the delete below, which may remove the only row that carries a description or
  // type.
  auto existing = list_settings(name, std::nullopt, std::nullopt, error);
  if (!existing) return failed(error);
  // The description and type a read recorded, from any row of the name;
  // else the catalogue's.
  std::string description, type;
  // The first nonblank text wins, in company and user order; description and type may come from
  // different rows.
  for (const auto& r : *existing) {
    if (description.empty()) description = r.DESCRIPCION.clip();
    if (type.empty()) type = r.TIPO.clip();
  }
  if (known && description.empty()) description = known->description;
  if (known && type.empty()) type = known->type;
  // A recorded type comes before the catalogue's, so this also covers names outside the catalogue:
  // "1.5" is refused for a recorded "Numerica". A new name with no type takes any text.
  if (type == kTypeNumeric && !setting_number(value)) {
    return refused(fmt::format("la variable {} es num\xE9rica y \"{}\" no es un n\xFAmero entero",
                               name, value));
  }

  kdata::Session& s = kdata::session();
  if (s.begin_transaction({&s.VSV}) != kdata::kOk) return failed(s.last_error());
  // The reason is passed as an argument, so it is read from the session or file before the
  // rollback runs.
  auto fail = [&](std::string why) {
    s.rollback();
    return failed(std::move(why));
  };
  if (!user) {
    // What would be read before this row goes, so this row is what is read.
    std::string sql = "DELETE FROM VSV WHERE VSV.NOMBRE = " + FNSQLFMT(name);
    // With company "01", its rows with a user go and its company-wide row stays to be updated
    // below. With company "", only the row with both columns blank stays.
    if (!company.empty()) {
      sql += " AND VSV.COMPANIA = " + FNSQLFMT(company) + " AND VSV.USUARIO <> ''";
    } else {
      sql += " AND (VSV.COMPANIA <> '' OR VSV.USUARIO <> '')";
    }
    if (s.execute(sql) != kdata::kOk) return fail(s.last_error());
  }
  kdata::File<VSV> vsv{s};
  vsv.NOMBRE = name;
  vsv.COMPANIA = company;
  vsv.USUARIO = user.value_or("");
  bool found = vsv.try_fetch(vsv.VSVLLAVE) == kdata::kOk;
  // Assigned after the fetch, which loads the stored row into the same buffer. Description and
  // type are filled only where that row left them blank.
  vsv.VALOR = value;
  if (vsv.DESCRIPCION.blank()) vsv.DESCRIPCION = description;
  if (vsv.TIPO.blank()) vsv.TIPO = type;
  int rc = found ? vsv.update(vsv.VSVLLAVE) : vsv.add();
  if (rc != kdata::kOk) return fail(vsv.error_text());
  if (s.commit() != kdata::kOk) return failed(s.last_error());
  return {SetSettingOutcome::kSet, "", vsv.record()};
}

}  // namespace kutil
