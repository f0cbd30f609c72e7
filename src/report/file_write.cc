/*
 * Writes bytes with plain POSIX calls. The overload that takes a path opens the file and passes
 * the descriptor to the other, which owns it from then on and closes it on success and failure
 * alike.
 */
#include "report/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace report {

namespace {

Status failed(std::string_view what, const std::string& path, int e) {
  return Status::error(fmt::format("No se pudo escribir {} {} ({})", what, path, std::strerror(e)),
                       e);
}

}  // namespace

Status write_whole_file(const std::string& path, std::string_view bytes, std::string_view what) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failed(what, path, errno);
  return write_whole_file(fd, path, bytes, what);
}

Status write_whole_file(int fd, const std::string& path, std::string_view bytes,
                        std::string_view what) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  int e = 0;
  while (left > 0) {
    // One call may write fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = errno;
      // Leaving the loop instead of returning lets the close and the unlink below still run.
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // An earlier write error is kept over one from close, since it is the first cause.
  if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  if (e != 0) {
    ::unlink(path.c_str());
    return failed(what, path, e);
  }
  return Status();
}

}  // namespace report
