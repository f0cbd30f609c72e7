// The printer alignment from the desk: every CUPS queue and the print file
// with the offsets stored for them in AJI, which the clerk edits here and
// saves in one transaction, as `voq73 align` stores them.
//
// AlignmentModel holds the rows and checks the values without a screen;
// AlignmentDialog shows it, reads and saves through the desk's worker.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <string>
#include <vector>

#include "app/alignment.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace desk {

class Worker;

struct AlignmentRow {
  std::string printer;  // Windows-1252: the queue, or kdata::kPrintFileAlignment
  int x = 0, y = 0;     // thousandths of an inch
  bool changed = false;
};

class AlignmentModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kPrinter, kX, kY, kColumns };
  using QAbstractTableModel::QAbstractTableModel;

  // `queues`: the CUPS queues (UTF-8), then the print file; each with what
  // `stored` holds for it, or 0, 0.
  void set_rows(const std::vector<std::string>& queues, const std::vector<app::Alignment>& stored);
  const AlignmentRow& row(int r) const { return rows_.at(r); }

  // Reads both values as `voq73 align` reads them and gives them to row `r`:
  // an empty string then, or the reason (Spanish) either is refused, with the
  // row left as it was.
  QString set_offsets(int r, const QString& x, const QString& y);
  // The rows edited, to be stored.
  std::vector<app::Alignment> changes() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::vector<AlignmentRow> rows_;
};

class AlignmentDialog : public QDialog {
  Q_OBJECT

 public:
  // Reads the stored offsets on `worker` at once; `db` as voq73 run takes it.
  AlignmentDialog(Worker& worker, std::string db, std::vector<std::string> queues,
                  QWidget* parent = nullptr);

  AlignmentModel* model() const { return model_; }

 signals:
  void loaded();
  void saved();

 private:
  void show_row();
  void edited();
  void save();
  int current_row() const;

  Worker& worker_;
  std::string db_;
  std::vector<std::string> queues_;
  bool ready_ = false;  // read, and not saving
  AlignmentModel* model_;
  QTableView* table_;
  QLineEdit* x_;
  QLineEdit* y_;
  QLabel* reason_;
  QPushButton* accept_;
};

}  // namespace desk
