/*
 * Works out the per-user directory from the environment on every call, keeping nothing between
 * calls, and creates it and its tmp subdirectory when asked.
 */
#include "core/settings/UserDirectory.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace mirelune {
namespace {

bool MakePrivateDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  std::filesystem::create_directories(dir, ec);
  // Looks at the disk again rather than at what create_directories returned, which is false also
  // when another process made the directory first.
  if (!std::filesystem::is_directory(dir, ec)) return false;
  ::chmod(dir.c_str(), 0700);
  return true;
}

}  // namespace

std::filesystem::path UserDirectory() {
  // A variable that is set but empty counts as unset, so the next one is tried.
  if (const char* home = std::getenv("MIRELUNE_HOME"); home && *home) return home;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "mirelune";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config" / "mirelune";
  return std::filesystem::current_path() / ".mirelune";
}

bool EnsureUserDirectory() { return MakePrivateDirectory(UserDirectory()); }

std::filesystem::path PrivateTempDirectory() {
  if (!EnsureUserDirectory()) return {};
  std::filesystem::path dir = UserDirectory() / "tmp";
  if (!MakePrivateDirectory(dir)) return {};
  return dir;
}

}  // namespace mirelune
