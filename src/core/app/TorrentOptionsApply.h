// What applying the "BitTorrent" options page does: the listening port, the seed limits, the
// DHT and where a multi-file torrent's files go, checked and then handed to the torrents.
#pragma once

#include <string>

namespace mirelune {

class AppCore;
class TorrentList;

// The page's fields as texts (the seed ratio as a decimal, e.g. "1.5").
struct TorrentPageValues {
  std::string port, seedRatio, seedHours, dhtPort, dhtBootstrap;
  bool dhtEnabled = true;
  bool torrentFolder = true;
};

TorrentPageValues TorrentPageFromApp(const AppCore& app);

// "" when `list` is empty or reads "host:port,host:port" (a name or IPv4 address and a port of
// 1 to 65535 each, spaces around an entry allowed); otherwise what is wrong with it. A good list
// goes to *normalized without the spaces.
std::string CheckDhtBootstrap(const std::string& list, std::string* normalized = nullptr);

// Empty when the page may be applied; otherwise why not, and *field the refused field (0 port,
// 1 seed ratio, 2 seed hours, 3 DHT port, 4 bootstrap nodes).
std::string CheckTorrentPage(const TorrentPageValues& page, int* field = nullptr);

// Refused (the message is returned, nothing changes) when a port is not 0-65535, the ratio not a
// decimal of 0-1000 with at most two places, the hours not 0-100000 or the bootstrap list
// malformed. Otherwise the values go into the settings, the torrents listen on the port and seed
// by the new limits, and the DHT starts when it is switched on; what could not be done now
// (another port in use, a DHT change that waits for the next start) is returned. *applied says
// whether the values were taken. `torrents` (the session's; may be null) gets them at once.
std::string ApplyTorrentPage(AppCore& app, TorrentList* torrents, const TorrentPageValues& page,
                             bool* applied = nullptr);

}  // namespace mirelune
