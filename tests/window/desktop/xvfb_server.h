// An X server of the test's own: Xvfb on a display number nobody uses, so
// that parallel test runs never share one, stopped at the end.
//
// A display is free when neither its socket /tmp/.X11-unix/X<n> nor its lock
// /tmp/.X<n>-lock exists. Two runs that pick the same number at once: the
// second server exits at once, and the next number is tried.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace desktop_test {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // True once a server answers on display(); else `why` says what failed.
  bool start(std::string& why) {
    const char* program = "/usr/bin/Xvfb";
    if (access(program, X_OK) != 0) {
      why = "Xvfb no está instalado (scripts/install-deps lo instala)";
      return false;
    }
    for (int n = 90 + static_cast<int>(getpid() % 50); n < 400; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
      // Built by appending: GCC 12 at -O3 warns (-Wrestrict) on ":" + a
      // temporary string.
      std::string display(1, ':');
      display += std::to_string(n);
      const char* argv[] = {program, display.c_str(), "-nolisten", "tcp", "-screen",
                            "0",     "1600x1000x24",  nullptr};
      // The server writes nowhere the test's runner reads: a test that dies
      // without stopping it must not leave the runner waiting for the end of
      // its output.
      posix_spawn_file_actions_t quiet;
      posix_spawn_file_actions_init(&quiet);
      posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      const int spawned =
          posix_spawn(&pid, program, &quiet, nullptr, const_cast<char**>(argv), environ);
      posix_spawn_file_actions_destroy(&quiet);
      if (spawned != 0) continue;
      if (wait_for(socket, pid)) {
        pid_ = pid;
        display_ = display;
        return true;
      }
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    why = "no se pudo iniciar Xvfb en ningún número de pantalla libre";
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  const std::string& display() const { return display_; }

 private:
  // The socket appears once the server listens; a server that lost the race
  // for the number has exited by then.
  static bool wait_for(const std::string& socket, pid_t pid) {
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return false;
      if (std::filesystem::exists(socket)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  pid_t pid_ = 0;
  std::string display_;
};

// The display a test program of widgets runs on: `server` started and made
// the program's X display, or, when it cannot start (`no_display` says why)
// or the program only lists its tests, the offscreen platform.
inline void choose_display(XvfbServer& server, bool listing, std::string& no_display) {
  if (!listing && server.start(no_display)) {
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
  }
  if (!no_display.empty() || listing) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (no_display.empty()) no_display = "solo se listan las pruebas";
  }
}

}  // namespace desktop_test
