#include "report/files_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace report {

FilesAhead::FilesAhead(std::function<std::string(std::size_t)> name, std::size_t first,
                       std::size_t depth)
    : name_(std::move(name)), depth_(depth), next_(first), wanted_(first) {
  thread_ = std::thread([this] { make(); });
}

FilesAhead::~FilesAhead() { stop(); }

void FilesAhead::make() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    changed_.wait(held, [this] { return ending_ || next_ < wanted_ + depth_; });
    if (ending_) return;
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
      ending_ = true;  // the writer meets the reason itself
    } else if (n < wanted_) {
      discard({n, fd});  // passed over while it was made
    } else {
      made_.push_back({n, fd});
    }
    changed_.notify_all();
    if (ending_) return;
  }
}

int FilesAhead::take(std::size_t n) {
  std::unique_lock<std::mutex> held(lock_);
  changed_.wait(held, [&] { return making_ != n; });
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
  changed_.notify_all();
  return fd;
}

void FilesAhead::stop() {
  {
    std::lock_guard<std::mutex> held(lock_);
    ending_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  for (const Made& m : made_) discard(m);
  made_.clear();
}

void FilesAhead::discard(const Made& m) const {
  ::close(m.fd);
  ::unlink(name_(m.n).c_str());
}

}  // namespace report
