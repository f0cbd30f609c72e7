// The desk's worker thread: where everything that touches the database runs.
//
// Tasks run one at a time, in the order posted, on one std::thread of the
// desk's own. A task opens the data library session it needs on that thread
// (sessions are per thread) and closes it; the GUI thread never holds one.
// A task hands its results back to the GUI thread itself (a queued call).
// The destructor lets the tasks already posted finish, then joins.
//
// A stop asked of a run (app::request_stop, the progress window's
// "Cancelar") is for the run in progress: before each task the worker
// forgets a stop asked before, so that one asked as a run was ending never
// stops the next.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "window/desktop/desktop_ui.h"

namespace desk {

// A new count of a run for its progress window (DesktopSettings::
// progress_counter): the orders of GLO:QGCIG whose turn is over and the one
// the voucher loop holds in the queue's buffer, read on the run's thread.
std::function<window::RunProgress()> selection_progress();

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
