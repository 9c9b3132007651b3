// Small file systems for the full-disk and cross-file-system cases: the test process takes a
// mount namespace of its own (root only) and mounts tmpfs file systems of a few pages there,
// which nothing outside the process and its children ever sees.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace mirelune::test {

// Empty once the process has its own mounts; otherwise why not, for GTEST_SKIP. Call it before
// the test starts any thread (a process with threads cannot leave its mount namespace).
inline std::string EnterPrivateMounts() {
  static std::string result = [] {
    if (::geteuid() != 0) return std::string("needs root (a private mount namespace with tmpfs)");
    if (::unshare(CLONE_NEWNS) != 0)
      return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // Mounts made from now on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making / private: ") + std::strerror(errno);
    return std::string();
  }();
  return result;
}

// A tmpfs of `bytes` (whole pages) mounted on `dir`, made when missing; "" or why not. Mounted
// again on a mounted dir, it changes the size and keeps the files (room coming back).
inline std::string MountTmpfs(const std::filesystem::path& dir, uint64_t bytes,
                              bool resize = false) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  const unsigned long flags = resize ? MS_REMOUNT : 0;
  if (::mount("tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) != 0)
    return "mount tmpfs on " + dir.string() + ": " + std::strerror(errno);
  return {};
}

inline void Unmount(const std::filesystem::path& dir) { ::umount2(dir.c_str(), MNT_DETACH); }

// Unmounts when it goes.
class TmpfsMount {
 public:
  TmpfsMount(std::filesystem::path dir, uint64_t bytes) : dir_(std::move(dir)) {
    error_ = MountTmpfs(dir_, bytes);
  }
  ~TmpfsMount() {
    if (error_.empty()) Unmount(dir_);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  const std::string& Error() const { return error_; }
  const std::filesystem::path& Dir() const { return dir_; }
  // Room again: the same files on a larger file system.
  std::string Resize(uint64_t bytes) { return MountTmpfs(dir_, bytes, true); }

 private:
  std::filesystem::path dir_;
  std::string error_;
};

}  // namespace mirelune::test
