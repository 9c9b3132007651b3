/*
 * Turns playlist text into rows or paths and back, and builds the file name a playlist is stored
 * under. Text in the program's own form goes from Read through Parse, which takes each line
 * literally and cuts it with Split. Lists from other players go from ReadListed through
 * ParseListed, which trims, decodes and resolves each line to a path. Write hands the output of
 * Serialize to an atomic replace, and Parse undoes exactly that format. No state is kept between
 * calls, and a bad line is dropped without ending the read.
 */
#include "core/media/PlaylistFile.h"

#include <cctype>
#include <system_error>

#include "core/common/FileUtil.h"

namespace mirelune {

namespace {

constexpr size_t kMaxFileNameBytes = 255;
// A playlist larger than this is not a playlist.
constexpr size_t kMaxPlaylistBytes = 64u << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a "file://" address ("file:///a/b", "file://localhost/a/b"), percent-decoded;
// nullopt for another host, a bad escape or a decoded NUL.
std::optional<std::string> FileUrlPath(std::string_view url) {
  // The caller must have matched the seven-character prefix already; its letter case does not
  // matter here.
  url.remove_prefix(7);  // "file://"
  // Drops 9 of the 10 matched characters, so the slash stays as the start of the path.
  if (url.starts_with("localhost/")) url.remove_prefix(9);
  if (!url.starts_with('/')) return std::nullopt;
  std::string path;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') {
      path += url[i];
      continue;
    }
    // Both digits must lie inside the text: "/a%4" has size 4 and its "%" at 2, so 4 >= 4 rejects
    // it.
    if (i + 2 >= url.size()) return std::nullopt;
    const int hi = HexValue(url[i + 1]);
    const int lo = HexValue(url[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter "A".
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return path;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// "/music/a.mp3" gives "a.mp3" in "/music", and "/a.mp3" gives an empty location, from which
// FullPath still rebuilds "/a.mp3".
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
  // Counts bytes with the extension included, which leaves 251 for the name itself.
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
    // Without a final line feed the rest of the text is the last line, and emptying `content` ends
    // the loop.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    // Takes off one CR only; spaces stay, because they can belong to a file name.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) continue;
    const MediaKind kind = MediaKindOf(line);
    if (kind != kMediaAudio && kind != kMediaVideo) continue;
    if (auto entry = Split(line, kind)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<std::string> PlaylistFile::ParseListed(std::string_view content,
                                                   const std::filesystem::path& baseDirectory) {
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  std::vector<std::string> paths;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.find('\0') != std::string_view::npos) continue;
    std::string path;
    // Must come before the "://" test, which would match these addresses too and skip them.
    if (StartsWithNoCase(line, "file://")) {
      const std::optional<std::string> local = FileUrlPath(line);
      if (!local) continue;
      path = *local;
    } else if (line.find("://") != std::string_view::npos) {
      continue;  // a stream or a page: only files on this computer are played
    } else if (line.front() == '/') {
      path = line;
    } else {
      // Resolved by text alone: "../x/a.mp3" in "/m/lists" becomes "/m/x/a.mp3" without looking at
      // the disk.
      path = (baseDirectory / std::filesystem::path(std::string(line))).lexically_normal().string();
    }
    // Judged on the finished path, so an escaped character in the extension is already decoded.
    const MediaKind kind = MediaKindOf(path);
    if (kind == kMediaAudio || kind == kMediaVideo) paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::string> PlaylistFile::ReadListed(const std::filesystem::path& file) {
  const std::optional<std::string> content = ReadFile(file, kMaxPlaylistBytes);
  if (!content) return {};
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  // Relative lines need an absolute folder to become full paths; if that lookup fails, the folder
  // is used as given.
  return ParseListed(*content, (ec ? file : absolute).parent_path());
}

std::string PlaylistFile::Serialize(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) {
    if (path.find(kPreviewMark) != std::string::npos) continue;
    // A line break would split the row when read back, and Parse skips lines with a NUL. The
    // explicit length 3 keeps the NUL in the search set.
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
