/*
 * Bytes given to put() pass through one bounded queue to the writer threads, which do their disk
 * work without the lock and take it to fetch jobs and record results. to_do_ wakes the writers;
 * settled_ wakes a caller waiting for room or completion. Each writer keeps its own list of open
 * files, so finish() starts a round that every writer must answer by forcing its own.
 */
#include "report/files_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace report {

FilesAhead::FilesAhead(std::function<std::string(std::size_t)> name, std::string what,
                       Options options)
    : name_(std::move(name)), what_(std::move(what)), options_(options) {
  // Threads start in the body, once every member they use is built; they hold this, so stop() must
  // join them before the members go.
  try {
    for (std::size_t t = 0; t < options_.writers; ++t) threads_.emplace_back([this] { run(); });
  } catch (const std::system_error&) {
    // The writers started so far do the work; none at all leaves it to put().
  }
}

FilesAhead::~FilesAhead() { stop(); }

void FilesAhead::fail(std::size_t n, int e) {
  // The caller holds lock_. The lowest number wins whatever the order of failures: after 7, a
  // failure of 5 replaces it and one of 6 is then ignored.
  if (failed_at_ != 0 && failed_at_ < n) return;
  failed_at_ = n;
  failure_ = Status::error(
      fmt::format("No se pudo escribir {} {} ({})", what_, name_(n), std::strerror(e)), e);
}

bool FilesAhead::write_one(const Job& job, std::vector<int>* held) {
  // Several writers may call name_ at once, without the lock, so it must bear concurrent calls.
  const std::string path = name_(job.n);
  int e = 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) e = errno;
  const char* data = job.bytes.data();
  std::size_t left = job.bytes.size();
  while (e == 0 && left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = errno;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (e == 0 && options_.durable && held) {
    // Started now, waited for at the batch's sync.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    held->push_back(fd);
    return true;
  }
  // A full disk may show only at the close.
  if (fd >= 0 && ::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  // With no list to hold the file until a batch, it is forced at once.
  if (e == 0 && options_.durable && !held) {
    const int again = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (again < 0 || ::fdatasync(again) != 0) e = errno;
    if (again >= 0) ::close(again);
  }
  if (e == 0) return true;
  if (fd >= 0) ::unlink(path.c_str());  // made here for this write: no one else's
  std::lock_guard<std::mutex> held_lock(lock_);
  fail(job.n, e);
  return false;
}

void FilesAhead::force(std::vector<int>* held) {
  int e = 0;
  for (int fd : *held) {
    if (e == 0 && ::fdatasync(fd) != 0) e = errno;
    if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  }
  held->clear();
  if (e != 0) {
    // Which file of the batch is not known: the report's writing failed.
    std::lock_guard<std::mutex> locked(lock_);
    if (failed_at_ == 0) {
      failed_at_ = written_ + 1;
      failure_ = Status::error(
          fmt::format("No se pudo guardar en el disco {} ({})", what_, std::strerror(e)), e);
    }
  }
}

void FilesAhead::run() {
  std::vector<int> held;
  std::size_t seen = 0;
  std::unique_lock<std::mutex> locked(lock_);
  for (;;) {
    to_do_.wait(locked, [&] { return ending_ || !jobs_.empty() || seen < round_; });
    if (ending_) break;
    if (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      const bool skip = failed_at_ != 0;
      // Counted before the lock is released; otherwise finish() could see an empty queue and
      // nothing busy while this job is still in hand.
      ++busy_;
      settled_.notify_all();  // room in the queue
      locked.unlock();
      const bool ok = !skip && write_one(job, &held);
      if (ok && held.size() >= options_.batch) force(&held);
      locked.lock();
      --busy_;
      if (ok) {
        done_.insert(job.n);
        // With written_ at 3, file 5 waits in done_; when 4 arrives the loop counts both and
        // written_ becomes 5. A failed or skipped file is never inserted, so the count stops
        // before it.
        while (!done_.empty() && *done_.begin() == written_ + 1) {
          done_.erase(done_.begin());
          ++written_;
        }
      }
      settled_.notify_all();
      continue;
    }
    // Asked to force, with nothing left to write.
    seen = round_;
    locked.unlock();
    force(&held);
    locked.lock();
    ++forced_;
    settled_.notify_all();
  }
  locked.unlock();
  for (int fd : held) ::close(fd);
}

Status FilesAhead::put(std::size_t n, std::string bytes) {
  std::unique_lock<std::mutex> locked(lock_);
  if (failed_at_ != 0) return failure_;
  if (ending_) return Status::error(fmt::format("No se escribió {} {}", what_, name_(n)));
  if (threads_.empty()) {
    // Released because write_one() takes lock_ itself on a failure, and locking it twice in one
    // thread would deadlock.
    locked.unlock();
    if (!write_one({n, std::move(bytes)}, nullptr)) return failure_;
    locked.lock();
    written_ = n;
    return Status();
  }
  settled_.wait(locked, [&] { return jobs_.size() < options_.queued || failed_at_ != 0; });
  if (failed_at_ != 0) return failure_;
  jobs_.push_back({n, std::move(bytes)});
  to_do_.notify_one();
  return Status();
}

std::size_t FilesAhead::written() const {
  std::lock_guard<std::mutex> locked(lock_);
  // The cap matters after a failed force: with written_ at 1024 it records 1025, and the result
  // stays 1024 though written_ may go on.
  return failed_at_ != 0 ? std::min(written_, failed_at_ - 1) : written_;
}

Status FilesAhead::finish() {
  std::unique_lock<std::mutex> locked(lock_);
  // After stop() no writer is left to answer a round, so the wait below would never end.
  if (threads_.empty() || ending_) return failure_;
  ++round_;
  forced_ = 0;
  to_do_.notify_all();
  settled_.wait(locked, [&] { return jobs_.empty() && busy_ == 0 && forced_ == threads_.size(); });
  return failure_;
}

Status FilesAhead::drain() {
  std::unique_lock<std::mutex> locked(lock_);
  settled_.wait(locked, [&] { return (jobs_.empty() && busy_ == 0) || ending_; });
  return failure_;
}

Status FilesAhead::failure() const {
  std::lock_guard<std::mutex> locked(lock_);
  return failure_;
}

void FilesAhead::stop() {
  {
    std::lock_guard<std::mutex> locked(lock_);
    ending_ = true;
    jobs_.clear();
    to_do_.notify_all();
  }
  // A writer in the middle of a file finishes it before it sees ending_. A second call finds
  // nothing joinable.
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

}  // namespace report
