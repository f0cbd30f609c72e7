/*
 * Reads the desk's lists over the calling thread's session and turns database records into plain
 * structs with UTF-8 text. Orders and cheques come through kutil; the tray accounts, the error log
 * and the posting permission are read here with kdata::File. The list readers take an `error` to
 * fill, while may_post has none and can only answer yes or no. Nothing is kept here between calls.
 */
#include "desk/orders.h"

#include <fmt/format.h>

#include <map>

#include "kdata/kdata.h"
#include "kutil/cheque_register.h"
#include "kutil/kutil.h"
#include "text/text.h"

namespace desk {

namespace {

std::string iso(const text::Date& d) {
  // A year of 0 stands for no date and gives an empty text instead of a row of zeros.
  if (d.year == 0) return "";
  // By value: the fields of a packed record may not be aligned for fmt's references.
  return fmt::format("{:04}-{:02}-{:02}", int{d.year}, int{d.month}, int{d.day});
}

template <class Field>
std::string utf8(const Field& f) {
  return text::to_utf8(text::clip(f.view()));
}

}  // namespace

std::vector<PendingOrder> read_pending_orders(std::string_view company, std::string& error) {
  return kutil::read_pending_orders(kdata::session(), company, error);
}

std::vector<RegisterCheque> read_register(std::string& error) {
  auto cheques = kutil::list_cheques(kdata::session(), {}, error);
  std::vector<RegisterCheque> out;
  if (!cheques) return out;
  for (const kdata::CHQRecord& c : *cheques) {
    RegisterCheque r;
    r.bank = utf8(c.BANCO);
    r.account = utf8(c.CTA_BCO);
    r.number = utf8(c.N_CHEQUE);
    r.numero = c.NUMERO;
    r.date = iso(c.FECHA);
    r.status = utf8(c.ESTADO);
    r.amount = c.VALOR;
    r.payee = utf8(c.BENEFICIARIO);
    r.nit = utf8(c.NIT);
    r.order = utf8(c.CNSCIG);
    // Anything that does not start with G, a blank class included, counts as ordinary.
    r.clase = c.CLASE.view().starts_with('G') ? 'G' : 'N';
    // Joined only when there is a type, so a cheque without a voucher gets an empty text and not a
    // lone space.
    if (!c.COMPROBANTE.blank()) r.voucher = utf8(c.COMPROBANTE) + " " + utf8(c.DOCUMENTO);
    r.reason = utf8(c.MOTIVO);
    r.print_reason = utf8(c.MOTIVO_IMP);
    r.confirmed = c.CONFIRMADO != 0;
    r.job = utf8(c.TRABAJO);
    out.push_back(std::move(r));
  }
  return out;
}

ChequesToSee read_cheques_to_see(std::string& error) {
  ChequesToSee out;
  auto cheques = kutil::unconfirmed_cheques(kdata::session(), error);
  if (!cheques) return out;
  for (const kutil::ChequeState& c : *cheques) {
    // These two states mean not on paper; whatever else unconfirmed_cheques returns counts as
    // awaiting confirmation.
    if (c.estado == kutil::kChequeIssued || c.estado == kutil::kChequeUnprinted)
      ++out.unprinted;
    else
      ++out.unconfirmed;
  }
  return out;
}

std::vector<TrayAccount> read_tray_accounts(const std::vector<std::pair<char, std::string>>& orders,
                                            std::string& error) {
  kdata::Session& s = kdata::session();
  // Bank and account, as the register names an account; the branch finds BCT's row.
  std::map<std::pair<std::string, std::string>, std::string> accounts;
  kdata::File<kdata::CIGDRecord> cigd{s};
  for (const auto& [clase, consecutive] : orders) {
    // Ordinary orders are found by CNSCIG, global ones by CNSCIGT. The consecutive arrives in
    // UTF-8 and is converted back for the query.
    const std::string sql = std::string(clase == 'N' ? "SELECT * FROM CIGD WHERE CIGD.CNSCIG = "
                                                     : "SELECT * FROM CIGD WHERE CIGD.CNSCIGT = ") +
                            kutil::FNSQLFMT(text::from_utf8(consecutive));
    if (cigd.set_sql(sql) != kdata::kOk) {
      error = cigd.error_text();
      return {};
    }
    while (cigd.next() == kdata::kOk) {
      if (cigd.BANCO.blank()) continue;
      // The first branch seen for an account stays: a later row with the same bank and account but
      // another branch adds nothing. The texts are copied because next() reuses the record's
      // fields.
      accounts.try_emplace({std::string(cigd.BANCO.clip()), std::string(cigd.CTA_BCO.clip())},
                           std::string(cigd.SUCURSAL.clip()));
    }
  }
  std::vector<TrayAccount> out;
  kdata::File<kdata::BCTRecord> bct{s};
  // The map gives the accounts by bank, then account, compared before their conversion to UTF-8.
  for (const auto& [key, branch] : accounts) {
    TrayAccount a{text::to_utf8(key.first), text::to_utf8(key.second), 0};
    bct.clear();
    bct.BANCO = key.first;
    bct.SUCURSAL = branch;
    bct.CTA_BCO = key.second;
    // Any other result leaves next at 0 and `error` untouched, and the account is still listed.
    if (bct.try_fetch(bct.BCTLLAVE) == kdata::kOk) a.next = bct.SIG_CHEQUE;
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<ErrorEntry> read_error_log(std::string& error) {
  kdata::File<kdata::RRURecord> rru{kdata::session()};
  std::vector<ErrorEntry> out;
  if (rru.set_sql("SELECT * FROM RRU ORDER BY ID DESC") != kdata::kOk) {
    error = rru.error_text();
    return out;
  }
  while (rru.next() == kdata::kOk) {
    out.push_back({rru.ID, iso(rru.FECHA),
                   fmt::format("{:02}:{:02}", int{rru.HORA.hours}, int{rru.HORA.minutes}),
                   utf8(rru.USUARIO), utf8(rru.PROCESO), text::to_utf8(rru.MENSAJE.clip()),
                   utf8(rru.ORDEN), rru.CLASE == "G" ? 'G' : 'N'});
  }
  return out;
}

bool may_post(std::string_view user, std::string_view application) {
  kdata::File<kdata::PRMRecord> prm{kdata::session()};
  user = text::clip(user);
  application = text::clip(application);
  // Lengths are checked before the fields are set, so a name too long for its field is answered
  // with false and not looked up.
  if (user.empty() || user.size() > decltype(prm.USUARIO)::capacity ||
      application.size() > decltype(prm.APLICACION)::capacity)
    return false;
  prm.USUARIO = user;
  prm.APLICACION = application;
  prm.PROCESO = kPostingProcess;
  // Any result but kOk means no, a failed read included.
  return prm.try_fetch(prm.PRMLLAVE) == kdata::kOk;
}

}  // namespace desk
