// The headless node's torrent commands: "torrent PATH|MAGNET", "torrents", "stoptorrent WHICH",
// "resumetorrent WHICH" (a job number, an info hash, or a name only one torrent has), "seedlimit
// RATIO HOURS", "torrentfiles JOB" and "torrentfile JOB INDEX on|off", run against a
// TorrentList; each returns the lines to print.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirelune {

class MessageTarget;
class TorrentList;

class TorrentCommands {
 public:
  // Where "torrent" puts its jobs when a Transfers list keeps them (so they come back after a
  // restart): a job number (or -1 with why), the display name and the size in kilobytes.
  struct Made {
    int64_t job = -1;
    std::string name;
    uint32_t sizeKb = 0;
    std::string error;
  };
  struct Jobs {
    // A torrent file, the files of these indices skipped before it starts.
    std::function<Made(const std::string& path, const std::vector<size_t>& skip)> addTorrent;
    std::function<Made(const std::string& uri)> addMagnet;
  };

  // words[0] is the command; the rest (joined with single spaces) is the path or name. nullopt
  // when words[0] is not a torrent command. Reports of started torrents go to window (may be
  // null). A new torrent takes its job number from the list's NewJobNumber.
  // With `jobs`, "torrent" hands the torrent to it instead of starting it here.
  static std::optional<std::vector<std::string>> Run(TorrentList& list,
                                                     const std::vector<std::string>& words,
                                                     MessageTarget* window = nullptr,
                                                     const Jobs* jobs = nullptr);
};

}  // namespace mirelune
