// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace mirelune::test {

// Owns one directory under the system's temporary path for the object's lifetime; copies are
// deleted because each would remove the same tree.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "t") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("mirelune-" + tag + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, hence the writable string; when it fails, path_ stays
    // empty and the destructor removes nothing.
    char* made = mkdtemp(pattern.data());
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace mirelune::test
