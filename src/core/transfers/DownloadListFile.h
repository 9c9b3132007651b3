// The Transfers list file "~downloadlist~": the rows that were in the list at exit, each with
// whether it was running ("continue") or waiting ("no"), in the little-endian archive format.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/SearchHit.h"

namespace mirelune {

struct SavedTransfer {
  SearchHit hit;         // kind, name, location (kind 4: the URL; kind 6: its magnet link, if any),
                         // details, size, peer, hash, extra (kind 6: "uploaded=N infohash=HEX";
                         // kinds 4 and 5: kFinishingExtra or "")
  bool running = false;  // saved as "continue"; false: "no"

  bool operator==(const SavedTransfer&) const = default;
};

struct DownloadListContents {
  std::vector<SavedTransfer> rows;  // as far as they could be read
  bool complete = true;             // false: the bytes ended early or held nonsense
};

constexpr const char* kDownloadListName = "~downloadlist~";
// The extra text of a web link or Gnutella row whose file was complete and being moved into the
// library when the list was written.
constexpr const char* kFinishingExtra = "finishing";

std::string FormatDownloadList(const std::vector<SavedTransfer>& rows);
DownloadListContents ParseDownloadList(std::string_view bytes);

// A missing file reads as an empty complete list. A damaged one gives the rows before the damage
// and is kept as "<file>.damaged" (replacing an older copy) so nothing is silently lost.
DownloadListContents ReadDownloadList(const std::filesystem::path& file);
// Written to a temporary file and renamed over the old one.
bool WriteDownloadList(const std::filesystem::path& file, const std::vector<SavedTransfer>& rows);

}  // namespace mirelune
