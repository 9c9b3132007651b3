// The ".nfo" state file of a Gnutella download: "[Download]", "[Chunk<n>]" and "[Host<n>]"
// sections of "key=value" lines (CR LF), written whole and atomically, read back by section so
// that a download survives a restart or a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gnutella/wire/Guid.h"

namespace mirelune {

struct ChunkState {
  std::string name;
  std::string path;
  std::string sha1;
  int64_t startPos = 0;
  int64_t fileLength = 0;
  int64_t bytesCompleted = 0;
  int64_t overlapBytes = 0;
  uint32_t chunkColor = 0;
  int64_t hostFamily = 0;
  bool operator==(const ChunkState&) const = default;
};

struct HostState {
  std::string name;
  std::string sha1;
  std::string bitprint;
  uint32_t fileIndex = 0;
  int64_t size = 0;
  std::string host;  // dotted
  int port = 0;
  uint32_t speed = 0;
  std::string vendor;
  bool firewall = false;
  bool openSlots = false;
  bool busy = false;
  bool stable = false;
  bool actualSpeed = false;
  Guid pushId{};
  bool operator==(const HostState&) const = default;
};

struct DownloadState {
  bool active = false;
  bool dead = false;
  std::string name;
  int64_t completed = 0;
  int64_t fileLength = 0;
  std::string filePath;
  std::string partialPath;
  int64_t overlap = 0;
  int64_t stopPos = 0;
  std::string sha1;
  std::string bitprint;
  std::string search;
  Guid searchGuid{};
  int64_t familyAge = 0;
  uint32_t avgSpeed = 0;
  std::vector<ChunkState> chunks;
  std::vector<HostState> hosts;
  bool operator==(const DownloadState&) const = default;
};

// The file's text. Values are written as they are, except that line breaks in a text become
// spaces (a name can never add lines); numbers in decimal, 16-byte ids as 32 hex digits.
std::string FormatDownloadState(const DownloadState& state);
// nullopt when the text has no "[Download]" line. Missing keys keep their defaults; numbers that
// do not read are 0; a negative size or position reads as 0.
std::optional<DownloadState> ParseDownloadState(std::string_view text);

// Written to a temporary file and renamed over the old one: a crash leaves the old file.
bool WriteDownloadState(const std::filesystem::path& path, const DownloadState& state);
std::optional<DownloadState> ReadDownloadState(const std::filesystem::path& path);

}  // namespace mirelune
