/*
 * Gives the fuzz targets a lazily made scratch directory, whose path is kept in one function-local
 * static shared by the creator and the exit handler, and a plain file writer that aborts on
 * failure.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <system_error>
#include <vector>

namespace mirelune::fuzz {
namespace {

std::filesystem::path& ScratchPath() {
  static std::filesystem::path path;
  return path;
}

void RemoveScratch() {
  std::error_code ec;
  if (!ScratchPath().empty()) std::filesystem::remove_all(ScratchPath(), ec);
}

}  // namespace

const std::filesystem::path& ScratchDirectory() {
  std::filesystem::path& path = ScratchPath();
  if (path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mirelune-fuzz-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = name.data();
    // Registered after the static path was constructed, so it runs before that path is destroyed.
    std::atexit(RemoveScratch);
  }
  return path;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  FUZZ_CHECK(std::fclose(f) == 0);
}

}  // namespace mirelune::fuzz
