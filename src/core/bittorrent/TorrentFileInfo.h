// One file of a torrent as the Transfers view and the node's console show it.
#pragma once

#include <cstdint>
#include <string>

namespace mirelune {

struct TorrentFileInfo {
  std::string path;  // where it lands, relative to the download directory, '/' between levels
  uint64_t length = 0;
  bool wanted = true;  // false: skipped, never written as a file
  uint64_t done = 0;   // bytes of it in verified pieces (its length once it is written)
};

}  // namespace mirelune
