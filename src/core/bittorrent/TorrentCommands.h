// The headless node's torrent commands: "torrent PATH|MAGNET", "torrents", "stoptorrent NAME",
// "resumetorrent NAME", "seedlimit RATIO HOURS", "torrentfiles JOB" and "torrentfile JOB INDEX
// on|off", run against a TorrentList; each returns the lines to print.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirelune {

class MessageTarget;
class TorrentList;

class TorrentCommands {
 public:
  // words[0] is the command; the rest (joined with single spaces) is the path or name. nullopt
  // when words[0] is not a torrent command. Reports of started torrents go to window (may be
  // null). A new torrent gets the next job number after the highest one in the list.
  static std::optional<std::vector<std::string>> Run(TorrentList& list,
                                                     const std::vector<std::string>& words,
                                                     MessageTarget* window = nullptr);
  // The help line naming the commands.
  static const char* Help();
};

}  // namespace mirelune
