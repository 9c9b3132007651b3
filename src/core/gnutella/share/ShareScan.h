// Enumerates one shared directory (and, when recursive, its subdirectories except
// "TempDirctory") into the regular files it holds and the directories it visited. Touches no
// shared state, so a rescan lists the disk without holding the share lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/gnutella/share/ShareDirectory.h"

namespace mirelune {

struct ScannedFile {
  std::string path;  // full path
  std::string name;  // display name
  std::string time;  // "%Y %m %d %H %M %S", local time
  uint64_t size = 0;
};

struct ShareScanResult {
  std::vector<ScannedFile> files;
  std::vector<std::string> directories;  // every directory listed, the share itself first
  uint64_t bytes = 0;
};

// With replyFilePath the display name carries the path below the share ("rock/The Song.mp3").
// Symbolic links to directories are not followed; unreadable directories add nothing. Stops
// early (leaving a partial result) once `stop` is set.
void ScanShareDirectory(const ShareDirectory& share, bool replyFilePath,
                        const std::atomic<bool>& stop, ShareScanResult& out);

// A modification time as "%Y %m %d %H %M %S" in local time.
std::string ModificationTimeText(int64_t seconds);

}  // namespace mirelune
