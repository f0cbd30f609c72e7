#include "report/files_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace report {

FilesAhead::FilesAhead(std::function<std::string(std::size_t)> name, std::size_t first,
                       std::size_t depth, bool write_back)
    : name_(std::move(name)), depth_(depth), write_back_(write_back), next_(first), wanted_(first) {
  thread_ = std::thread([this] { run(); });
}

FilesAhead::~FilesAhead() { stop(); }

void FilesAhead::run() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    const bool can_make = !cannot_make_ && next_ < wanted_ + depth_;
    if (!ending_ && !can_make && !(write_back_ && !to_write_back_.empty())) {
      // Woken when half of the files ahead are taken, or as many are
      // complete: the work is done a batch at a time, not a file per page.
      thread_waiting_ = true;
      to_do_.wait(held, [this] {
        return ending_ || (!cannot_make_ && refill_due()) || (write_back_ && write_back_due());
      });
      thread_waiting_ = false;
    }
    if (ending_) return;
    if (!cannot_make_ && next_ < wanted_ + depth_) {
      if (next_ < wanted_) next_ = wanted_;
      const std::size_t n = next_++;
      making_ = n;
      held.unlock();
      // O_EXCL: only a file this thread made new is handed out; one of that
      // name already there is the writer's to deal with.
      const int fd = ::open(name_(n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      held.lock();
      making_ = 0;
      if (fd < 0) {
        cannot_make_ = true;  // the writer meets the reason itself
      } else if (n < wanted_) {
        discard({n, fd});  // passed over while it was made
      } else {
        made_.push_back({n, fd});
      }
      if (taker_waiting_) made_one_.notify_all();
      continue;
    }
    if (write_back_ && !to_write_back_.empty()) {
      std::vector<std::size_t> batch;
      batch.swap(to_write_back_);
      held.unlock();
      // Best effort: a file that cannot be opened or written back now is
      // left to the sync at the end, as every file was before.
      for (std::size_t n : batch) {
        const int fd = ::open(name_(n).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
      }
      held.lock();
    }
  }
}

int FilesAhead::take(std::size_t n) {
  std::unique_lock<std::mutex> held(lock_);
  if (making_ == n) {
    taker_waiting_ = true;
    made_one_.wait(held, [&] { return making_ != n; });
    taker_waiting_ = false;
  }
  int fd = -1;
  while (!made_.empty() && made_.front().n <= n) {
    if (made_.front().n == n) {
      fd = made_.front().fd;
    } else {
      discard(made_.front());
    }
    made_.pop_front();
  }
  wanted_ = n + 1;
  if (thread_waiting_ && !cannot_make_ && refill_due()) to_do_.notify_one();
  return fd;
}

void FilesAhead::written(std::size_t n) {
  if (!write_back_) return;
  std::lock_guard<std::mutex> held(lock_);
  if (ending_) return;
  to_write_back_.push_back(n);
  if (thread_waiting_ && write_back_due()) to_do_.notify_one();
}

void FilesAhead::stop() {
  {
    std::lock_guard<std::mutex> held(lock_);
    ending_ = true;
    to_do_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  for (const Made& m : made_) discard(m);
  made_.clear();
  to_write_back_.clear();
}

void FilesAhead::discard(const Made& m) const {
  ::close(m.fd);
  ::unlink(name_(m.n).c_str());
}

}  // namespace report
