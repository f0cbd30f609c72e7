// A numbered series of new files written on writer threads of their own,
// while the caller goes on making the next ones.
//
// The report hands each finished page here with its number (1, 2, 3 ...,
// in order) and its bytes; two or three writers make each file new under its
// name (O_EXCL: only a file this object made is ever written), write it in
// one call and close it. The caller learns which files are whole through
// written(), a count from the first number on with no gap, so that whatever
// it does with a file (naming it in the preview queue) keeps the order and
// never meets a file half written.
//
// With `durable`, each writer starts the disk writing every file as it
// writes it and keeps the file open; every batch of files, and all of them
// at finish(), it forces to disk (fdatasync) and closes. One journal commit
// serves a whole batch, which on ext4 costs a little more than one sync of
// the whole file system and touches nothing but these files. The folder's
// entries are the caller's to force (the caller moves the files on).
//
// The first failure (no room, no file handle) is kept with its number; the
// file is removed, and the files after it are not written: they would stand
// in the wrong place. Every later put() and finish() gives that failure.
// Without a thread (one cannot be started), put() writes the file itself.
//
// Not copyable; put(), written(), finish() and stop() belong to one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "report/status.h"

namespace report {

class FilesAhead {
 public:
  struct Options {
    std::size_t writers = 3;
    bool durable = false;      // each file forced to disk before finish() returns
    std::size_t queued = 64;   // files waiting at most before put() waits
    std::size_t batch = 1024;  // files a writer keeps open before it forces them
  };

  // `name(n)` is the path of file n (numbers from 1); `what` names a file in
  // messages ("el archivo de página").
  FilesAhead(std::function<std::string(std::size_t)> name, std::string what, Options options);
  ~FilesAhead();
  FilesAhead(const FilesAhead&) = delete;
  FilesAhead& operator=(const FilesAhead&) = delete;

  // Queues file n, the number after the last one put, with its whole bytes.
  // Gives the first failure met so far, the file not queued then.
  Status put(std::size_t n, std::string bytes);

  // How many files from the first are written whole and closed (or, when
  // durable, written whole and held open to be forced).
  std::size_t written() const;

  // Waits until every file put is written (and, when durable, forced to disk
  // and closed). Gives the first failure.
  Status finish();
  // Waits until every file put is written; none is forced. Gives the first failure.
  Status drain();
  // The first failure so far; ok when none.
  Status failure() const;

  // Ends the writers: the files not yet written are dropped, those held open
  // are closed. put() writes nothing afterwards.
  void stop();

 private:
  struct Job {
    std::size_t n;
    std::string bytes;
  };
  void run();
  // Writes file n and leaves it open (durable) or closes it; false, with the
  // failure kept and the file removed, when it could not be.
  bool write_one(const Job& job, std::vector<int>* held);
  // Forces and closes the files a writer holds open.
  void force(std::vector<int>* held);
  void fail(std::size_t n, int e);

  std::function<std::string(std::size_t)> name_;
  const std::string what_;
  const Options options_;
  mutable std::mutex lock_;
  std::condition_variable to_do_;    // writers wait on it for files
  std::condition_variable settled_;  // put() and finish() wait on it
  std::deque<Job> jobs_;
  std::set<std::size_t> done_;  // written, past the count without a gap
  std::size_t written_ = 0;     // files 1 .. written_ are written
  std::size_t busy_ = 0;        // files taken by a writer and not yet written
  std::size_t round_ = 0;       // finish() calls so far: each asks every writer to force
  std::size_t forced_ = 0;      // writers that forced their files for this round
  bool ending_ = false;
  Status failure_;
  std::size_t failed_at_ = 0;  // the number of the failed file, 0 when none
  std::vector<std::thread> threads_;
};

}  // namespace report
