// A small file system of this test process's own: a tmpfs mounted in a private mount namespace,
// to be filled up (a full disk) or to move across (another file system). Needs root; Why() says
// what is missing otherwise, for GTEST_SKIP.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace mirelune::test {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` at `where` (made when missing).
  SmallDisk(const std::filesystem::path& where, size_t bytes) : where_(where) {
    if (::geteuid() != 0) {
      why_ = "a small disk needs root (a tmpfs in a private mount namespace)";
      return;
    }
    // Mounts made after this are seen by this process alone.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("no private mount namespace: ") + std::strerror(errno);
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(where_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Ready() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::filesystem::path& Path() const { return where_; }

  // Fills what is left with the file `name`; removing it makes the room again.
  void Fill(const std::string& name = "filler") {
    std::ofstream out(where_ / name, std::ios::binary);
    const std::string block(64 * 1024, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    // The last partial block: byte by byte until nothing more goes.
    out.clear();
    while (out.put('f') && out.flush()) {
    }
  }

 private:
  std::filesystem::path where_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace mirelune::test
