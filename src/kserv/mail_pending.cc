// Settling the pending mails a dead process left: was their order committed?
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kdata/kdata.h"
#include "kserv/mail.h"
#include "kserv/mail_internal.h"
#include "text/text.h"

namespace kserv {
namespace {

namespace fs = std::filesystem;
using namespace mail_detail;

// kUnknown leaves the file pending for a later run; only the other two verdicts rename or remove
// it.
enum class Verdict { kCommitted, kNotCommitted, kUnknown };

// A posting run's commit leaves the order posted with the voucher number the
// posting gave it; before the commit the order was pending, and a rollback
// leaves it so.
Verdict order_committed(const Envelope& mail, std::string* why) {
  // Checked before the session, so a mail of a run that posts nothing is settled without a
  // database. A mail lacking this mark is treated the same way.
  if (mail.mark(std::string("X-VOQ73-") + kMarkPosting) != "1") return Verdict::kCommitted;
  if (!kdata::has_session()) {
    *why = "no hay base de datos abierta para saber si su orden se confirmó";
    return Verdict::kUnknown;
  }
  // Marks are read as UTF-8 while the records hold Windows-1252, so both are converted before they
  // serve as key or are compared.
  const std::string order = text::from_utf8(mail.mark(std::string("X-VOQ73-") + kMarkOrder));
  const std::string voucher = text::from_utf8(mail.mark(std::string("X-VOQ73-") + kMarkVoucher));
  const bool ordinary = mail.mark(std::string("X-VOQ73-") + kMarkClass) == "N";
  // Without an order there is nothing to look up, and answering "not committed" would delete the
  // mail for good.
  if (order.empty()) {
    *why = "no dice de qué orden es";
    return Verdict::kUnknown;
  }
  int found;
  std::string estado, n_cbte;
  if (ordinary) {
    kdata::File<kdata::CIGRecord> cig{kdata::session()};
    cig.CNSCIG = order;
    found = cig.try_fetch(cig.CIGLLAVE0);
    estado = text::clip(cig.ESTADO.view());
    n_cbte = text::clip(cig.N_CBTE.view());
    if (found != kdata::kOk && found != kdata::kNotFound) *why = cig.error_text();
  } else {
    kdata::File<kdata::CIGTRecord> cigt{kdata::session()};
    cigt.CNSCIGT = order;
    found = cigt.try_fetch(cigt.CIGTLLAVE0);
    estado = text::clip(cigt.ESTADO.view());
    n_cbte = text::clip(cigt.N_CBTE.view());
    if (found != kdata::kOk && found != kdata::kNotFound) *why = cigt.error_text();
  }
  // Only a definite "no such row" counts as not committed. Any other database error is no answer,
  // and the mail is kept.
  if (found == kdata::kNotFound) return Verdict::kNotCommitted;
  if (found != kdata::kOk) return Verdict::kUnknown;
  // The state alone is not enough, since another run may have posted the order since: a mail
  // carrying voucher 120 whose order is "C" with 121 belongs to a posting that did not stand, and
  // is removed.
  return estado == "C" && n_cbte == text::clip(voucher) ? Verdict::kCommitted
                                                        : Verdict::kNotCommitted;
}

}  // namespace

SettleReport settle_pending_mail(const std::string& dir) {
  SettleReport report;
  std::error_code ec;
  std::vector<fs::path> pending;
  // The names are gathered before any file is touched, because renaming and removing during the
  // walk could upset it. A folder that cannot be opened gives an empty report without an error.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.front() != '.' && name.size() > kPendingSuffix.size() &&
        name.compare(name.size() - kPendingSuffix.size(), kPendingSuffix.size(), kPendingSuffix) ==
            0)
      pending.push_back(it->path());
  }
  std::sort(pending.begin(), pending.end());
  for (const auto& file : pending) {
    const std::string path = file.string();
    const std::string name = file.filename().string();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // settled meanwhile by its writer
    // Its writer holds the lock until it confirms or discards it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      // A living writer is a normal case, so the mail is counted as left but no error is added.
      ++report.left;
      continue;
    }
    std::string message, why;
    int error_number = 0;
    Verdict verdict = Verdict::kUnknown;
    // The writer may have renamed or removed the file between open() and flock(). The lock then
    // succeeds on a file that no longer has this name, so there is nothing left to settle.
    if (!fs::exists(file)) {
      ::close(fd);
      continue;
    }
    Envelope envelope;
    if (!read_file(path, &message, &error_number)) {
      why = "no se pudo leer";
    } else if (std::string unread = read_envelope(message, &envelope); !unread.empty()) {
      why = unread;
    } else {
      verdict = order_committed(envelope, &why);
      if (verdict == Verdict::kCommitted) {
        // "007-Pago.pendiente" becomes "007-Pago.eml", the name under which a retry picks it up.
        std::string waiting = with_state(path, kWaitingSuffix);
        if (std::string failure = rename_durably(path, waiting); !failure.empty()) {
          // The order is committed but the file is still pending, so the verdict is turned back to
          // be counted and reported below; a later run tries again.
          verdict = Verdict::kUnknown;
          why = failure;
        } else {
          ++report.confirmed;
          // Written after the rename, since the reason file takes its name from the .eml file.
          if (!envelope.held.empty()) write_reason(waiting, envelope.held);
        }
      } else if (verdict == Verdict::kNotCommitted) {
        remove_durably(path);
        ++report.discarded;
      }
    }
    ::close(fd);
    if (verdict == Verdict::kUnknown) {
      ++report.left;
      report.errors.push_back(name + ": " + why);
    }
  }
  return report;
}

}  // namespace kserv
