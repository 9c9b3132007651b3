/*
 * Reads the bytes of a torrent file into plain fields and derives the info hash and the piece
 * layout from them. Parse runs once per object: it builds the bencode tree, takes the trackers and
 * web seeds, hashes the info dictionary, then lets ReadInfo fill in the name, pieces and files.
 * Refusals keep the first reason and leave whatever was read before them. Usable judges those
 * fields separately from Parse's result, and the piece accessors check their index themselves.
 */
#include "core/bittorrent/meta/TorrentMetainfo.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>

#include "core/bittorrent/wire/BencodeTree.h"

namespace mirelune {
namespace {

constexpr int32_t kMaxPieceLength = 64 << 20;  // a piece buffer per connection: keep it bounded
constexpr size_t kMaxFiles = 100000;
// The most content a torrent can describe: the largest piece count times the largest piece.
constexpr uint64_t kMaxTotalLength = static_cast<uint64_t>(kMaxPieceLength) *
                                     static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
constexpr size_t kMaxPathElements = 64;
constexpr size_t kMaxTiers = 64;
// Counts the tracker URLs of all tiers together; the web seeds have the same cap on their own.
constexpr size_t kMaxTrackerUrls = 256;
constexpr size_t kMaxTrackerUrlLength = 1024;
// Torrents nest a few levels (a v2 file tree one per folder); values: a file record holds a few.
constexpr size_t kMaxDepth = 128;
constexpr size_t kMaxValues = 2000000;

}  // namespace

bool TorrentMetainfo::Parse(std::string_view data) {
  // A second call fails without touching the fields or the error, even when the first one failed.
  if (parsed_) return false;
  parsed_ = true;
  BencodeParse tree = ParseBencode(data, {kMaxDepth, kMaxValues});
  if (!tree.value) return Refuse(tree.error);
  const BencodeTreeValue& top = *tree.value;
  if (!top.IsDictionary()) return Refuse("not a dictionary");
  bool ok = true;
  const BencodeTreeValue* announce = top.Find("announce");
  if (announce != nullptr) {
    if (!announce->IsString()) return Refuse("the announce URL is not a string");
    announceUrl_ = std::string(announce->text);
  }
  if (const BencodeTreeValue* list = top.Find("announce-list")) ReadAnnounceList(*list);
  if (const BencodeTreeValue* seeds = top.Find("url-list")) ReadWebSeeds(*seeds);
  const BencodeTreeValue* info = top.Find("info");
  if (info == nullptr || !info->IsDictionary()) return Refuse("no info dictionary");
  // The hash must cover the dictionary exactly as it stands in the file: encoding it again could
  // order or write something differently and give another torrent's hash.
  infoBytes_ = std::string(info->raw);
  infoHash_ = Sha1Of(infoBytes_);
  hasInfoHash_ = true;
  // A refusal does not end the parse here. The info hash is already set, and error_ keeps this
  // reason over "no tracker" below.
  if (!ReadInfo(*info)) ok = false;
  // Having no tracker makes Parse return false with the fields filled in. Usable does not look at
  // trackers, so such a torrent can still pass it.
  if (announceUrl_.empty() && announceList_.empty()) {
    if (error_.empty()) error_ = "no tracker";
    ok = false;
  }
  return ok;
}

bool TorrentMetainfo::Refuse(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  return false;
}

// A missing or mistyped name, piece length or private flag is passed over without a refusal;
// Usable later turns down an empty name or a piece length that is not positive.
bool TorrentMetainfo::ReadInfo(const BencodeTreeValue& info) {
  if (const BencodeTreeValue* name = info.Find("name"); name != nullptr && name->IsString())
    name_ = std::string(name->text);
  if (const BencodeTreeValue* length = info.Find("piece length");
      length != nullptr && length->IsInteger() && length->integer > 0 &&
      length->integer <= std::numeric_limits<int32_t>::max())
    pieceLength_ = static_cast<int32_t>(length->integer);
  if (const BencodeTreeValue* flag = info.Find("private"); flag != nullptr && flag->IsInteger())
    private_ = flag->integer == 1;
  const BencodeTreeValue* pieces = info.Find("pieces");
  if (pieces != nullptr && pieces->IsString()) {
    pieceHashes_ = std::string(pieces->text);
    // Each SHA-1 takes 20 bytes and only whole ones count: 65 bytes give 3 pieces. A count too
    // large for int32_t becomes 0, which Usable refuses.
    size_t count = pieceHashes_.size() / 20;
    pieceCount_ = count > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                      ? 0
                      : static_cast<int32_t>(count);
  }
  const BencodeTreeValue* version = info.Find("meta version");
  if (version != nullptr && version->IsInteger() && version->integer == 2 && pieces == nullptr)
    return Refuse("a version 2 torrent without version 1 pieces is not supported");
  // A hybrid torrent's version 1 part (files, length, pieces) is read; its file tree is not.
  if (const BencodeTreeValue* files = info.Find("files")) {
    // From here on the "files" entry decides: a "length" beside it is not read, and the total is
    // the sum of the records.
    multiFile_ = true;
    if (!files->IsList()) return Refuse("the file list is not a list");
    for (const BencodeTreeValue& record : files->items) {
      if (!ReadFileRecord(record)) return false;
    }
    // Each length is at most kMaxTotalLength, so the running sum cannot wrap before the check.
    for (const TorrentFile& f : files_) {
      totalLength_ += static_cast<uint64_t>(f.length);
      if (totalLength_ > kMaxTotalLength) {
        // Keeps Usable false whatever the other fields say; the total is zeroed so that no partial
        // sum is left behind.
        lengthsBroken_ = true;
        totalLength_ = 0;
        return Refuse("the file lengths add up past what pieces can hold");
      }
    }
    return true;
  }
  const BencodeTreeValue* length = info.Find("length");
  if (length == nullptr) return true;  // not usable: no length
  if (!length->IsInteger()) return Refuse("the length is not an integer");
  // The limit, 64 MiB times 2^31 - 1, lies just under 2^57, so an accepted length leaves ample
  // room for the sums in Usable.
  if (length->integer < 0 || static_cast<uint64_t>(length->integer) > kMaxTotalLength) {
    lengthsBroken_ = true;
    return Refuse("a negative or absurd length");
  }
  totalLength_ = static_cast<uint64_t>(length->integer);
  return true;
}

// A list of tiers, each a list of URL strings. Other values are skipped, and so are URLs too
// long, tiers and URLs past the caps, and tiers left empty.
void TorrentMetainfo::ReadAnnounceList(const BencodeTreeValue& list) {
  // Runs across tiers. If the first tier holds 100 good URLs and the second 200, the second keeps
  // 156 and later tiers end up empty and are dropped.
  size_t total = 0;
  for (const BencodeTreeValue& tierNode : list.items) {
    if (!tierNode.IsList() || announceList_.size() >= kMaxTiers) continue;
    std::vector<std::string> tier;
    for (const BencodeTreeValue& url : tierNode.items) {
      if (url.IsString() && !url.text.empty() && url.text.size() <= kMaxTrackerUrlLength &&
          total < kMaxTrackerUrls) {
        tier.emplace_back(url.text);
        ++total;
      }
    }
    if (!tier.empty()) announceList_.push_back(std::move(tier));
  }
}

// One URL or a list of them; other values and URLs past the caps are skipped.
void TorrentMetainfo::ReadWebSeeds(const BencodeTreeValue& seeds) {
  auto take = [this](const BencodeTreeValue& url) {
    if (url.IsString() && !url.text.empty() && url.text.size() <= kMaxTrackerUrlLength &&
        webSeeds_.size() < kMaxTrackerUrls)
      webSeeds_.emplace_back(url.text);
  };
  if (seeds.IsString()) take(seeds);
  for (const BencodeTreeValue& url : seeds.items) take(url);
}

// The announce list takes precedence over the single URL, which serves as the only tier when there
// is no usable list.
std::vector<std::vector<std::string>> TorrentMetainfo::AnnounceTiers() const {
  if (!announceList_.empty()) return announceList_;
  if (announceUrl_.empty()) return {};
  return {{announceUrl_}};
}

// A dictionary with "length" and "path" (a list of strings). Pad files (attr holding 'p', or a
// path under ".pad") are kept so the offsets of the files after them stay right, but marked.
bool TorrentMetainfo::ReadFileRecord(const BencodeTreeValue& record) {
  // Tested before the record is read, so files_ never grows past the cap.
  if (files_.size() >= kMaxFiles) return Refuse("too many files");
  const BencodeTreeValue* length = record.Find("length");
  const BencodeTreeValue* path = record.Find("path");
  if (!record.IsDictionary() || length == nullptr || !length->IsInteger() || path == nullptr ||
      !path->IsList() || path->items.empty() || path->items.size() > kMaxPathElements)
    return Refuse("a malformed file record");
  if (length->integer < 0 || static_cast<uint64_t>(length->integer) > kMaxTotalLength) {
    // Besides refusing the parse, this marks the whole torrent unusable, since later file offsets
    // depend on each length.
    lengthsBroken_ = true;
    return Refuse("a negative or absurd file length");
  }
  TorrentFile file;
  file.length = length->integer;
  for (const BencodeTreeValue& element : path->items) {
    if (!element.IsString()) return Refuse("a path element that is not a string");
    file.path.emplace_back(element.text);
  }
  const BencodeTreeValue* attr = record.Find("attr");
  // A lone ".pad" is an ordinary file name; the folder rule needs at least one element after it.
  file.pad = (attr != nullptr && attr->IsString() && attr->text.find('p') != std::string::npos) ||
             (file.path.size() > 1 && file.path.front() == ".pad");
  file.name = file.path.back();
  // Holds the first folder only: a/b/c.txt gets the directory "a" and the name "c.txt", while path
  // keeps all three elements.
  if (file.path.size() > 1) file.directory = file.path.front();
  files_.push_back(std::move(file));
  return true;
}

bool TorrentMetainfo::Usable() const {
  if (lengthsBroken_ || !hasInfoHash_ || name_.empty() || pieceLength_ <= 0 ||
      pieceLength_ > kMaxPieceLength || pieceCount_ <= 0 || totalLength_ == 0)
    return false;
  // Rounds up to count a shorter last piece: 100 bytes in pieces of 40 give (100 + 39) / 40 = 3,
  // which must equal the number of hashes.
  uint64_t pieces = (totalLength_ + static_cast<uint64_t>(pieceLength_) - 1) /
                    static_cast<uint64_t>(pieceLength_);
  if (pieces != static_cast<uint64_t>(pieceCount_)) return false;
  if (multiFile_ && files_.empty()) return false;
  return true;
}

// The view points into pieceHashes_, so it must not outlive this object. Index 2 covers bytes 40
// to 59; an index out of range gives an empty view.
std::string_view TorrentMetainfo::PieceHash(int32_t index) const {
  if (index < 0 || index >= pieceCount_) return {};
  return std::string_view(pieceHashes_).substr(static_cast<size_t>(index) * 20, 20);
}

int32_t TorrentMetainfo::PieceLengthOf(int32_t index) const {
  if (index < 0 || index >= pieceCount_ || pieceLength_ <= 0) return 0;
  if (index < pieceCount_ - 1) return pieceLength_;
  // The last piece holds what the others leave: 100 bytes in three pieces of 40 leave 100 - 80 =
  // 20.
  uint64_t before = static_cast<uint64_t>(pieceCount_ - 1) * static_cast<uint64_t>(pieceLength_);
  // Matters when Usable was not consulted and the hashes do not fit the total: 70 bytes with three
  // pieces of 40 give 0 here, and 200 bytes are capped at 40 below.
  if (totalLength_ <= before) return 0;
  uint64_t last = totalLength_ - before;
  return last > static_cast<uint64_t>(pieceLength_) ? pieceLength_ : static_cast<int32_t>(last);
}

std::string TorrentMetainfo::Summary() const {
  std::string out = announceUrl_ + "\r\n";
  // snprintf cuts each formatted line to 511 characters, so a long name cannot overrun the buffer;
  // the announce URL is added whole.
  char line[512];
  std::snprintf(line, sizeof line, "filename %s length %" PRIu64 " piecenum %d piecelength %d\r\n",
                name_.c_str(), totalLength_, pieceCount_, pieceLength_);
  out += line;
  for (const TorrentFile& f : files_) {
    std::snprintf(line, sizeof line, "filename %s pathname %s length %" PRId64 "\r\n",
                  f.name.c_str(), f.directory.c_str(), f.length);
    out += line;
  }
  return out;
}

}  // namespace mirelune
