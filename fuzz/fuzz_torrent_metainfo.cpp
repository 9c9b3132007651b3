// Torrent files. Whatever the bytes, a torrent that says it is usable must describe pieces that
// add up to its length, a hash per piece, and files that add up to the same length; the info
// hash is the SHA-1 of the info bytes kept, which stand in the input as they are; a refusal says
// why.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string_view bytes = fuzz::AsText(data, size);
  TorrentMetainfo meta;
  const bool parsed = meta.Parse(bytes);
  FUZZ_CHECK(!meta.Parse(bytes));  // once per object
  const std::string summary = meta.Summary();
  FUZZ_CHECK(!summary.empty());
  FUZZ_CHECK(meta.PieceHash(-1).empty() && meta.PieceHash(meta.PieceCount()).empty());
  FUZZ_CHECK(meta.PieceLengthOf(-1) == 0 && meta.PieceLengthOf(meta.PieceCount()) == 0);
  for (const TorrentFile& f : meta.Files()) {
    FUZZ_CHECK(!f.path.empty() && f.name == f.path.back());
    FUZZ_CHECK(f.directory == (f.path.size() > 1 ? f.path.front() : std::string()));
  }
  if (parsed) FUZZ_CHECK(meta.HasInfoHash());
  FUZZ_CHECK(parsed == meta.Error().empty());
  if (meta.HasInfoHash()) {
    FUZZ_CHECK(Sha1Of(meta.InfoBytes()) == meta.InfoHash());
    FUZZ_CHECK(bytes.find(meta.InfoBytes()) != std::string_view::npos);
  }
  if (!meta.Usable()) return 0;

  FUZZ_CHECK(meta.PieceLength() > 0 && meta.PieceCount() > 0 && !meta.Name().empty());
  uint64_t pieces = 0;
  for (int32_t i = 0; i < meta.PieceCount(); ++i) {
    const int32_t length = meta.PieceLengthOf(i);
    FUZZ_CHECK(length > 0 && length <= meta.PieceLength());
    FUZZ_CHECK(meta.PieceHash(i).size() == 20);
    pieces += static_cast<uint64_t>(length);
  }
  FUZZ_CHECK(pieces == meta.TotalLength());
  FUZZ_CHECK(meta.LastPieceLength() == meta.PieceLengthOf(meta.PieceCount() - 1));
  if (meta.MultiFile()) {
    uint64_t files = 0;
    for (const TorrentFile& f : meta.Files()) {
      FUZZ_CHECK(f.length >= 0);
      files += static_cast<uint64_t>(f.length);
    }
    FUZZ_CHECK(files == meta.TotalLength());
  }
  return 0;
}
