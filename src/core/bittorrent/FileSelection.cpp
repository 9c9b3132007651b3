/*
 * Maps a torrent's files onto its pieces and tracks which files are wanted and where finished ones
 * were written. Reset lays the files end to end as byte spans and sizes the per-file vectors, so
 * it has to run before Parse, which accepts only indices below those sizes. Whenever the choice
 * changes, Recompute rebuilds the per-piece flags from the per-file ones through PiecesOf.
 * Serialize and Parse carry the skipped files and the written paths as text lines.
 */
#include "core/bittorrent/FileSelection.h"

#include "core/bittorrent/meta/SafeFileName.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"

namespace mirelune {
namespace {

// Written returns a reference, so an index out of range needs an empty path that outlives the
// call.
const std::filesystem::path kNone;

// A decimal file index below `count`; -1 for anything else.
int64_t ParseIndex(std::string_view digits, size_t count) {
  // Nine digits stay below 10^9, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 9) return -1;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return static_cast<size_t>(value) < count ? value : -1;
}

}  // namespace

std::vector<std::filesystem::path> FileSelection::Layout(const TorrentMetainfo& meta, bool folder) {
  std::vector<std::filesystem::path> out;
  if (meta.FileCount() == 0) {
    out.emplace_back(SafeFileName::Sanitize(meta.Name()));
    return out;
  }
  const std::filesystem::path top =
      folder ? std::filesystem::path(SafeFileName::Sanitize(meta.Name())) : std::filesystem::path();
  for (const TorrentFile& f : meta.Files()) {
    std::filesystem::path p = top;
    // Stops before the last entry of f.path, since f.name becomes the leaf. Writing i + 1 < size
    // instead of i < size - 1 keeps an empty path from wrapping around.
    for (size_t i = 0; i + 1 < f.path.size(); ++i) p /= SafeFileName::Sanitize(f.path[i]);
    p /= SafeFileName::Sanitize(f.name);
    out.push_back(std::move(p));
  }
  return out;
}

void FileSelection::Reset(const TorrentMetainfo& meta) {
  spans_.clear();
  pad_.clear();
  if (meta.FileCount() == 0) {
    // pad_ stays empty here; the bounds check in IsPad then answers false for the single file.
    spans_.push_back({0, meta.TotalLength()});
  } else {
    uint64_t at = 0;
    for (const TorrentFile& f : meta.Files()) {
      const auto length = static_cast<uint64_t>(f.length < 0 ? 0 : f.length);
      spans_.push_back({at, length});
      pad_.push_back(f.pad);
      at += length;
    }
  }
  wanted_.assign(spans_.size(), true);
  written_.assign(spans_.size(), {});
  pieceLength_ = meta.PieceLength() > 0 ? static_cast<uint64_t>(meta.PieceLength()) : 0;
  pieceCount_ = meta.PieceCount() > 0 ? meta.PieceCount() : 0;
  totalLength_ = meta.TotalLength();
  Recompute();
}

bool FileSelection::IsPad(size_t file) const { return file < pad_.size() && pad_[file]; }

bool FileSelection::AllWanted() const {
  return std::all_of(wanted_.begin(), wanted_.end(), [](bool w) { return w; });
}

bool FileSelection::SetWanted(size_t file, bool wanted) {
  if (file >= wanted_.size()) return false;
  wanted_[file] = wanted;
  Recompute();
  return true;
}

std::pair<int32_t, int32_t> FileSelection::PiecesOf(size_t file) const {
  // Also keeps a zero piece length from reaching the divisions below.
  if (file >= spans_.size() || pieceLength_ == 0 || spans_[file].length == 0) return {0, 0};
  const Span& s = spans_[file];
  auto first = static_cast<int32_t>(s.begin / pieceLength_);
  // Rounds up through the last byte: with pieces of 100, a file at 250 of length 50 ends at byte
  // 299 and gives {2, 3}, while length 100 ends at 349 and gives {2, 4}.
  auto last = static_cast<int32_t>((s.begin + s.length - 1) / pieceLength_ + 1);
  return {std::min(first, pieceCount_), std::min(last, pieceCount_)};
}

void FileSelection::Recompute() {
  // Starts from nothing because neighbouring files can share a piece: clearing just the pieces of
  // a newly skipped file would also drop one that a wanted file still needs.
  wantedPieces_.assign(static_cast<size_t>(pieceCount_), false);
  for (size_t f = 0; f < spans_.size(); ++f) {
    if (!wanted_[f]) continue;
    auto [first, last] = PiecesOf(f);
    for (int32_t p = first; p < last; ++p) wantedPieces_[static_cast<size_t>(p)] = true;
  }
}

const std::filesystem::path& FileSelection::Written(size_t file) const {
  return file < written_.size() ? written_[file] : kNone;
}

void FileSelection::SetWritten(size_t file, std::filesystem::path path) {
  if (file < written_.size()) written_[file] = std::move(path);
}

bool FileSelection::AllWritten() const {
  for (size_t f = 0; f < written_.size(); ++f) {
    if (written_[f].empty() && !IsPad(f)) return false;
  }
  return true;
}

std::string FileSelection::Serialize() const {
  std::string text;
  for (size_t f = 0; f < wanted_.size(); ++f) {
    if (!wanted_[f]) text += "skip=" + std::to_string(f) + "\n";
  }
  for (size_t f = 0; f < written_.size(); ++f) {
    if (!written_[f].empty())
      text += "written=" + std::to_string(f) + "\t" + written_[f].string() + "\n";
  }
  return text;
}

// Applies the lines on top of the current state: a skip line turns a file off, and nothing here
// turns one back on.
void FileSelection::Parse(std::string_view text) {
  constexpr std::string_view kSkip = "skip=";
  constexpr std::string_view kWritten = "written=";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) break;  // a line cut short
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.substr(0, kSkip.size()) == kSkip) {
      int64_t f = ParseIndex(line.substr(kSkip.size()), wanted_.size());
      if (f >= 0) wanted_[static_cast<size_t>(f)] = false;
    } else if (line.substr(0, kWritten.size()) == kWritten) {
      line.remove_prefix(kWritten.size());
      size_t tab = line.find('\t');
      if (tab == std::string_view::npos || tab + 1 >= line.size()) continue;
      int64_t f = ParseIndex(line.substr(0, tab), written_.size());
      if (f >= 0) written_[static_cast<size_t>(f)] = std::string(line.substr(tab + 1));
    }
  }
  Recompute();
}

}  // namespace mirelune
