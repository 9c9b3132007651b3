#include "core/bittorrent/TorrentCopies.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "core/bittorrent/meta/SafeFileName.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/bittorrent/peer/SeedRecord.h"
#include "core/common/FileUtil.h"
#include "core/common/Trace.h"

namespace mirelune {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxTorrentFile = 16u << 20;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The info hash of the torrent file at path, or "" when it is no usable torrent.
std::string InfoHashOfFile(const fs::path& path) {
  const std::optional<std::string> bytes = ReadFile(path, kMaxTorrentFile);
  TorrentMetainfo meta;
  if (bytes) meta.Parse(*bytes);  // false for parts it does not know: the hash may still be there
  if (!bytes || !meta.Usable() || !meta.HasInfoHash()) return {};
  return InfoHashHex(meta.InfoHash());
}

}  // namespace

std::string InfoHashHex(const Sha1Digest& hash) { return Lower(ToHex(hash.data(), hash.size())); }

bool IsInfoHashHex(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(),
                                          [](unsigned char c) { return std::isxdigit(c) != 0; });
}

fs::path CopyPathOf(const fs::path& directory, std::string_view hex) {
  return directory / (Lower(hex) + ".torrent");
}

fs::path AdoptNamedCopy(const fs::path& directory, const std::string& name,
                        std::string_view infoHash) {
  if (name.empty() || SafeFileName::Sanitize(name) != name) return {};
  std::error_code ec;
  fs::path old = directory / SafeFileName::WithExtension(name, ".torrent");
  if (!fs::is_regular_file(old, ec))
    old = directory / SafeFileName::WithExtension(name, ".Torrent");
  if (!fs::is_regular_file(old, ec)) return {};
  const std::string hex = InfoHashOfFile(old);
  if (hex.empty() || (!infoHash.empty() && hex != Lower(infoHash))) {
    Trace("%s is not the torrent asked for; it is left alone", old.c_str());
    return {};
  }
  const fs::path copy = CopyPathOf(directory, hex);
  if (!fs::exists(copy, ec)) {
    fs::create_hard_link(old, copy, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(old, copy, ec);
    }
    if (ec) return {};
  }
  // The record is written again while the torrent seeds: it moves rather than being linked.
  const fs::path record = SeedRecord::PathFor(old);
  const fs::path newRecord = SeedRecord::PathFor(copy);
  if (fs::is_regular_file(record, ec) && !fs::exists(newRecord, ec))
    fs::rename(record, newRecord, ec);
  SyncDirectory(directory);
  Trace("the torrent copy %s is now %s", old.c_str(), copy.c_str());
  return copy;
}

void DropNamedCopy(const fs::path& directory, const std::string& name, const fs::path& copy) {
  if (name.empty() || SafeFileName::Sanitize(name) != name) return;
  for (const char* extension : {".torrent", ".Torrent"}) {
    const fs::path old = directory / SafeFileName::WithExtension(name, extension);
    std::error_code ec;
    // Only the second link of this very copy: a file of that name that is not it stays.
    if (old != copy && fs::equivalent(old, copy, ec) && !ec) fs::remove(old, ec);
  }
}

}  // namespace mirelune
