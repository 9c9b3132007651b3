// Which files of a torrent are wanted, what that means for its pieces, and where its files land
// in the download directory. A piece is wanted when any byte of it belongs to a wanted file: a
// piece that straddles a wanted and a skipped file is fetched whole, the skipped part only ever
// kept in the store. The choice and the files already written live in a small text file beside
// the store ("skip=N" and "written=N<TAB>PATH" lines) so that a restart keeps them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirelune {

class TorrentMetainfo;

class FileSelection {
 public:
  // Where each file goes, relative to the download directory, in the torrent's order. A
  // single-file torrent is its sanitized name; a multi-file torrent's files keep their path
  // levels, each level sanitized on its own (so "..", "/" or an empty level never leave the
  // directory), inside a folder named after the torrent when `folder` is set.
  static std::vector<std::filesystem::path> Layout(const TorrentMetainfo& meta, bool folder);

  // Every file wanted; forgets what was written.
  void Reset(const TorrentMetainfo& meta);
  size_t FileCount() const { return wanted_.size(); }
  bool Wanted(size_t file) const { return file < wanted_.size() && wanted_[file]; }
  bool AllWanted() const;
  // False when the index is out of range.
  bool SetWanted(size_t file, bool wanted);
  bool PieceWanted(int32_t index) const {
    return index >= 0 && static_cast<size_t>(index) < wantedPieces_.size() &&
           wantedPieces_[static_cast<size_t>(index)];
  }
  const std::vector<bool>& WantedPieces() const { return wantedPieces_; }
  // The first and one past the last piece holding bytes of a file (equal for an empty file).
  std::pair<int32_t, int32_t> PiecesOf(size_t file) const;
  // Bytes of the file that lie in pieces `has` says we have.
  template <typename Has>
  uint64_t BytesDone(size_t file, const Has& has) const;

  // Where a file was written by an assembly; empty while it is not.
  const std::filesystem::path& Written(size_t file) const;
  void SetWritten(size_t file, std::filesystem::path path);
  // Every file but the padding has its path.
  bool AllWritten() const;
  // Alignment padding: zeros in the pieces, never written or shown.
  bool IsPad(size_t file) const;

  // The state file's text, and reading one back (lines it cannot use are skipped).
  std::string Serialize() const;
  void Parse(std::string_view text);

 private:
  void Recompute();

  struct Span {
    uint64_t begin = 0;
    uint64_t length = 0;
  };
  std::vector<Span> spans_;  // per file: its bytes in the torrent's content
  std::vector<bool> pad_;
  std::vector<bool> wanted_;
  std::vector<std::filesystem::path> written_;
  std::vector<bool> wantedPieces_;
  uint64_t pieceLength_ = 0;
  int32_t pieceCount_ = 0;
  uint64_t totalLength_ = 0;
};

template <typename Has>
uint64_t FileSelection::BytesDone(size_t file, const Has& has) const {
  if (file >= spans_.size()) return 0;
  if (!written_[file].empty()) return spans_[file].length;
  const Span& s = spans_[file];
  uint64_t done = 0;
  auto [first, last] = PiecesOf(file);
  for (int32_t p = first; p < last; ++p) {
    if (!has(p)) continue;
    const uint64_t pieceBegin = static_cast<uint64_t>(p) * pieceLength_;
    const uint64_t pieceEnd = std::min(pieceBegin + pieceLength_, totalLength_);
    const uint64_t from = std::max(pieceBegin, s.begin);
    const uint64_t to = std::min(pieceEnd, s.begin + s.length);
    if (to > from) done += to - from;
  }
  return done;
}

}  // namespace mirelune
