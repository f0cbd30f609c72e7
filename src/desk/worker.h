// The desk's worker thread: where everything that touches the database runs.
//
// Tasks run one at a time, in the order posted, on one std::thread of the
// desk's own. A task opens the data library session it needs on that thread
// (sessions are per thread) and closes it; the GUI thread never holds one.
// A task hands its results back to the GUI thread itself (a queued call).
// The destructor lets the tasks already posted finish, then joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace desk {

class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Thread-safe.
  void post(std::function<void()> task);
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace desk
