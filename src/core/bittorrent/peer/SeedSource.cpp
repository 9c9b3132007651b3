/*
 * Serves block ranges of a finished torrent by treating its files as one continuous run of bytes.
 * Read checks the range and copies from the cached piece; on a miss LoadPiece gathers the whole
 * piece across file borders and compares its SHA-1. Open keeps a pointer to the metainfo, which
 * must therefore live until Close or the next Open.
 */
#include "core/bittorrent/peer/SeedSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/common/Sha1.h"
#include "core/common/Trace.h"

namespace mirelune {

bool SeedSource::Open(const TorrentMetainfo& meta,
                      const std::vector<std::filesystem::path>& files) {
  // Closing first means a failed Open leaves the source closed, not on the previous torrent.
  Close();
  std::vector<File> list;
  if (meta.FileCount() == 0) {
    if (files.size() != 1) return false;
    list.push_back({files[0], meta.TotalLength()});
  } else {
    if (files.size() != meta.Files().size()) return false;
    for (size_t i = 0; i < files.size(); ++i)
      list.push_back(
          {files[i], static_cast<uint64_t>(meta.Files()[i].length), meta.Files()[i].pad});
  }
  files_ = std::move(list);
  meta_ = &meta;
  return true;
}

void SeedSource::Close() {
  meta_ = nullptr;
  files_.clear();
  // Without this, the same index in the next torrent would be served from the old buffer.
  cached_ = -1;
  piece_.clear();
}

bool SeedSource::Read(int32_t index, uint32_t begin, char* buffer, uint32_t length) {
  if (meta_ == nullptr || index < 0 || index >= meta_->PieceCount()) return false;
  const auto pieceLength = static_cast<uint64_t>(meta_->PieceLengthOf(index));
  // Added in 64 bits, so a large begin plus length cannot wrap round and pass.
  if (static_cast<uint64_t>(begin) + length > pieceLength) return false;
  if (cached_ != index && !LoadPiece(index)) return false;
  std::memcpy(buffer, piece_.data() + begin, length);
  return true;
}

bool SeedSource::LoadPiece(int32_t index) {
  // The buffer is about to be overwritten; a failure on the way must not leave it marked as a good
  // piece.
  cached_ = -1;
  const auto length = static_cast<uint64_t>(meta_->PieceLengthOf(index));
  uint64_t offset = static_cast<uint64_t>(index) * static_cast<uint64_t>(meta_->PieceLength());
  piece_.assign(length, '\0');
  uint64_t filled = 0;
  uint64_t fileStart = 0;
  for (const File& f : files_) {
    if (filled == length) break;
    const uint64_t fileEnd = fileStart + f.length;
    if (offset + filled < fileEnd) {
      const uint64_t at = offset + filled - fileStart;
      // With files of 100 and 300 bytes and pieces of 150, piece 0 takes 100 bytes from the first
      // file and 50 from the second; piece 1 starts at 50 in the second. Empty files are passed
      // over without being opened.
      const uint64_t want = std::min(length - filled, f.length - at);
      if (f.pad) {  // the piece buffer holds zeros already
        filled += want;
        fileStart = fileEnd;
        continue;
      }
      int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        Trace("cannot open %s to seed", f.path.c_str());
        return false;
      }
      uint64_t got = 0;
      // pread may return less than asked, so it is repeated; end of file or an error leaves got
      // short and fails the load.
      while (got < want) {
        ssize_t n =
            ::pread(fd, piece_.data() + filled + got, want - got, static_cast<off_t>(at + got));
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
      }
      ::close(fd);
      if (got != want) {
        Trace("%s is shorter than the torrent says", f.path.c_str());
        return false;
      }
      filled += want;
    }
    fileStart = fileEnd;
  }
  if (filled != length) return false;
  Sha1Digest digest = Sha1Of(piece_);
  std::string_view expected = meta_->PieceHash(index);
  // The size is compared first so that memcmp stays within the expected hash.
  if (expected.size() != digest.size() ||
      std::memcmp(expected.data(), digest.data(), digest.size()) != 0) {
    Trace("piece %d of the finished files no longer matches its hash", index);
    return false;
  }
  cached_ = index;
  return true;
}

}  // namespace mirelune
