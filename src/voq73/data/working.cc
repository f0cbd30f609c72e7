#include "voq73/data/working.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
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

std::string QUEEMAILQueue::pack(const QUEEMAILRecord& r) {
  text::SpillWriter w;
  w.raw(&r.NRO, sizeof r.NRO);
  w.raw(&r.IDTERCERO, sizeof r.IDTERCERO);
  w.raw(&r.COMPROBANTE, sizeof r.COMPROBANTE);
  w.raw(r.EMAIL.view().data(), r.EMAIL.view().size());
  return w.bytes();
}

QUEEMAILRecord QUEEMAILQueue::unpack(std::string_view bytes) {
  QUEEMAILRecord r;
  text::SpillReader in(bytes);
  std::int32_t nro = 0;
  in.raw(&nro, sizeof nro);
  r.NRO = nro;
  in.raw(&r.IDTERCERO, sizeof r.IDTERCERO);
  in.raw(&r.COMPROBANTE, sizeof r.COMPROBANTE);
  constexpr std::size_t kFixed = sizeof r.NRO + sizeof r.IDTERCERO + sizeof r.COMPROBANTE;
  r.EMAIL = bytes.substr(kFixed);
  return r;
}

std::int32_t QUEEMAILQueue::nro_of(std::size_t n) const {
  std::string bytes;
  entries_.read(n, bytes);
  std::int32_t nro = 0;
  std::memcpy(&nro, bytes.data(), sizeof nro);
  return nro;
}

int QUEEMAILQueue::add() {
  const int failed = entries_.append(pack(record()));
  if (failed == 0) last_nro_ = NRO;
  return failed;
}

int QUEEMAILQueue::add_by(std::int32_t QUEEMAILRecord::*key) {
  // NRO is the record's only LONG: the key can name nothing else.
  static_cast<void>(key);
  const std::int32_t nro = NRO;
  const std::size_t n = entries_.size();
  if (n == 0 || last_nro_ <= nro) return add();
  if (entries_.spilled() > 0) return EINVAL;
  // All in memory, and so few: the queue is laid down again in order.
  std::vector<std::string> kept(n);
  for (std::size_t i = 0; i < n; ++i) entries_.read(i, kept[i]);
  std::size_t at = 0;
  while (at < n && nro_of(at) <= nro) ++at;
  kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at), pack(record()));
  entries_.clear();
  for (const std::string& e : kept) {
    if (int failed = entries_.append(e); failed != 0) {
      // Only the entry past the memory bound can fail, and it is the last
      // of the earlier ones: they are put back as they were.
      entries_.clear();
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at));
      for (const std::string& back : kept) entries_.append(back);
      return failed;
    }
  }
  return 0;
}

int QUEEMAILQueue::get(std::size_t n) {
  if (n == 0 || n > entries_.size()) return text::kQueueNotFound;
  record() = entry(n);
  return text::kQueueOk;
}

QUEEMAILRecord QUEEMAILQueue::entry(std::size_t n) const {
  std::string bytes;
  entries_.read(n - 1, bytes);
  return unpack(bytes);
}

}  // namespace voq73
