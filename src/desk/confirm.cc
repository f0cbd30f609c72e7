/*
 * Turns printed cheques into rows a clerk can tick, and the ticks into requests for the register.
 * printed_cheques() and cheques_to_confirm() both give a sorted list, which ConfirmModel holds
 * unchanged while it collects the damaged row numbers. confirm_requests() then takes that list and
 * those row numbers together. The row numbers are plain positions, so they are only good for the
 * very list the model was given.
 */
#include "desk/confirm.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>

#include "desk/order_model.h"
#include "text/text.h"

namespace desk {

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

using AccountKey = std::pair<std::string, std::string>;  // bank, account

// Sorts by the numeric value, so 9 comes before 10, which comparing the text would reverse. Equal
// keys keep their incoming order.
void sort_by_number(std::vector<ConfirmCheque>& cheques) {
  std::stable_sort(
      cheques.begin(), cheques.end(), [](const ConfirmCheque& a, const ConfirmCheque& b) {
        return std::tie(a.bank, a.account, a.numero) < std::tie(b.bank, b.account, b.numero);
      });
}

// Accepts the text only if all of it is a number that fits: "0045" gives 45, while "12A", an empty
// text or an overflow gives 0, which confirm_requests() leaves out.
std::int32_t number_of(const std::string& text) {
  std::int32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

}  // namespace

std::vector<ConfirmCheque> printed_cheques(const std::vector<app::ChequeSummary>& cheques,
                                           const std::vector<RegisterCheque>& known) {
  const std::string printed = text::to_utf8(kutil::kChequePrinted);
  // Points into `known`, which is not changed while the map is in use. If two entries share a key,
  // the later one wins.
  std::map<std::tuple<std::string, std::string, std::string>, const RegisterCheque*> of_number;
  for (const RegisterCheque& c : known) of_number[{c.bank, c.account, c.number}] = &c;
  std::vector<ConfirmCheque> out;
  for (const app::ChequeSummary& c : cheques) {
    if (c.estado != printed) continue;
    ConfirmCheque k{c.banco, c.cuenta, c.cheque, number_of(c.cheque), c.orden, "", 0};
    if (auto it = of_number.find({c.banco, c.cuenta, c.cheque}); it != of_number.end()) {
      // The register's own number replaces the one parsed from the text; the parsed one stands
      // only when `known` lacks the cheque.
      k.numero = it->second->numero;
      k.payee = it->second->payee;
      k.amount = it->second->amount;
    }
    out.push_back(std::move(k));
  }
  sort_by_number(out);
  return out;
}

// Does not look at the state, so the caller must pass only cheques that await confirmation.
std::vector<ConfirmCheque> cheques_to_confirm(const std::vector<RegisterCheque>& cheques) {
  std::vector<ConfirmCheque> out;
  for (const RegisterCheque& c : cheques)
    out.push_back({c.bank, c.account, c.number, c.numero, c.order, c.payee, c.amount});
  sort_by_number(out);
  return out;
}

std::string printer_of(const std::vector<RegisterCheque>& cheques) {
  std::string queue;
  for (const RegisterCheque& c : cheques) {
    // Cuts at the last dash, because a queue's name may hold dashes itself: "caja-norte-42" gives
    // "caja-norte". A job without a dash, or with nothing before it, makes the whole answer "".
    const std::size_t dash = c.job.rfind('-');
    const std::string of = dash == std::string::npos ? std::string() : c.job.substr(0, dash);
    if (of.empty() || (!queue.empty() && of != queue)) return "";
    queue = of;
  }
  return queue;
}

// Splits each account's numbers into runs without gaps. For 101, 102, 103 and 250 with 102
// damaged, it gives 101 to 103 with 102 listed as damaged, and 250 to 250 with none. The inner map
// sorts the numbers and merges repeats, which the run test below relies on.
std::vector<kutil::ConfirmRequest> confirm_requests(const std::vector<ConfirmCheque>& cheques,
                                                    const std::set<int>& damaged) {
  // Each account's numbers, and which of them came out damaged.
  std::map<AccountKey, std::map<std::int32_t, bool>> numbers;
  for (int i = 0; i < static_cast<int>(cheques.size()); ++i) {
    const ConfirmCheque& c = cheques[i];
    if (c.numero <= 0) continue;  // not a number the register can range over
    // A new entry starts as false; a number listed twice counts as damaged if either row was
    // ticked.
    bool& spoiled = numbers[{c.bank, c.account}][c.numero];
    spoiled = spoiled || damaged.contains(i);
  }
  std::vector<kutil::ConfirmRequest> out;
  for (const auto& [account, of_account] : numbers) {
    // Points at the last request in `out`. push_back() may move the vector's contents, so the
    // pointer is taken again right after each one. It starts null for every account, so a run
    // never crosses from one account to the next.
    kutil::ConfirmRequest* open = nullptr;
    for (const auto& [n, spoiled] : of_account) {
      if (!open || n != open->to + 1) {
        out.push_back({text::from_utf8(account.first), text::from_utf8(account.second), n, n, {}});
        open = &out.back();
      }
      open->to = n;
      if (spoiled) open->damaged.push_back(n);
    }
  }
  return out;
}

ConfirmModel::ConfirmModel(std::vector<ConfirmCheque> cheques, QObject* parent)
    : QAbstractTableModel(parent), cheques_(std::move(cheques)) {}

// Ignores rows out of range and ticks that change nothing, so both signals mean a real change:
// dataChanged() redraws the box, damaged_changed() lets the dialog update its buttons.
void ConfirmModel::set_damaged(int row, bool on) {
  if (row < 0 || row >= static_cast<int>(cheques_.size())) return;
  if (on == damaged_.contains(row)) return;
  if (on)
    damaged_.insert(row);
  else
    damaged_.erase(row);
  const QModelIndex at = index(row, kDamaged);
  emit dataChanged(at, at, {Qt::CheckStateRole});
  emit damaged_changed();
}

int ConfirmModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(cheques_.size());
}

int ConfirmModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant ConfirmModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const ConfirmCheque& c = cheques_[index.row()];
  const int column = index.column();
  // Only this column answers the check role; a value in another would make the view draw a box
  // there too.
  if (column == kDamaged && role == Qt::CheckStateRole)
    return damaged_.contains(index.row()) ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::TextAlignmentRole && (column == kNumber || column == kAmount))
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (column) {
    case kAccount:
      return q(c.bank + " " + c.account);
    case kNumber:
      return q(c.number);
    case kOrder:
      return q(c.order);
    case kPayee:
      return q(c.payee);
    case kAmount:
      // A cheque the register did not supply has no payee and an amount of 0; its cell stays blank
      // so as not to show a zero as its real value.
      return c.payee.empty() && c.amount == 0 ? QString() : money(c.amount);
  }
  return {};
}

bool ConfirmModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != kDamaged || role != Qt::CheckStateRole) return false;
  // Only a full check counts as damaged. The result is true even if the tick was already so.
  set_damaged(index.row(), value.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags ConfirmModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid() && index.column() == kDamaged) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant ConfirmModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // In the order of the Column enum; the two must change together.
  static const char* const kTitles[kColumns] = {"Dañado", "Cuenta",       "Cheque",
                                                "Orden",  "Beneficiario", "Valor"};
  return QString::fromUtf8(kTitles[section]);
}

}  // namespace desk
