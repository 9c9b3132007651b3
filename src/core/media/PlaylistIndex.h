// The index of named playlists ("~myplaylist~"): a 32-bit count and that many length-prefixed
// names. At most 16 names are written; reading keeps whatever it could read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

class PlaylistIndex {
 public:
  static constexpr const char* kFileName = "~myplaylist~";
  static constexpr size_t kMaxNames = 16;

  // The names in file order without empty ones; a truncated or damaged file gives the names read
  // before the damage.
  static std::vector<std::string> Parse(std::string_view bytes);
  // The file bytes of the first 16 names.
  static std::string Serialize(const std::vector<std::string>& names);

  // nullopt-free forms on files: a missing file reads as no names.
  static std::vector<std::string> Read(const std::filesystem::path& file);
  static bool Write(const std::filesystem::path& file, const std::vector<std::string>& names);
};

}  // namespace mirelune
