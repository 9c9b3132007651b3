// Torrents: the engine's torrent commands, with the torrents of the Transfers list kept as its
// jobs, and the DHT node.
#include <cmath>

#include "core/app/AppCore.h"
#include "core/bittorrent/TorrentCommands.h"
#include "core/bittorrent/TorrentList.h"
#include "core/transfers/TransferJobList.h"
#include "node/commands/Command.h"
#include "node/commands/Context.h"

namespace mirelune::node {
namespace {

// stoptorrent and resumetorrent for a torrent that is a job of the Transfers list (by its job
// number, info hash or a name only one unfinished row has): its row is paused or resumed, so that
// the row and the torrent agree. Nothing when no unfinished row is meant.
std::optional<Reply> TorrentRow(TransferJobList& list, const Args& a) {
  const std::string word = a.Trimmed();
  const bool number = !word.empty() && word.size() < 10 &&
                      word.find_first_not_of("0123456789") == std::string::npos;
  int row = -1;
  int named = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const TransferRow& r = list.Row(i);
    if (r.kind != TransferRow::kTorrent || r.Completed()) continue;
    if (number && std::to_string(r.job) == word) {
      row = i;
      named = 1;
      break;
    }
    if ((!r.infoHash.empty() && r.infoHash == word) || r.name == word) {
      row = i;
      ++named;
    }
  }
  if (named > 1)
    return Reply::Error(std::to_string(named) + " torrents are named " + word +
                        ": give the job number or the info hash");
  if (row < 0) return std::nullopt;
  const TransferRow& r = list.Row(row);
  const std::string job = std::to_string(r.job);
  if (a.name == "stoptorrent") {
    if (!r.Running() || r.paused || !list.Pause(row)) return std::nullopt;
    return Reply();
  }
  if (list.Resume(row)) return Reply().Add({"job", job, r.name});
  if (!r.Running()) return Reply::Error("torrent " + r.name + " waits for its turn as job " + job);
  return std::nullopt;
}

// Every torrent command goes to the engine's TorrentCommands; "torrent" puts its torrents in the
// Transfers list, numbered and saved like the other jobs.
Reply Torrent(Context& c, const Args& a) {
  TorrentList* torrents = c.Torrents();
  if (torrents == nullptr) return Reply::Error("unknown command " + a.name);
  TransferJobList* transfers = c.transfers;
  if (transfers != nullptr && (a.name == "stoptorrent" || a.name == "resumetorrent")) {
    if (std::optional<Reply> r = TorrentRow(*transfers, a)) return *r;
  }
  mirelune::TorrentCommands::Jobs jobs;
  if (transfers != nullptr) {
    jobs.addTorrent = [transfers](const std::string& path, const std::vector<size_t>& skip) {
      const TransferJobList::OpenedJob opened = transfers->OpenTorrent(path, skip);
      return mirelune::TorrentCommands::Made{opened.job, opened.name, opened.sizeKb, opened.error};
    };
    jobs.addMagnet = [transfers](const std::string& uri) {
      mirelune::TorrentCommands::Made made;
      made.job = transfers->OpenMagnet(uri, &made.error);
      const int row = made.job >= 0 ? transfers->RowOfJob(static_cast<uint32_t>(made.job)) : -1;
      if (row >= 0) made.name = transfers->Row(row).name;
      return made;
    };
  }
  auto lines = mirelune::TorrentCommands::Run(*torrents, a.All(), transfers, &jobs);
  if (!lines) return Reply::Error("unknown command " + a.name);
  if (a.name == "seedlimit") {
    // The settings of this run follow the limits.
    const SeedLimits& limits = torrents->GetSeedLimits();
    c.core.settings.bt_seed_ratio = static_cast<int32_t>(std::lround(limits.ratio * 100));
    c.core.settings.bt_seed_hours = static_cast<int32_t>(std::lround(limits.hours));
  }
  return Reply().AddLines(*lines);
}

// dht: the node count, UDP port and id of the torrents' DHT node.
Reply Dht(Context& c, const Args&) {
  TorrentList* torrents = c.Torrents();
  const dht::DhtNode* node = torrents != nullptr ? torrents->Dht() : nullptr;
  if (node == nullptr) return Reply().Add({"dht", "off"});
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (uint8_t b : node->Id()) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  Reply r;
  r.Add({"dht", "nodes", std::to_string(node->NodeCount())});
  r.Add({"dht", "port", std::to_string(node->Port())});
  r.Add({"dht", "id", id});
  return r;
}

// encryption [prefer|require|off]: the peer encryption of this run, changed when one is named.
Reply Encryption(Context& c, const Args& a) {
  if (!a.words.empty()) {
    const std::string& mode = a.words[0];
    if (a.words.size() != 1 || (mode != "prefer" && mode != "require" && mode != "off"))
      return Reply::Error("encryption takes prefer, require or off");
    c.core.settings.bt_encryption = mode;
    if (TorrentList* torrents = c.Torrents()) torrents->SetEncryption(ParsePeerEncryption(mode));
  }
  return Reply().Add({"encryption", c.core.settings.bt_encryption});
}

}  // namespace

std::vector<Command> TorrentEntries() {
  return {
      {"torrent", "PATH|MAGNET [--skip INDEX,INDEX...]",
       "a torrent file or magnet link becomes a job (the files of those indices skipped)", Torrent},
      {"torrents", "", "per torrent: job name progress peers uploaded ratio in out pex...",
       Torrent},
      {"stoptorrent", "JOB|INFOHASH|NAME", "stops a torrent", Torrent},
      {"resumetorrent", "JOB|INFOHASH|NAME", "starts a stopped torrent again", Torrent},
      {"seedlimit", "RATIO HOURS", "seeding stops at this ratio or after these hours (0: none)",
       Torrent},
      {"torrentfiles", "JOB", "per file of a torrent: index wanted length done path", Torrent},
      {"torrentfile", "JOB INDEX on|off", "wants or skips one file of a torrent", Torrent},
      {"dht", "", "the DHT node's known nodes, UDP port and id (or off)", Dht},
      {"encryption", "[prefer|require|off]",
       "peer connections: encrypted first, encrypted only, or plaintext only", Encryption},
  };
}

}  // namespace mirelune::node
