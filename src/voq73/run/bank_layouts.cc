#include "voq73/run/bank_layouts.h"

#include <optional>

#include <fmt/format.h>

#include "voq73/data/layout_file.h"
#include "voq73/data/voucher_layout.h"
#include "voq73/outside/kdata.h"
#include "voq73/outside/kutil.h"
#include "voq73/outside/window.h"
#include "voq73/voucher/error_log.h"

namespace voq73 {

namespace {

using text::clip;

std::string account_key(std::string_view bank, std::string_view branch, std::string_view account) {
  return fmt::format("{}\n{}\n{}", clip(bank), clip(branch), clip(account));
}

std::string account_text(std::string_view bank, std::string_view branch, std::string_view account) {
  return fmt::format("BANCO {} SUCURSAL {} CUENTA {}", clip(bank), clip(branch), clip(account));
}

// The paying account of the selection's entry: each of bank, branch and
// account from the first detail row that gives it, in the rows' order.
// Nothing when the order has no rows or the statement is refused; the loop
// then fails the order on its own.
std::optional<std::string> paying_account(const kdata::QGCIGRecord& order,
                                          kdata::File<kdata::CIGDRecord>& CIGD,
                                          kdata::BCTRecord* account) {
  const std::string cns = kutil::FNSQLFMT(clip(order.CNSCIG.view()));
  const std::string statement = (order.CLASE == "N" ? "SELECT * FROM CIGD WHERE CIGD.CNSCIG = "
                                                    : "SELECT * FROM CIGD WHERE CIGD.CNSCIGT = ") +
                                cns + " ORDER BY CIGD.CNSCIG,CIGD.CNSFCT";
  if (CIGD.set_sql(statement) != kdata::kOk) return std::nullopt;
  bool any = false;
  while (CIGD.next() == kdata::kOk) {
    any = true;
    if (account->BANCO.blank()) account->BANCO = CIGD.BANCO.view();
    if (account->SUCURSAL.blank()) account->SUCURSAL = CIGD.SUCURSAL.view();
    if (account->CTA_BCO.blank()) account->CTA_BCO = CIGD.CTA_BCO.view();
  }
  if (!any) return std::nullopt;
  return account_key(account->BANCO.view(), account->SUCURSAL.view(), account->CTA_BCO.view());
}

// The layout file FORMATO names, as a path of the file system (UTF-8); false
// with `why` (UTF-8) when a relative name has no folder to be found in.
bool layout_path(std::string_view formato, std::optional<std::string>& folder, std::string* path,
                 std::string* why) {
  const std::string name = text::to_utf8(clip(formato));
  if (name.front() == '/') {
    *path = name;
    return true;
  }
  if (!folder) {
    kutil::SettingRead read = kutil::read_setting(*kutil::find_setting(kutil::kDirFormatos));
    if (read.failure) {
      *why = fmt::format("no se pudo leer la variable {}: {}", kutil::kDirFormatos,
                         text::to_utf8(*read.failure));
      return false;
    }
    folder = text::to_utf8(clip(read.value));
  }
  if (folder->empty()) {
    *why = fmt::format(
        "el formato {} no es una ruta absoluta y la variable {} no nombra la carpeta de los "
        "formatos",
        name, kutil::kDirFormatos);
    return false;
  }
  *path = folder->back() == '/' ? *folder + name : *folder + "/" + name;
  return true;
}

}  // namespace

BankLayouts::BankLayouts() { layouts_.emplace("", voucher_layout()); }

bool BankLayouts::read() {
  kdata::Session& db = kdata::session();
  kdata::File<kdata::CIGDRecord> CIGD{db};
  kdata::File<kdata::BCTRecord> BCT{db};
  // Where no account names a layout every order prints on the built-in page,
  // and no order needs to be read for it. A database that cannot say reads
  // them all.
  if (BCT.set_sql("SELECT * FROM BCT WHERE TRIM(BCT.FORMATO) <> ''") == kdata::kOk &&
      BCT.next() == kdata::kNotFound)
    return true;
  std::optional<std::string> folder;  // RPT:DirFormatos, read when first needed
  const auto& QGCIG = db.GLO.QGCIG;
  kdata::ReadPass pass{db};
  for (std::size_t n = 1; n <= QGCIG.count(); ++n) {
    BCT.clear();
    const std::optional<std::string> key = paying_account(QGCIG.entry(n), CIGD, &BCT);
    if (!key || by_account_.count(*key)) continue;
    std::string name;
    if (BCT.try_fetch(BCT.BCTLLAVE) == kdata::kOk && !BCT.FORMATO.blank()) {
      std::string why;
      report::Layout layout;
      if (!layout_path(BCT.FORMATO.view(), folder, &name, &why) ||
          (!layouts_.count(name) && !layout_named(name, &layout, &why))) {
        const std::string account =
            account_text(BCT.BANCO.view(), BCT.SUCURSAL.view(), BCT.CTA_BCO.view());
        const std::string reason = text::from_utf8(why);
        pass.end();
        window::message(
            fmt::format("No se puede usar el formato de cheque de la cuenta {}: {}. No se "
                        "proces\xF3 ninguna orden.",
                        account, reason),
            "Error en el formato de cheque", window::Icon::kStop);
        log_error(fmt::format("ERROR EN EL FORMATO DE CHEQUE DE LA {}: {}", account, reason));
        return false;
      }
      layouts_.emplace(name, std::move(layout));
    }
    by_account_.emplace(*key, std::move(name));
  }
  return true;
}

bool accounts_with_layouts(std::vector<AccountLayout>* accounts, std::string* why) {
  kdata::File<kdata::BCTRecord> BCT{kdata::session()};
  if (BCT.set_sql("SELECT * FROM BCT WHERE TRIM(BCT.FORMATO) <> '' ORDER BY "
                  "BCT.BANCO,BCT.SUCURSAL,BCT.CTA_BCO") != kdata::kOk) {
    *why = text::to_utf8(BCT.error_text());
    return false;
  }
  std::optional<std::string> folder;
  accounts->clear();
  while (BCT.next() == kdata::kOk) {
    AccountLayout a{text::to_utf8(clip(BCT.BANCO.view())), text::to_utf8(clip(BCT.SUCURSAL.view())),
                    text::to_utf8(clip(BCT.CTA_BCO.view())), ""};
    if (!layout_path(BCT.FORMATO.view(), folder, &a.path, why)) return false;
    accounts->push_back(std::move(a));
  }
  return true;
}

const std::string& BankLayouts::layout_of(std::string_view bank, std::string_view branch,
                                          std::string_view account) const {
  static const std::string built_in;
  auto it = by_account_.find(account_key(bank, branch, account));
  return it == by_account_.end() ? built_in : it->second;
}

}  // namespace voq73
