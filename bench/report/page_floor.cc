// The floor for page files: FILES new files of 2,646 bytes (a voucher page)
// made in one fresh folder the way the report makes them at best (open with
// O_CREAT | O_EXCL, one write, close) from THREADS writers, then made
// durable as SYNC says:
//   none   nothing forced to disk
//   each   each writer fsyncs every file before it closes it
//   batch  each writer starts every file's write-back (sync_file_range)
//          and keeps the file open; every 1,024 files, and at the end, it
//          fdatasyncs and closes those it keeps (the first sync of a batch
//          commits the journal for the rest); the folder is fsynced last
//   fs     one syncfs() of the whole file system at the end
// Prints the seconds taken and the files per second.
//
//   bench_page_floor [FILES=40000] [THREADS=3] [SYNC=batch] [FOLDER]
//
// FOLDER must not exist; without it, a fresh folder under TMPDIR (or /tmp)
// is used. The files are removed at the end, and the folder with them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 40000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string_view sync = argc > 3 ? argv[3] : "batch";
  std::string folder;
  if (argc > 4) {
    folder = argv[4];
  } else {
    const char* tmp = std::getenv("TMPDIR");
    folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/voq73-piso-" + std::to_string(::getpid());
  }
  if (files <= 0 || threads <= 0 ||
      (sync != "none" && sync != "each" && sync != "batch" && sync != "fs")) {
    std::fprintf(stderr, "uso: %s [ARCHIVOS] [HILOS] [none|each|batch|fs] [CARPETA]\n", argv[0]);
    return 2;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    std::perror(folder.c_str());
    return 1;
  }
  const std::string page(2646, 'x');
  std::atomic<int> next{1};
  std::atomic<bool> failed{false};
  const auto began = std::chrono::steady_clock::now();
  constexpr std::size_t kBatch = 1024;  // as the report's writers keep
  auto sync_and_close = [&](std::vector<int>& fds) {
    for (int fd : fds) {
      if (::fdatasync(fd) != 0) failed = true;
      ::close(fd);
    }
    fds.clear();
  };
  auto writer = [&] {
    std::vector<int> kept;
    char name[64];
    for (int n; (n = next.fetch_add(1)) <= files;) {
      std::snprintf(name, sizeof name, "/pagina-%04d.wmf", n);
      const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 || ::write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size())) {
        failed = true;
        return;
      }
      if (sync == "each" && ::fsync(fd) != 0) failed = true;
      if (sync == "batch") {
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        kept.push_back(fd);
        if (kept.size() == kBatch) sync_and_close(kept);
      } else {
        ::close(fd);
      }
    }
    sync_and_close(kept);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(writer);
  for (std::thread& t : pool) t.join();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sync == "batch" && ::fsync(dir) != 0) failed = true;
  if (sync == "fs" && ::syncfs(dir) != 0) failed = true;
  ::close(dir);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  char name[64];
  for (int n = 1; n <= files; ++n) {
    std::snprintf(name, sizeof name, "/pagina-%04d.wmf", n);
    ::unlink((folder + name).c_str());
  }
  ::rmdir(folder.c_str());
  if (failed) {
    std::fprintf(stderr, "no se pudieron escribir los archivos en %s\n", folder.c_str());
    return 1;
  }
  std::printf("%d archivos, %d hilos, sync %.*s: %.3f s, %.0f archivos/s\n", files, threads,
              static_cast<int>(sync.size()), sync.data(), seconds, files / seconds);
  return 0;
}
