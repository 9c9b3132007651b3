// What a finished torrent needs to seed again after a restart, kept beside its torrent copy
// while it seeds: its name, when it finished, what it has uploaded and where its finished files
// are.
// One "key value" line each; written atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

struct SeedRecord {
  static constexpr size_t kMaxFiles = 100000;
  static constexpr size_t kMaxSize = 16u << 20;

  std::string name;         // the torrent's display name (its copy's may be shortened)
  int64_t completedAt = 0;  // seconds since the epoch
  uint64_t uploaded = 0;
  std::vector<std::filesystem::path> files;  // in the torrent's order

  // The record of a torrent copy: its name with ".seed" in place of its extension.
  static std::filesystem::path PathFor(const std::filesystem::path& torrentCopy);
  std::string Serialize() const;
  // nullopt when a line is malformed, a number is out of range, or no file is named.
  static std::optional<SeedRecord> Parse(std::string_view text);

  // False when it cannot be written or the name or a path holds a line break.
  bool Save(const std::filesystem::path& path) const;
  static std::optional<SeedRecord> Load(const std::filesystem::path& path);
};

}  // namespace mirelune
