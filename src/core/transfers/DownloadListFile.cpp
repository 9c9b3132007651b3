#include "core/transfers/DownloadListFile.h"

#include <optional>
#include <system_error>

#include "core/bittorrent/meta/MagnetLink.h"
#include "core/common/ArchiveString.h"
#include "core/common/FileUtil.h"

namespace mirelune {
namespace {

constexpr const char* kRunning = "continue";
constexpr const char* kWaiting = "no";
constexpr int kHighestKind = SearchHit::kTorrent;
constexpr size_t kMaxFileBytes = 64u << 20;

bool IsLocalKind(int kind) { return kind >= 0 && kind <= 3; }

// One row as it follows the count; nullopt at the first field that cannot be read or makes no
// sense (a kind no list row has, a state other than the two written).
std::optional<SavedTransfer> ReadRow(ArchiveReader& reader) {
  const std::optional<int32_t> kind = reader.ReadI32();
  if (!kind || *kind < 0 || *kind > kHighestKind) return std::nullopt;
  SavedTransfer row;
  SearchHit& hit = row.hit;
  hit.kind = *kind;
  std::optional<std::string> texts[6];
  for (auto& text : texts) text = reader.ReadString();
  const std::optional<uint32_t> size = reader.ReadU32();
  std::optional<std::string> tail[6];
  for (auto& text : tail) text = reader.ReadString();
  // The reader fails for good at its first short read, so one look at the end is enough.
  if (reader.Failed()) return std::nullopt;
  if (*tail[5] != kRunning && *tail[5] != kWaiting) return std::nullopt;
  hit.name = std::move(*texts[0]);
  hit.location = std::move(*texts[1]);
  hit.detail1 = std::move(*texts[2]);
  hit.detail2 = std::move(*texts[3]);
  hit.detail3 = std::move(*texts[4]);
  hit.detail4 = std::move(*texts[5]);
  hit.sizeKb = *size;
  hit.peerAddress = std::move(*tail[0]);
  hit.speed = std::move(*tail[1]);
  hit.peerPort = std::move(*tail[2]);
  hit.hash = std::move(*tail[3]);
  hit.extra = std::move(*tail[4]);
  row.running = *tail[5] == kRunning;
  return row;
}

}  // namespace

std::string FormatDownloadList(const std::vector<SavedTransfer>& rows) {
  ArchiveWriter writer;
  writer.WriteU32(static_cast<uint32_t>(rows.size()));
  for (const SavedTransfer& row : rows) {
    const SearchHit& hit = row.hit;
    const bool gnutella = hit.kind == SearchHit::kGnutella;
    writer.WriteI32(hit.kind);
    writer.WriteString(hit.name);
    // A torrent opened from a magnet link keeps the link: its metadata may not have come yet.
    const bool magnet = hit.kind == SearchHit::kTorrent && MagnetLink::Looks(hit.location);
    if ((hit.kind == SearchHit::kGnutella || hit.kind == SearchHit::kTorrent) && !magnet)
      writer.WriteString("");
    else
      writer.WriteString(hit.location);  // kind 4: the URL; the local kinds: the list's column 1
    writer.WriteString(IsLocalKind(hit.kind) ? hit.detail1 : "");
    writer.WriteString(hit.detail2);
    writer.WriteString(hit.detail3);
    writer.WriteString("");  // detail 4
    writer.WriteU32(hit.sizeKb);
    writer.WriteString(gnutella ? hit.peerAddress : "");
    writer.WriteString("");  // speed
    writer.WriteString("");  // peer port
    writer.WriteString(gnutella ? hit.hash : "");
    // A torrent's extra text keeps what it sent and its info hash ("uploaded=N infohash=HEX"), a
    // web link's or Gnutella result's whether its file was being moved into the library; older
    // readers take it as the extra text nothing reads.
    const bool finishing = (hit.kind == SearchHit::kWebLink || hit.kind == SearchHit::kGnutella) &&
                           hit.extra == kFinishingExtra;
    writer.WriteString(hit.kind == SearchHit::kTorrent || finishing ? hit.extra : "");
    writer.WriteString(row.running ? kRunning : kWaiting);
  }
  return writer.Bytes();
}

DownloadListContents ParseDownloadList(std::string_view bytes) {
  DownloadListContents contents;
  ArchiveReader reader(bytes);
  const std::optional<uint32_t> count = reader.ReadU32();
  if (!count) {
    contents.complete = false;
    return contents;
  }
  // The count is only trusted as far as rows follow: nothing is reserved by it.
  for (uint32_t i = 0; i < *count; ++i) {
    std::optional<SavedTransfer> row = ReadRow(reader);
    if (!row) {
      contents.complete = false;
      return contents;
    }
    contents.rows.push_back(std::move(*row));
  }
  // Bytes after the last row were not written by us: the file is not what it should be.
  if (!reader.AtEnd()) contents.complete = false;
  return contents;
}

DownloadListContents ReadDownloadList(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return {};
  const std::optional<std::string> bytes = ReadFile(file, kMaxFileBytes);
  DownloadListContents contents;
  if (bytes) {
    contents = ParseDownloadList(*bytes);
  } else {
    contents.complete = false;
  }
  if (!contents.complete) {
    // Keep the damaged file for a look or a repair; the next exit writes a fresh list over it.
    std::filesystem::path damaged = file;
    damaged += ".damaged";
    if (bytes) {
      WriteFileAtomic(damaged, *bytes, 0600);
    } else {
      std::filesystem::copy_file(file, damaged, std::filesystem::copy_options::overwrite_existing,
                                 ec);
    }
  }
  return contents;
}

bool WriteDownloadList(const std::filesystem::path& file, const std::vector<SavedTransfer>& rows) {
  return WriteFileAtomic(file, FormatDownloadList(rows), 0600);
}

}  // namespace mirelune
