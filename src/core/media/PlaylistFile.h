// The ".m3u" playlist files: one full path per line, each ended by CR LF, nothing else. Reading
// keeps only audio and video lines; writing leaves out transfer previews. Playlists written by
// other players (comments, relative lines, file:// addresses) are read by ParseListed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/MediaKind.h"

namespace mirelune {

// One row of a playlist: the file name with its extension and the directory it lies in, without
// a trailing separator ("" for the root directory).
struct PlaylistEntry {
  std::string name;
  std::string location;
  MediaKind kind = kMediaNone;

  std::string FullPath() const { return location + "/" + name; }
  bool operator==(const PlaylistEntry&) const = default;
};

class PlaylistFile {
 public:
  static constexpr const char* kExtension = ".m3u";
  // Rows whose path contains this are previews of partial downloads: never saved.
  static constexpr const char* kPreviewMark = "~PreView~";

  // Splits `path` into name and location. A path without a directory is taken relative to the
  // working directory ("."). nullopt for an empty path.
  static std::optional<PlaylistEntry> Split(std::string_view path, MediaKind kind);

  // The file of playlist `name` in `directory`; nullopt when the name cannot be a file name
  // (empty, holding "/" or NUL, or too long).
  static std::optional<std::filesystem::path> PathFor(const std::filesystem::path& directory,
                                                      std::string_view name);

  // The audio and video lines of a playlist text, in order; every other line is skipped.
  static std::vector<PlaylistEntry> Parse(std::string_view content);
  // The file text of `paths`: previews and paths that a line cannot hold are left out.
  static std::string Serialize(const std::vector<std::string>& paths);

  // The audio and video files a playlist of any player lists, in order, as full paths: "#"
  // lines are comments, a relative line is taken from `baseDirectory` (the playlist's folder),
  // a "file://" address is decoded; other addresses and every other line are skipped.
  static std::vector<std::string> ParseListed(std::string_view content,
                                              const std::filesystem::path& baseDirectory);
  static std::vector<std::string> ReadListed(const std::filesystem::path& file);

  // A missing or unreadable file reads as an empty playlist.
  static std::vector<PlaylistEntry> Read(const std::filesystem::path& file);
  // Replaces the file atomically; false when it could not be written (the old file stays).
  static bool Write(const std::filesystem::path& file, const std::vector<std::string>& paths);
};

}  // namespace mirelune
