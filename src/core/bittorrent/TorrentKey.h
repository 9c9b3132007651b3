// Which torrent a job means. Inside the engine a torrent is its info hash; a job holds its job
// number, and its info hash once known (a torrent opened but not started yet, or one loaded
// again after a restart). The name is the label the job shows: only a job written before the
// hash was kept is found by it.
#pragma once

#include <string>

namespace mirelune {

struct TorrentKey {
  int job = -1;
  std::string infoHash;  // 40 hex digits, or ""
  std::string name;
};

}  // namespace mirelune
