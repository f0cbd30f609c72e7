#include "text/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <sstream>

#include <fmt/format.h>

namespace text {

namespace {

struct ProcessState {
  char state = 0;                // 'R', 'S', ... 'Z' for a zombie
  unsigned long long start = 0;  // clock ticks after boot
};

// The state and start time of process `pid`; nullopt when it does not
// exist. `*unknown` is set when /proc cannot say either way.
std::optional<ProcessState> process_state(long pid, bool* unknown) {
  *unknown = false;
  int fd = ::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *unknown = errno != ENOENT && errno != ESRCH;
    return std::nullopt;
  }
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) {
    *unknown = n < 0;
    return std::nullopt;  // a process that ended while it was read
  }
  std::string_view line(buf, static_cast<std::size_t>(n));
  // The command name, in parentheses, may hold blanks and parentheses: the
  // fields are counted after the last ")". Field 3 is the state, 22 the start.
  std::size_t close = line.rfind(')');
  if (close == std::string_view::npos) {
    *unknown = true;
    return std::nullopt;
  }
  std::istringstream fields(std::string(line.substr(close + 1)));
  ProcessState ps;
  fields >> ps.state;
  std::string skipped;
  for (int field = 4; field < 22; ++field) fields >> skipped;
  if (!(fields >> ps.start)) {
    *unknown = true;
    return std::nullopt;
  }
  return ps;
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "localhost";
  // A blank would split the token.
  std::string host(name);
  for (char& c : host)
    if (c == ' ') c = '_';
  return host;
}

}  // namespace

std::optional<unsigned long long> process_start(long pid) {
  bool unknown = false;
  std::optional<ProcessState> ps = process_state(pid, &unknown);
  if (!ps) return std::nullopt;
  return ps->start;
}

std::string process_token() {
  return fmt::format("{} {} {}", host_name(), ::getpid(), process_start(::getpid()).value_or(0));
}

bool local_process_gone(long pid, unsigned long long start) {
  if (pid <= 0) return false;
  bool unknown = false;
  std::optional<ProcessState> now = process_state(pid, &unknown);
  if (unknown) return false;
  if (!now) return true;
  return now->state == 'Z' || now->state == 'X' || now->start != start;
}

bool process_gone(std::string_view token) {
  std::istringstream in{std::string(token)};
  std::string host;
  long pid = 0;
  unsigned long long start = 0;
  if (!(in >> host >> pid >> start) || host != host_name()) return false;
  // A token written without /proc names no start: it cannot be told apart.
  if (start == 0) return false;
  return local_process_gone(pid, start);
}

}  // namespace text
