// Empty files made ahead, on a thread of their own, for a numbered series of
// names that a writer fills one after another.
//
// Making a file in a folder of thousands is most of what a small page costs
// the kernel: a new inode and an entry in the folder's index. The report
// writes its pages in order under numbered names, so the names to come are
// known: this thread makes the next few files, empty and new, and holds them
// open; the writer takes each one when it reaches its number and writes it
// itself. Only the making moves off the writer's thread: the write, the close
// and every failure of them stay on it. A file the thread cannot make (the
// disk has no room for another, no file handle is left) stops it for good:
// from then on the writer makes its files itself, and meets that failure
// itself, at the same number as it would have without this thread.
//
// With `write_back`, the thread also starts the disk writing the files the
// writer says are complete (sync_file_range, without waiting for it), so that
// a sync of the whole series at its end finds little left to write. It only
// starts early what that sync would do: whether it works or not changes
// nothing else.
//
// stop() ends the thread and removes the files made and never taken, as the
// destructor does. Not copyable; take(), written() and stop() belong to one
// thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace report {

class FilesAhead {
 public:
  // `name(n)` is the path of file n (numbers from 1); the thread makes
  // numbers from `first` on, at most `depth` past the next one to be taken.
  FilesAhead(std::function<std::string(std::size_t)> name, std::size_t first, std::size_t depth,
             bool write_back = false);
  ~FilesAhead();
  FilesAhead(const FilesAhead&) = delete;
  FilesAhead& operator=(const FilesAhead&) = delete;

  // File n, open for writing, empty and made by this object; -1 when the
  // thread has not made it, and will not: the caller makes it. Numbers are
  // taken in increasing order; a number passed over is not made afterwards.
  int take(std::size_t n);

  // File n is written whole and closed: its writing to the disk may start.
  void written(std::size_t n);

  // Ends the thread; the files it made that were not taken are closed and
  // removed. take() gives -1 afterwards.
  void stop();

 private:
  struct Made {
    std::size_t n;
    int fd;
  };
  void run();
  void discard(const Made& m) const;
  // Half of the files ahead or fewer are left.
  bool refill_due() const { return next_ <= wanted_ + depth_ / 2; }
  // Enough complete files wait to be written back to wake the thread.
  bool write_back_due() const { return to_write_back_.size() >= depth_ / 2; }

  std::function<std::string(std::size_t)> name_;
  const std::size_t depth_;
  const bool write_back_;
  std::mutex lock_;
  std::condition_variable to_do_;     // the thread waits on it for work
  std::condition_variable made_one_;  // take() waits on it for the file being made
  bool thread_waiting_ = false, taker_waiting_ = false;
  std::deque<Made> made_;                   // in increasing order
  std::vector<std::size_t> to_write_back_;  // complete files, not yet written back
  std::size_t next_;                        // the next number the thread makes
  std::size_t wanted_;                      // the next number to be taken
  std::size_t making_ = 0;                  // the number being made now, 0 when none
  bool ending_ = false;                     // stop() was called
  bool cannot_make_ = false;                // a file could not be made: none is made again
  std::thread thread_;
};

}  // namespace report
