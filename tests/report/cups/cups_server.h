// A private CUPS scheduler for the printing tests, and the small process
// helpers they share.
//
// CupsServer runs `cupsd -f` on a free loopback port with a folder of its own
// for everything the scheduler writes (configuration, spool, cache, state,
// logs) and a ServerBin of links to the system's filters, backends and helper
// programs plus the test's capture backend (cups/capture beside this file).
// Queues made with add_capture_queue() send each job's data to
// a file QUEUE.JOB of its folder, and its copies, title and options to
// QUEUE.JOB.meta (see captured()); fail_jobs() and hold_jobs() make the
// backend abort or hold the queue's jobs. The scheduler is stopped and its
// folder removed when the object goes.
//
// When the tests run as root the scheduler runs filters as lp, and the
// capture backend, mode 0700, as root (cupsd runs such backends as root); as
// another user everything runs as that user.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace print_test {

namespace fs = std::filesystem;

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// `name` on PATH, or in the system folders that a user's PATH often lacks
// (cupsd and lpadmin live in /usr/sbin).
inline std::string program(const std::string& name) {
  std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return name;
}

// Runs `argv` (no shell) and waits; its stdout and stderr go to `output`.
// Returns the exit status, or -1 when it could not run.
inline int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  char out_template[] = "/tmp/voq73-run-XXXXXX";
  int out_fd = ::mkstemp(out_template);
  if (out_fd < 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const std::string file = program(argv[0]);
  int rc = posix_spawnp(&pid, file.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  int status = -1;
  if (rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    status = WEXITSTATUS(status);
  else
    status = -1;
  if (output) *output = read_all(out_template);
  ::unlink(out_template);
  return status;
}

// A loopback port that nothing listens on at the moment of the call.
inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

inline bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class CupsServer {
 public:
  CupsServer() = default;
  ~CupsServer() { stop(); }
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // Starts the scheduler and waits until it accepts connections. On failure
  // returns false with the reason (and the scheduler's log) in `why`.
  bool start(std::string* why) {
    char dir_template[] = "/tmp/voq73-cupsd-XXXXXX";
    if (!::mkdtemp(dir_template)) return fail(why, "mkdtemp failed");
    dir_ = dir_template;
    // The scheduler's users must reach the folders below; nobody may write
    // here but us (cupsd refuses programs in writable folders).
    fs::permissions(dir_, fs::perms(0755));
    for (const char* sub : {"root", "spool", "cache", "state", "log", "bin/backend", "bin/filter",
                            "bin/daemon", "capture"})
      fs::create_directories(dir_ / sub);

    const fs::path system_bin = "/usr/lib/cups";
    for (const char* sub : {"backend", "filter", "daemon"}) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(system_bin / sub, ec))
        fs::create_symlink(entry.path(), dir_ / "bin" / sub / entry.path().filename(), ec);
    }
    for (const char* sub : {"cgi-bin", "driver", "monitor", "notifier"}) {
      std::error_code ec;
      if (fs::exists(system_bin / sub))
        fs::create_directory_symlink(system_bin / sub, dir_ / "bin" / sub, ec);
    }
    const fs::path backend = dir_ / "bin/backend/capture";
    fs::copy_file(fs::path(__FILE__).parent_path() / "capture", backend);
    const bool root = ::geteuid() == 0;
    fs::permissions(backend, fs::perms(root ? 0700 : 0755));

    port_ = free_port();
    if (port_ == 0) return fail(why, "no free port");
    {
      std::ofstream conf(dir_ / "root/cupsd.conf");
      conf << "LogLevel debug\n"
           << "Listen 127.0.0.1:" << port_ << "\n"
           << "Browsing No\nWebInterface No\nDefaultAuthType None\n"
           << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
           << "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n"
           << "  </Limit>\n</Policy>\n";
    }
    {
      std::ofstream files(dir_ / "root/cups-files.conf");
      files << "ServerRoot " << (dir_ / "root").string() << "\n"
            << "RequestRoot " << (dir_ / "spool").string() << "\n"
            << "CacheDir " << (dir_ / "cache").string() << "\n"
            << "StateDir " << (dir_ / "state").string() << "\n"
            << "ServerBin " << (dir_ / "bin").string() << "\n"
            << "DataDir /usr/share/cups\n"
            << "AccessLog " << (dir_ / "log/access_log").string() << "\n"
            << "ErrorLog " << (dir_ / "log/error_log").string() << "\n"
            << "PageLog " << (dir_ / "log/page_log").string() << "\n"
            << "Printcap " << (dir_ / "state/printcap").string() << "\n";
      if (root) {
        files << "User lp\nGroup lp\nSystemGroup root\n";
      } else {
        const group* g = ::getgrgid(::getegid());
        if (g) files << "SystemGroup " << g->gr_name << "\n";
      }
    }

    const std::string conf = (dir_ / "root/cupsd.conf").string();
    const std::string files = (dir_ / "root/cups-files.conf").string();
    std::vector<std::string> argv = {"cupsd", "-f", "-c", conf, "-s", files};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The daemon's own output joins its log folder.
    const std::string out = (dir_ / "log/stdout").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string cupsd = program("cupsd");
    int rc = posix_spawnp(&pid_, cupsd.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return fail(why, "cupsd could not be started");
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return fail(why, "cupsd exited at start");
      }
      if (accepts_connections(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail(why, "cupsd did not start listening");
  }

  // Stops the scheduler (SIGTERM, then SIGKILL after ten seconds) and removes
  // its folder.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // A raw queue on the capture backend, enabled and accepting jobs. A job
  // the backend fails is aborted and the queue goes on (abort-job), as a
  // printer that must not hold up the queue.
  bool add_capture_queue(const std::string& queue, std::string* why) {
    return admin({"lpadmin", "-h", address(), "-p", queue, "-E", "-v",
                  "capture:" + (dir_ / "capture" / queue).string(), "-m", "raw", "-o",
                  "printer-error-policy=abort-job"},
                 why);
  }
  // From now on the backend fails every job of `queue` (on), or takes them
  // again (off).
  void fail_jobs(const std::string& queue, bool on) const {
    const fs::path flag = dir_ / "capture" / (queue + ".fail");
    if (on) {
      std::ofstream(flag).flush();
    } else {
      std::error_code ec;
      fs::remove(flag, ec);
    }
  }
  // From now on the backend holds each job of `queue` for `seconds` before
  // it takes it; 0: no longer.
  void hold_jobs(const std::string& queue, int seconds) const {
    const fs::path flag = dir_ / "capture" / (queue + ".hold");
    std::error_code ec;
    if (seconds > 0)
      std::ofstream(flag) << seconds << "\n";
    else
      fs::remove(flag, ec);
  }
  // A queue on the capture backend with the printer description `ppd` (a
  // file beside this one): the scheduler's filters prepare each job for the
  // paper it asks, or the description's default, as for a real printer.
  bool add_ppd_queue(const std::string& queue, const std::string& ppd, std::string* why) {
    return admin({"lpadmin", "-h", address(), "-p", queue, "-E", "-v",
                  "capture:" + (dir_ / "capture" / queue).string(), "-P",
                  (fs::path(__FILE__).parent_path() / ppd).string()},
                 why);
  }
  bool set_default(const std::string& queue, std::string* why) {
    return admin({"lpadmin", "-h", address(), "-d", queue}, why);
  }
  bool reject_jobs(const std::string& queue, std::string* why) {
    return admin({"cupsreject", "-h", address(), queue}, why);
  }

  // The data of job `job_id` on `queue` and its meta lines, once the backend
  // has finished with it (waits up to `wait`); nullopt if it never came.
  struct Captured {
    std::string data;
    std::string meta;
  };
  std::optional<Captured> captured(const std::string& queue, int job_id,
                                   std::chrono::seconds wait = std::chrono::seconds(20)) const {
    const fs::path base = dir_ / "capture" / (queue + "." + std::to_string(job_id));
    const fs::path meta = base.string() + ".meta";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!fs::exists(meta)) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Captured{read_all(base), read_all(meta)};
  }

  // Every job file the backend wrote for `queue` so far, sorted (the fault
  // files of fail_jobs() and hold_jobs() are none).
  std::vector<std::string> captured_files(const std::string& queue) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_ / "capture", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(queue + ".", 0) == 0 && name != queue + ".fail" && name != queue + ".hold")
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string error_log() const { return read_all(dir_ / "log/error_log"); }

 private:
  bool fail(std::string* why, const std::string& what) {
    *why = what + "\n" + read_all(dir_ / "log/stdout") + error_log();
    return false;
  }
  bool admin(const std::vector<std::string>& argv, std::string* why) {
    std::string output;
    if (run(argv, &output) == 0) return true;
    *why = argv[0] + " failed: " + output;
    return false;
  }

  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace print_test
