// A real SMTP server for the mail tests: tests/kserv/smtp_server.py run by
// /usr/bin/python3 on a loopback port the system picks.
//
// The constructor returns once the server accepts connections (or fails the
// test); the destructor stops it. Every message it receives is a folder
// (see the script) listed by messages() in arrival order.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kserv_test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void spit(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// A fresh private folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kserv-mail-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline int run(std::vector<std::string> args, const fs::path& log) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The pieces of a stored .eml, decoded by Python's email package.
inline fs::path parse_eml(const fs::path& eml, const fs::path& out) {
  pid_t pid = run({"/usr/bin/python3", KSERV_TEST_SMTP_SERVER, "parse", eml.string(), out.string()},
                  out.string() + ".log");
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(out.string() + ".log");
  return out;
}

struct ServerOptions {
  std::vector<std::string> refuse;  // addresses answered with 550 at RCPT
  std::string user;                 // with a password file: AUTH required
  fs::path password_file;
};

class SmtpServer {
 public:
  SmtpServer(const fs::path& root, const ServerOptions& options = {}) : root_(root) {
    fs::create_directories(root_);
    std::vector<std::string> args = {
        "/usr/bin/python3", KSERV_TEST_SMTP_SERVER,   "serve", "--dir", (root_ / "in").string(),
        "--port-file",      (root_ / "port").string()};
    for (const auto& a : options.refuse) {
      args.push_back("--refuse");
      args.push_back(a);
    }
    if (!options.user.empty()) {
      args.insert(args.end(),
                  {"--user", options.user, "--password-file", options.password_file.string()});
    }
    pid_ = run(args, root_ / "server.log");
    EXPECT_GT(pid_, 0) << "no se pudo arrancar el servidor SMTP";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(root_ / "port")) port_ = std::stoi(slurp(root_ / "port"));
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(port_, 0) << "el servidor SMTP no arrancó: " << slurp(root_ / "server.log");
  }
  ~SmtpServer() { stop(); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int port() const { return port_; }
  std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }

  std::vector<fs::path> messages() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_ / "in", ec)) {
      if (entry.path().filename().string().rfind("msg-", 0) == 0) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kserv_test
