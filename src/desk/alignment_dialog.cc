/*
 * Shows the print offsets of each printer in a table and lets the clerk change the selected row
 * through two fields. Reading and saving run as jobs on the worker, each opening and closing its
 * own database session, and their results are handed back to the GUI thread. In between, the edits
 * live only in AlignmentModel, which marks the rows that differ so that only those are written.
 * The flag ready_ ties the steps together: nothing can be accepted before the read succeeds or
 * while a save is running.
 */
#include "desk/alignment_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <memory>
#include <optional>

#include "app/database.h"
#include "app/offset_value.h"
#include "desk/worker.h"
#include "kdata/kdata.h"
#include "kdata/records.h"
#include "text/text.h"

namespace desk {

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

// A thousandth of an inch is 0.0254 mm, so 30 shows as "30 (0,76 mm)", with the decimal comma of
// the Spanish locale.
QString thousandths_and_mm(int value) {
  return QString("%1 (%2 mm)")
      .arg(value)
      .arg(QLocale(QLocale::Spanish).toString(value * 0.0254, 'f', 2));
}

}  // namespace

void AlignmentModel::set_rows(const std::vector<std::string>& queues,
                              const std::vector<app::Alignment>& stored) {
  beginResetModel();
  rows_.clear();
  // Queue names are converted to the encoding of the stored ones, since the loop below matches
  // them by plain comparison.
  for (const std::string& queue : queues) rows_.push_back({text::from_utf8(queue)});
  rows_.push_back({kdata::kPrintFileAlignment});
  // Only queues given here get a row. An alignment stored for some other printer is not shown and,
  // having no row, is never among the changes.
  for (AlignmentRow& row : rows_)
    for (const app::Alignment& a : stored)
      if (a.printer == row.printer) {
        row.x = a.x.value_or(0);
        row.y = a.y.value_or(0);
      }
  endResetModel();
}

QString AlignmentModel::set_offsets(int r, const QString& x, const QString& y) {
  std::string why;
  // Both values are parsed before either is assigned, so a good horizontal value beside a refused
  // vertical one does not reach the row.
  const std::optional<int> new_x = app::parse_offset(x.toStdString(), &why);
  if (!new_x) return QString("Horizontal «%1»: %2").arg(x, q(why));
  const std::optional<int> new_y = app::parse_offset(y.toStdString(), &why);
  if (!new_y) return QString("Vertical «%1»: %2").arg(y, q(why));
  AlignmentRow& row = rows_.at(r);
  if (row.x != *new_x || row.y != *new_y) {
    row.x = *new_x;
    row.y = *new_y;
    // The mark is not taken back: a row edited from 0 to 30 and then to 0 again still counts as
    // changed and is stored with 0.
    row.changed = true;
    emit dataChanged(index(r, kX), index(r, kY));
  }
  return {};
}

std::vector<app::Alignment> AlignmentModel::changes() const {
  std::vector<app::Alignment> out;
  for (const AlignmentRow& row : rows_)
    if (row.changed) out.push_back({row.printer, row.x, row.y});
  return out;
}

int AlignmentModel::rowCount(const QModelIndex& parent) const {
  // The table is flat, so a valid parent, which would be a cell, has no rows below it.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int AlignmentModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant AlignmentModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  const AlignmentRow& row = rows_.at(index.row());
  switch (index.column()) {
    case kPrinter:
      return row.printer == kdata::kPrintFileAlignment ? QString("Archivo de impresión")
                                                       : q(text::to_utf8(row.printer));
    case kX:
      return thousandths_and_mm(row.x);
    case kY:
      return thousandths_and_mm(row.y);
  }
  return {};
}

QVariant AlignmentModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kPrinter:
      return QString("Impresora");
    case kX:
      return QString("Horizontal (milésimas de pulgada)");
    case kY:
      return QString("Vertical (milésimas de pulgada)");
  }
  return {};
}

AlignmentDialog::AlignmentDialog(Worker& worker, std::string db, std::vector<std::string> queues,
                                 QWidget* parent)
    : QDialog(parent), worker_(worker), db_(std::move(db)), queues_(std::move(queues)) {
  setObjectName("alineacion");
  setWindowTitle("Alineación de impresoras");
  model_ = new AlignmentModel(this);
  table_ = new QTableView(this);
  table_->setObjectName("impresoras");
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(AlignmentModel::kPrinter, table_->fontMetrics().averageCharWidth() * 30);
  table_->setColumnWidth(AlignmentModel::kX, table_->fontMetrics().averageCharWidth() * 34);

  x_ = new QLineEdit(this);
  x_->setObjectName("horizontal");
  y_ = new QLineEdit(this);
  y_->setObjectName("vertical");
  for (QLineEdit* e : {x_, y_}) {
    e->setPlaceholderText("milésimas de pulgada (30, -15) o milímetros (0.8mm)");
    e->setEnabled(false);
    // textEdited fires for typing but not for setText(). show_row() relies on this: it fills one
    // field after the other, and a signal in between would store the new row's horizontal value
    // with the previous row's vertical one.
    connect(e, &QLineEdit::textEdited, this, &AlignmentDialog::edited);
  }
  reason_ = new QLabel(this);
  reason_->setObjectName("motivo");
  reason_->setWordWrap(true);
  reason_->setText("Leyendo los desplazamientos…");

  auto* buttons = new QDialogButtonBox(this);
  accept_ = buttons->addButton("&Aceptar", QDialogButtonBox::AcceptRole);
  accept_->setObjectName("aceptar");
  accept_->setEnabled(false);
  auto* cancel = buttons->addButton("&Cancelar", QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancelar");
  connect(accept_, &QPushButton::clicked, this, &AlignmentDialog::save);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* form = new QFormLayout;
  form->addRow("Horizontal (a la derecha):", x_);
  form->addRow("Vertical (hacia abajo):", y_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_, 1);
  layout->addLayout(form);
  layout->addWidget(reason_);
  layout->addWidget(buttons);
  resize(760, 420);

  // The results come back to the GUI thread through the application, which
  // outlives the dialog; the dialog itself may be gone by then.
  QPointer<AlignmentDialog> self(this);
  worker_.post([self, db = db_] {
    auto stored = std::make_shared<std::vector<app::Alignment>>();
    auto error = std::make_shared<std::string>();
    if (auto failed = app::open_database(db)) {
      *error = *failed;
    } else {
      // A read that gives no rows leaves its reason in error, and the GUI side tells success from
      // failure by whether that text is empty.
      if (auto rows = app::read_alignments(error.get())) *stored = std::move(*rows);
      kdata::close_session();
    }
    QMetaObject::invokeMethod(qApp, [self, stored, error] {
      if (!self) return;
      // The rows are filled even when the read failed, then with zeros. Returning before ready_ is
      // set and the selection connected keeps the fields disabled, so those zeros cannot be saved
      // over the real offsets.
      self->model_->set_rows(self->queues_, *stored);
      if (!error->empty()) {
        self->reason_->setText("No se pudieron leer los desplazamientos: " + q(*error));
        return;
      }
      self->ready_ = true;
      connect(self->table_->selectionModel(), &QItemSelectionModel::currentRowChanged, self,
              &AlignmentDialog::show_row);
      self->table_->selectRow(0);
      // Called directly as well, so that the fields are filled whether or not selecting the row
      // signalled a change.
      self->show_row();
      emit self->loaded();
    });
  });
}

// Gives -1 when no row is current, which the callers test for.
int AlignmentDialog::current_row() const { return table_->selectionModel()->currentIndex().row(); }

void AlignmentDialog::show_row() {
  const int r = current_row();
  for (QLineEdit* e : {x_, y_}) e->setEnabled(r >= 0);
  if (r < 0) return;
  x_->setText(QString::number(model_->row(r).x));
  y_->setText(QString::number(model_->row(r).y));
  // Passing the row's own numbers back changes nothing in the model, but it clears the reason left
  // by a refused text on the previous row and enables accepting again. That refused text is
  // dropped, and its row keeps the last values that were accepted.
  edited();
}

// Runs on each edit, so the model always holds the last valid pair and save() need not read the
// fields.
void AlignmentDialog::edited() {
  const int r = current_row();
  if (r < 0) return;
  const QString why = model_->set_offsets(r, x_->text(), y_->text());
  reason_->setText(why);
  accept_->setEnabled(ready_ && why.isEmpty());
}

void AlignmentDialog::save() {
  if (!ready_) return;
  std::vector<app::Alignment> rows = model_->changes();
  // With nothing changed the dialog closes without opening the database, and saved() is not
  // emitted.
  if (rows.empty()) {
    accept();
    return;
  }
  // Cleared for as long as the save runs: it stops a second save, and edited() cannot enable the
  // button again meanwhile.
  ready_ = false;
  accept_->setEnabled(false);
  reason_->setText("Guardando…");
  QPointer<AlignmentDialog> self(this);
  worker_.post([self, db = db_, rows]() mutable {
    std::optional<std::string> error;
    if (auto failed = app::open_database(db)) {
      error = *failed;
    } else {
      error = app::store_alignments(rows);
      kdata::close_session();
    }
    QMetaObject::invokeMethod(qApp, [self, error] {
      if (!self) return;
      if (error) {
        // The rows keep their changed marks after a failed save, so accepting again sends them
        // once more.
        self->ready_ = true;
        self->reason_->setText("No se guardaron los desplazamientos: " + q(*error));
        self->accept_->setEnabled(true);
        return;
      }
      emit self->saved();
      self->accept();
    });
  });
}

}  // namespace desk
