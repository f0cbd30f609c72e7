#include "voq73/data/working.h"

#include <algorithm>
#include <utility>

namespace voq73 {

// Teardown order: the run counters, the preview queue, the mail queue, then the
// queues QFCT, QMCH2, QMCH1, QMCH and QCIG; the members themselves then go in
// reverse declaration order, which is the same order.
WorkingData::~WorkingData() {
  PREVIEW.free();
  QUEEMAIL.free();
  QFCT.free();
  QMCH2.free();
  QMCH1.free();
  QMCH.free();
  QCIG.free();
}

QUEEMAILQueue::Entry QUEEMAILQueue::pack(const QUEEMAILRecord& r) {
  Entry e;
  e.email = r.EMAIL.view();
  e.NRO = r.NRO;
  e.IDTERCERO = r.IDTERCERO;
  e.COMPROBANTE = r.COMPROBANTE;
  return e;
}

QUEEMAILRecord QUEEMAILQueue::unpack(const Entry& e) {
  QUEEMAILRecord r;
  r.EMAIL = e.email;
  r.NRO = e.NRO;
  r.IDTERCERO = e.IDTERCERO;
  r.COMPROBANTE = e.COMPROBANTE;
  return r;
}

void QUEEMAILQueue::add_by(std::int32_t QUEEMAILRecord::*key) {
  // NRO is the record's only LONG: the key can name nothing else.
  static_cast<void>(key);
  Entry e = pack(record());
  auto at = entries_.end();
  if (!entries_.empty() && entries_.back().NRO > e.NRO)
    at = std::upper_bound(entries_.begin(), entries_.end(), e.NRO,
                          [](std::int32_t v, const Entry& x) { return v < x.NRO; });
  entries_.insert(at, std::move(e));
}

int QUEEMAILQueue::get(std::size_t n) {
  if (n == 0 || n > entries_.size()) return text::kQueueNotFound;
  record() = unpack(entries_[n - 1]);
  return text::kQueueOk;
}

void QUEEMAILQueue::free() {
  entries_.clear();
  entries_.shrink_to_fit();
}

}  // namespace voq73
