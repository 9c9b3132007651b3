// What a directory holds, for tests that watch a download arrive.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace mirelune::test {

// The regular files of dir (none when it cannot be read).
inline std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_regular_file(ec)) files.push_back(e.path());
  }
  return files;
}

// Whether dir holds a regular file of this name.
inline bool HoldsFile(const std::filesystem::path& dir, const std::string& name) {
  for (const std::filesystem::path& f : FilesIn(dir)) {
    if (f.filename() == name) return true;
  }
  return false;
}

}  // namespace mirelune::test
