/*
 * Keeps a copy of the error log and redraws it as a read-only table, narrowed by two optional date
 * bounds. show_log() replaces the stored records and the orders they name, and show_errors() then
 * rebuilds the rows from them. The date boxes and edits reach the same rebuild through the apply
 * callback, so a change of dates needs no new reading of the log. An order cell holds the order's
 * clase as hidden data beside the number it shows, and a double click joins the two again into the
 * key that order_wanted carries.
 */
#include "desk/errors_tab.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <optional>

#include "desk/filter_widgets.h"

namespace desk {

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

// The property of a date edit that says the clerk chose its date.
constexpr const char* kChosen = "fecha_elegida";
// The error log's columns.
enum ErrorColumn {
  kErrorId,
  kErrorDate,
  kErrorTime,
  kErrorOrder,
  kErrorSupplier,
  kErrorUser,
  kErrorMessage,
  kErrorColumns
};

}  // namespace

ErrorsTab::ErrorsTab(QWidget* parent) : QWidget(parent) {
  errors_ = new QTableWidget(0, kErrorColumns, this);
  errors_->setObjectName("errores");
  errors_->setHorizontalHeaderLabels(
      {"Nro.", "Fecha", "Hora", "Orden", "Proveedor", "Usuario", "Mensaje"});
  errors_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  errors_->setSelectionBehavior(QAbstractItemView::SelectRows);
  errors_->verticalHeader()->hide();
  errors_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  errors_->verticalHeader()->setDefaultSectionSize(errors_->fontMetrics().height() + 8);
  errors_->horizontalHeader()->setStretchLastSection(true);
  errors_->setWordWrap(false);
  errors_->setTabKeyNavigation(false);
  errors_->setToolTip("Doble clic en un error que nombra una orden: la orden en la lista");
  const int em = errors_->fontMetrics().averageCharWidth();
  // Widths in average characters, one for each column before the message; a column added there
  // needs its own entry, or the loop reads past the array. show_errors() later refits these
  // columns to their contents, except the supplier's, which keeps its 32.
  const int widths[] = {8, 12, 8, 14, 32, 12};
  for (int c = 0; c < kErrorMessage; ++c) errors_->setColumnWidth(c, widths[c] * em);
  connect(errors_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    const QTableWidgetItem* item = errors_->item(row, kErrorOrder);
    if (!item || item->text().isEmpty()) {
      emit said("Ese error no nombra ninguna orden.", 8000);
      return;
    }
    emit order_wanted(
        {static_cast<char>(item->data(Qt::UserRole).toInt()), item->text().toStdString()});
  });
  from_ = date_edit(this, "errores_desde");
  to_ = date_edit(this, "errores_hasta");
  // Finds the earliest or latest date among the records held when the box is ticked. ISO dates
  // sort as text, so "2024-03-09" comes before "2024-11-02" with no parsing. Records without a
  // date are passed over; if none has one, the result is invalid and date_switch() proposes today.
  auto error_date = [this](bool earliest) {
    QString found;
    for (const ErrorEntry& e : entries_)
      if (!e.date.empty() &&
          (found.isEmpty() || (earliest ? q(e.date) < found : q(e.date) > found)))
        found = q(e.date);
    return QDate::fromString(found, Qt::ISODate);
  };
  auto apply = [this] { show_errors(); };
  from_on_ = date_switch(
      this, "&Desde", "errores_usar_desde", from_, [error_date] { return error_date(true); },
      apply);
  to_on_ = date_switch(
      this, "&Hasta", "errores_usar_hasta", to_, [error_date] { return error_date(false); }, apply);
  auto* filters = new QHBoxLayout;
  filters->addWidget(from_on_);
  filters->addWidget(from_);
  filters->addWidget(to_on_);
  filters->addWidget(to_);
  filters->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(errors_, 1);
}

void ErrorsTab::show_log(std::vector<ErrorEntry> entries, std::map<std::string, NamedOrder> named) {
  entries_ = std::move(entries);
  named_ = std::move(named);
  show_errors();
}

void ErrorsTab::show_errors() {
  // An unset bound becomes an empty string, which the tests below take as no limit on that side.
  // Both limits are inclusive.
  const QDate from_date = bound(from_on_, from_);
  const QDate to_date = bound(to_on_, to_);
  const QString from = from_date.isValid() ? from_date.toString(Qt::ISODate) : QString();
  const QString to = to_date.isValid() ? to_date.toString(Qt::ISODate) : QString();
  errors_->setUpdatesEnabled(false);
  errors_->setRowCount(0);
  int rows = 0;
  // The first pass only counts, so the table is sized once. Its test must stay the same as the
  // second pass's, or rows would be left blank or items set outside the table.
  for (const ErrorEntry& e : entries_) {
    const QString date = q(e.date);
    if ((!from.isEmpty() && date < from) || (!to.isEmpty() && date > to)) continue;
    ++rows;
  }
  errors_->setRowCount(rows);
  int row = 0;
  for (const ErrorEntry& e : entries_) {
    const QString date = q(e.date);
    if ((!from.isEmpty() && date < from) || (!to.isEmpty() && date > to)) continue;
    const std::optional<NamedOrder> order = order_of(e, named_);
    const QString cells[kErrorColumns] = {QString::number(e.id),
                                          date,
                                          q(e.time),
                                          order ? q(order->consecutive) : QString(),
                                          order ? q(order->supplier) : QString(),
                                          q(e.user),
                                          q(e.message)};
    for (int c = 0; c < kErrorColumns; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (c == kErrorMessage || c == kErrorSupplier) item->setToolTip(cells[c]);
      // The double click reads this back as the clase of the key; the cell's text alone holds only
      // the consecutive.
      if (c == kErrorOrder && order) item->setData(Qt::UserRole, static_cast<int>(order->clase));
      errors_->setItem(row, c, item);
    }
    ++row;
  }
  // Numbers, dates, times, orders and users whole; the message takes the rest.
  for (int c : {kErrorId, kErrorDate, kErrorTime, kErrorOrder, kErrorUser})
    errors_->resizeColumnToContents(c);
  errors_->setUpdatesEnabled(true);
}

}  // namespace desk
