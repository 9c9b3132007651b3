/*
 * Converts between playlist text and rows of name, location and kind, and maps a playlist name to
 * its file. Reading runs from Read through Parse, which hands each kept line to Split; writing
 * runs from Write through Serialize. The functions share no state, so they can be called in any
 * order.
 */
#include "core/media/PlaylistFile.h"

#include "core/common/FileUtil.h"

namespace mirelune {

namespace {

constexpr size_t kMaxFileNameBytes = 255;
// A playlist larger than this is not a playlist.
constexpr size_t kMaxPlaylistBytes = 64u << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::optional<PlaylistEntry> PlaylistFile::Split(std::string_view path, MediaKind kind) {
  if (path.empty()) return std::nullopt;
  PlaylistEntry entry;
  entry.kind = kind;
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    entry.name = path;
    entry.location = ".";
    return entry;
  }
  entry.name = path.substr(slash + 1);
  // Cutting before the last slash and then dropping further slashes turns "/music//a.mp3" into
  // "/music", while "/a.mp3" gives "", from which FullPath rebuilds "/a.mp3".
  std::string_view location = path.substr(0, slash);
  while (!location.empty() && location.back() == '/') location.remove_suffix(1);
  entry.location = location;
  return entry;
}

std::optional<std::filesystem::path> PlaylistFile::PathFor(const std::filesystem::path& directory,
                                                           std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string fileName(name);
  fileName += kExtension;
  // The limit counts bytes with the extension included, so the name itself may take at most 251.
  if (fileName.size() > kMaxFileNameBytes) return std::nullopt;
  return directory / fileName;
}

std::vector<PlaylistEntry> PlaylistFile::Parse(std::string_view content) {
  // Other players' files may start with a byte-order mark.
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  std::vector<PlaylistEntry> entries;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // For "a\r\nb", end is 2: three bytes go and "b" remains. That last line has no newline, so
    // find returns npos and clearing the rest ends the loop.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) continue;
    const MediaKind kind = MediaKindOf(line);
    if (kind != kMediaAudio && kind != kMediaVideo) continue;
    if (auto entry = Split(line, kind)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::string PlaylistFile::Serialize(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) {
    if (path.find(kPreviewMark) != std::string::npos) continue;
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end at it.
    if (path.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) continue;
    text += path;
    text += "\r\n";
  }
  // A first path that begins with the bytes of a byte-order mark would lose them when read:
  // a mark in front is the one the reader takes away.
  if (text.starts_with(kByteOrderMark)) text.insert(0, kByteOrderMark);
  return text;
}

std::vector<PlaylistEntry> PlaylistFile::Read(const std::filesystem::path& file) {
  const std::optional<std::string> content = ReadFile(file, kMaxPlaylistBytes);
  if (!content) return {};
  return Parse(*content);
}

bool PlaylistFile::Write(const std::filesystem::path& file, const std::vector<std::string>& paths) {
  return WriteFileAtomic(file, Serialize(paths));
}

}  // namespace mirelune
