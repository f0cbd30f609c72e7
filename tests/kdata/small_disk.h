// A small file system of the test's own: a tmpfs mounted in a temporary
// folder, so that a test can fill it and watch writes fail as on a full disk.
//
// Mounting needs root. When the mount cannot be made, mounted() is false and
// why() says why; the test skips with that message. The file system is
// unmounted and its folder removed when the object goes.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace kdata::testing {

class SmallDisk {
 public:
  // `kib` of room (tmpfs counts whole pages of 4 KiB); `inodes` > 0 limits
  // the number of files, the root folder included.
  explicit SmallDisk(std::size_t kib, int inodes = 0, const std::string& parent = "/tmp") {
    if (::geteuid() != 0) {
      why_ = "a tmpfs can only be mounted as root";
      return;
    }
    std::string pattern = parent + "/disco-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      why_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    path_ = pattern;
    std::string options = "size=" + std::to_string(kib) + "k";
    if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return path_; }

  // Fills the disk with one file until `leave` bytes remain free (a multiple
  // of 4 KiB is exact).
  void fill_leaving(std::size_t leave) const {
    const std::size_t total = free_bytes();
    if (total <= leave) return;
    std::ofstream(path_ / "relleno", std::ios::binary) << std::string(total - leave, 'x');
  }

  // Uses up every file the disk can still hold.
  void fill_inodes() const {
    for (int n = 0;; ++n) {
      std::ofstream f(path_ / ("ocupado-" + std::to_string(n)));
      if (!f) return;
    }
  }

  std::size_t free_bytes() const { return std::filesystem::space(path_).available; }

 private:
  std::filesystem::path path_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace kdata::testing
