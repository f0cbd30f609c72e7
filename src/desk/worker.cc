/*
 * Feeds a single thread from a mutex-guarded queue, where post() and the destructor change the
 * shared state and wake loop(), and builds the counter that reads a run's position in its
 * selection.
 */
#include "desk/worker.h"

#include "app/host.h"
#include "kdata/kdata.h"
#include "text/text.h"

namespace desk {

std::function<window::RunProgress()> selection_progress() {
  return [position = app::SelectionPosition{}]() mutable {
    window::RunProgress p;
    p.total = static_cast<int>(kdata::session().GLO.QGCIG.count());
    const std::size_t at = position.find();
    // At 0 only the total is filled in; position 3 gives 2 done.
    if (at == 0) return p;
    // The order in the buffer is the one being worked: those before it are done.
    p.done = static_cast<int>(at - 1);
    p.order = std::string(text::clip(position.entry().CNSCIG.view()));
    if (text::clip(position.entry().CLASE.view()) != "N") p.order += " (global)";
    return p;
  };
}

Worker::Worker() : thread_([this] { loop(); }) {}

Worker::~Worker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Worker::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void Worker::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // An empty queue here means stopping_ is set, so tasks still queued at shutdown run first.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    app::reset_stop();
    task();
  }
}

}  // namespace desk
