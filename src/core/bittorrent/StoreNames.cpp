#include "core/bittorrent/StoreNames.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/bittorrent/PieceStore.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/common/FileUtil.h"
#include "core/common/Sha1.h"
#include "core/common/Trace.h"

namespace mirelune {
namespace {

constexpr size_t kMaxIndexText = 64u << 20;

// The old index and data belong to this torrent: nothing in them is left over or foreign.
bool Fits(const TorrentMetainfo& meta, const std::filesystem::path& data,
          const std::filesystem::path& index) {
  std::optional<std::string> text = ReadFile(index, kMaxIndexText);
  if (!text) return false;
  std::vector<int32_t> listed = PieceStore::ParseIndex(*text, meta.PieceCount());
  std::string expected;
  uint64_t length = 0;
  for (int32_t piece : listed) {
    expected += "index=" + std::to_string(piece) + "\n";
    length += static_cast<uint64_t>(meta.PieceLengthOf(piece));
  }
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(data, ec);
  if (ec || expected != *text || size != length) return false;
  if (listed.empty()) return true;
  // Only the first piece is read: the whole store is checked again when it is loaded.
  std::string piece(static_cast<size_t>(meta.PieceLengthOf(listed[0])), '\0');
  std::ifstream in(data, std::ios::binary);
  if (!in.read(piece.data(), static_cast<std::streamsize>(piece.size()))) return false;
  Sha1Digest digest = Sha1Of(piece);
  std::string_view hash = meta.PieceHash(listed[0]);
  return hash.size() == digest.size() &&
         std::memcmp(hash.data(), digest.data(), digest.size()) == 0;
}

}  // namespace

StorePaths StorePathsOf(const TorrentMetainfo& meta, const std::filesystem::path& directory) {
  const std::string stem = ToHex(meta.InfoHash().data(), meta.InfoHash().size());
  return {directory / (stem + ".BT"), directory / (stem + ".nfo"), directory / (stem + ".files")};
}

bool AdoptNamedStore(const TorrentMetainfo& meta, const std::filesystem::path& directory,
                     const StorePaths& paths) {
  std::error_code ec;
  // An empty new store (the files are made when a download starts) holds nothing to keep.
  const uintmax_t indexed = std::filesystem::file_size(paths.index, ec);
  if (!ec && indexed > 0) return false;
  const std::filesystem::path index = directory / SafeFileName::WithExtension(meta.Name(), ".nfo");
  if (!std::filesystem::is_regular_file(index, ec)) return false;
  // The data is moved first and the index last: a kill in between leaves the data under its new
  // name and the index under its old one, and the next open finishes the move.
  std::filesystem::path data = directory / SafeFileName::WithExtension(meta.Name(), ".BT");
  if (!std::filesystem::is_regular_file(data, ec)) data = paths.data;
  if (!Fits(meta, data, index)) {
    Trace("%s belongs to another torrent; it is left alone", index.c_str());
    return false;
  }
  if (data != paths.data) {
    std::filesystem::rename(data, paths.data, ec);
    if (ec) return false;
  }
  const std::filesystem::path selection =
      directory / SafeFileName::WithExtension(meta.Name(), ".files");
  if (std::filesystem::is_regular_file(selection, ec))
    std::filesystem::rename(selection, paths.selection, ec);
  std::filesystem::rename(index, paths.index, ec);
  if (ec) return false;
  SyncDirectory(directory);  // the new names survive a crash
  Trace("the store %s is now %s", data.c_str(), paths.data.c_str());
  return true;
}

}  // namespace mirelune
