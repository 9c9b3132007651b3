/*
 * Reads a torrent file in one flat pass over its bencoded tokens and answers questions about its
 * pieces and trackers. Parse steps over the container marks and acts on known keys wherever they
 * occur, leaving nested values to ReadAnnounceList and ReadFileRecord. Totals and the info hash
 * are worked out after the scan, from the collected files and the noted position of the info
 * dictionary. Parse runs once per object; Usable then tells whether lengths and piece count agree,
 * which the piece queries build on.
 */
#include "core/bittorrent/meta/TorrentMetainfo.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>

#include "core/bittorrent/wire/BencodeScan.h"

namespace mirelune {
namespace {

using Status = BencodeString::Status;

constexpr int32_t kMaxPieceLength = 64 << 20;  // a piece buffer per connection: keep it bounded
constexpr size_t kMaxFiles = 100000;
// The most content a torrent can describe: the largest piece count times the largest piece.
constexpr uint64_t kMaxTotalLength = static_cast<uint64_t>(kMaxPieceLength) *
                                     static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
constexpr size_t kMaxPathElements = 64;
constexpr size_t kMaxTiers = 64;
constexpr size_t kMaxTrackerUrls = 256;
constexpr size_t kMaxTrackerUrlLength = 1024;

}  // namespace

bool TorrentMetainfo::Parse(std::string_view data) {
  // Files and tiers are appended to members, so a second run would mix two torrents. It returns
  // false even if the first run succeeded.
  if (parsed_) return false;
  parsed_ = true;
  bool announceSeen = false;
  std::optional<size_t> infoStart;
  std::optional<size_t> privateAt;  // where "private" i1e stood; counts only inside info
  size_t pos = 0;
  bool broken = false;
  while (pos < data.size() && !broken) {
    char c = data[pos];
    if (c == 'd' || c == 'l' || c == 'e') {
      ++pos;
      continue;
    }
    if (c == 'i') {
      if (!ReadBencodeInteger(data, pos)) broken = true;
      continue;
    }
    BencodeString key = ReadBencodeString(data, pos);
    if (key.status != Status::kOk) {
      // Not a token (garbage), or a string running past the end: the scan ends here.
      broken = true;
      continue;
    }
    if (key.text == "announce") {
      BencodeString url = ReadBencodeString(data, pos);
      if (url.status != Status::kOk) return false;
      announceUrl_ = std::string(url.text);
      announceSeen = true;
    } else if (key.text == "announce-list") {
      if (!ReadAnnounceList(data, pos)) broken = true;
    } else if (key.text == "private") {
      size_t at = pos;
      std::optional<int64_t> flag = ReadBencodeInteger(data, pos);
      if (flag && *flag == 1) privateAt = at;
    } else if (key.text == "info") {
      // Only the position is noted and the scan goes on into the dictionary, so its keys are met
      // by this same loop.
      if (pos < data.size() && data[pos] == 'd') infoStart = pos;
    } else if (key.text == "files") {
      multiFile_ = true;
    } else if (key.text == "length") {
      std::optional<int64_t> length = ReadBencodeInteger(data, pos);
      if (!length) {
        broken = true;
      } else if (!multiFile_) {
        if (*length < 0 || static_cast<uint64_t>(*length) > kMaxTotalLength) {
          lengthsBroken_ = true;
          broken = true;
        } else {
          totalLength_ = static_cast<uint64_t>(*length);
        }
      } else if (!ReadFileRecord(data, pos, *length)) {
        broken = true;
      }
    } else if (key.text == "name") {
      BencodeString name = ReadBencodeString(data, pos);
      if (name.status == Status::kOk) name_ = std::string(name.text);
    } else if (key.text == "piece length") {
      std::optional<int64_t> length = ReadBencodeInteger(data, pos);
      // Values outside the int32_t range are not stored. Usable applies the tighter 64 MiB limit.
      if (length && *length > 0 && *length <= std::numeric_limits<int32_t>::max())
        pieceLength_ = static_cast<int32_t>(*length);
    } else if (key.text == "pieces") {
      BencodeString pieces = ReadBencodeString(data, pos);
      if (pieces.status == Status::kOk) {
        pieceHashes_ = std::string(pieces.text);
        size_t count = pieceHashes_.size() / 20;
        // Each hash takes 20 bytes, so 60 bytes make 3 pieces. A count too large for int32_t
        // becomes 0, which Usable refuses.
        pieceCount_ = count > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                          ? 0
                          : static_cast<int32_t>(count);
      }
    }
  }
  if (multiFile_) {
    // Each length is at most kMaxTotalLength, so the running sum cannot wrap before the check.
    totalLength_ = 0;
    for (const TorrentFile& f : files_) {
      totalLength_ += static_cast<uint64_t>(f.length);
      if (totalLength_ > kMaxTotalLength) {
        lengthsBroken_ = true;
        broken = true;
        break;
      }
    }
    if (lengthsBroken_) totalLength_ = 0;
  }
  if (infoStart) {
    std::optional<size_t> end = FindBencodeValueEnd(data, *infoStart);
    if (end) {
      // The hash is taken over the exact bytes of the file; encoding the parsed values again could
      // give different bytes and so another hash.
      infoBytes_ = std::string(data.substr(*infoStart, *end - *infoStart));
      infoHash_ = Sha1Of(infoBytes_);
      hasInfoHash_ = true;
      private_ = privateAt && *privateAt > *infoStart && *privateAt < *end;
    }
  }
  // A false result does not clear what was read. Usable looks only at the content and does not
  // require a tracker.
  return (announceSeen || !announceList_.empty()) && hasInfoHash_ && !broken;
}

// A list of tiers, each a list of URL strings. Other values are skipped, and so are URLs too
// long, tiers and URLs past the caps, and tiers left empty. False when the value is malformed.
bool TorrentMetainfo::ReadAnnounceList(std::string_view data, size_t& pos) {
  std::optional<size_t> end = FindBencodeValueEnd(data, pos);
  if (!end) return false;
  size_t total = 0;
  if (data[pos] == 'l') {
    size_t at = pos + 1;
    // *end is just past the list, so *end - 1 is its closing "e". In "ll3:abcee" the outer end is
    // 9, the tier spans 1 to 8 and its string 2 to 7.
    while (at < *end - 1) {
      std::optional<size_t> tierEnd = FindBencodeValueEnd(data, at);
      if (!tierEnd) return false;
      if (data[at] == 'l' && announceList_.size() < kMaxTiers) {
        std::vector<std::string> tier;
        size_t u = at + 1;
        while (u < *tierEnd - 1) {
          std::optional<size_t> urlEnd = FindBencodeValueEnd(data, u);
          if (!urlEnd) return false;
          // The string is read through a copy of the position. u itself moves by the value's
          // measured end, so a value that is no string is stepped over whole.
          size_t p = u;
          BencodeString url = ReadBencodeString(data, p);
          if (url.status == Status::kOk && !url.text.empty() &&
              url.text.size() <= kMaxTrackerUrlLength && total < kMaxTrackerUrls) {
            tier.emplace_back(url.text);
            ++total;
          }
          u = *urlEnd;
        }
        if (!tier.empty()) announceList_.push_back(std::move(tier));
      }
      at = *tierEnd;
    }
  }
  pos = *end;
  return true;
}

// The tier list takes precedence; the single announce URL serves only when no tier was kept.
std::vector<std::vector<std::string>> TorrentMetainfo::AnnounceTiers() const {
  if (!announceList_.empty()) return announceList_;
  if (announceUrl_.empty()) return {};
  return {{announceUrl_}};
}

// After "length" and its integer: strings are skipped up to the key "path", whose list of
// elements names the file.
bool TorrentMetainfo::ReadFileRecord(std::string_view data, size_t& pos, int64_t length) {
  if (length < 0 || static_cast<uint64_t>(length) > kMaxTotalLength) {
    lengthsBroken_ = true;
    return false;
  }
  if (files_.size() >= kMaxFiles) return false;
  for (;;) {
    // Reads keys and values alike as strings, so an integer between "length" and "path" makes the
    // record fail.
    BencodeString key = ReadBencodeString(data, pos);
    if (key.status != Status::kOk) return false;
    if (key.text == "path") break;
  }
  if (pos >= data.size() || data[pos] != 'l') return false;
  ++pos;
  TorrentFile file;
  file.length = length;
  while (pos < data.size() && data[pos] != 'e') {
    BencodeString element = ReadBencodeString(data, pos);
    if (element.status != Status::kOk || file.path.size() >= kMaxPathElements) return false;
    file.path.emplace_back(element.text);
  }
  // pos is left on the closing "e" of the path, which the loop in Parse steps over.
  if (pos >= data.size() || file.path.empty()) return false;
  file.name = file.path.back();
  // Path a, b, c.txt gives the name "c.txt" and the directory "a", the first element only. A path
  // of one element leaves directory empty.
  if (file.path.size() > 1) file.directory = file.path.front();
  files_.push_back(std::move(file));
  return true;
}

bool TorrentMetainfo::Usable() const {
  if (lengthsBroken_ || !hasInfoHash_ || name_.empty() || pieceLength_ <= 0 ||
      pieceLength_ > kMaxPieceLength || pieceCount_ <= 0 || totalLength_ == 0)
    return false;
  // Division rounded up: 100 bytes in pieces of 40 need (100 + 39) / 40 = 3, and the file must
  // hold exactly that many hashes.
  uint64_t pieces = (totalLength_ + static_cast<uint64_t>(pieceLength_) - 1) /
                    static_cast<uint64_t>(pieceLength_);
  if (pieces != static_cast<uint64_t>(pieceCount_)) return false;
  if (multiFile_ && files_.empty()) return false;
  return true;
}

// The view points into pieceHashes_ and is valid only as long as this object. An index out of
// range gives an empty view.
std::string_view TorrentMetainfo::PieceHash(int32_t index) const {
  if (index < 0 || index >= pieceCount_) return {};
  return std::string_view(pieceHashes_).substr(static_cast<size_t>(index) * 20, 20);
}

int32_t TorrentMetainfo::PieceLengthOf(int32_t index) const {
  if (index < 0 || index >= pieceCount_ || pieceLength_ <= 0) return 0;
  if (index < pieceCount_ - 1) return pieceLength_;
  // Only the last piece can be shorter. With 100 bytes in 3 pieces of 40, 80 lie before it and 20
  // remain. The multiplication is done in 64 bits because the product can exceed int32_t.
  uint64_t before = static_cast<uint64_t>(pieceCount_ - 1) * static_cast<uint64_t>(pieceLength_);
  if (totalLength_ <= before) return 0;
  uint64_t last = totalLength_ - before;
  return last > static_cast<uint64_t>(pieceLength_) ? pieceLength_ : static_cast<int32_t>(last);
}

std::string TorrentMetainfo::Summary() const {
  std::string out = announceUrl_ + "\r\n";
  char line[512];
  std::snprintf(line, sizeof line, "filename %s length %" PRIu64 " piecenum %d piecelength %d\r\n",
                name_.c_str(), totalLength_, pieceCount_, pieceLength_);
  out += line;
  // files_ is empty for a single-file torrent, whose summary ends with the line above.
  for (const TorrentFile& f : files_) {
    std::snprintf(line, sizeof line, "filename %s pathname %s length %" PRId64 "\r\n",
                  f.name.c_str(), f.directory.c_str(), f.length);
    out += line;
  }
  return out;
}

}  // namespace mirelune
