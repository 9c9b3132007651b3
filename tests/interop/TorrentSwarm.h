// A BitTorrent swarm on 127.0.0.1 for interop tests and the bench: opentracker with a whitelist,
// torrents made by mktorrent, aria2c seeders and leechers; every program is killed by its PID.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bittorrent/tracker/TrackerClient.h"
#include "core/net/TestPeers.h"
#include "support/Aria2Args.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {

class TorrentSwarm {
 public:
  TorrentSwarm() : dir_("swarm"), trackerPort_(FreePort()) {
    std::filesystem::create_directories(dir_ / "tracker");
  }

  const std::filesystem::path& Dir() const { return dir_.path(); }
  std::string AnnounceUrl() const {
    return "http://127.0.0.1:" + std::to_string(trackerPort_) + "/announce";
  }
  // Empty while all went well; otherwise what failed.
  const std::string& Error() const { return error_; }

  static bool ProgramsPresent(std::string* missing) {
    for (const char* p : {"/usr/bin/opentracker", "/usr/bin/aria2c", "/usr/bin/mktorrent"}) {
      if (::access(p, X_OK) != 0) {
        *missing = std::string(p) + " is missing: run scripts/install-deps";
        return false;
      }
    }
    return true;
  }

  // mktorrent over a file or directory with pieces of 2^pieceExponent bytes; the torrent's info
  // hash (as aria2c reads it) joins the whitelist when `whitelist` is set.
  std::filesystem::path MakeTorrent(const std::filesystem::path& target, const std::string& name,
                                    int pieceExponent, bool whitelist = true) {
    std::filesystem::path torrent = dir_ / (name + ".torrent");
    Run({"/usr/bin/mktorrent", "-p", "-a", AnnounceUrl(), "-l", std::to_string(pieceExponent), "-o",
         torrent.string(), target.string()});
    std::string info = Run({"/usr/bin/aria2c", "-S", torrent.string()});
    size_t at = info.find("Info Hash: ");
    if (at == std::string::npos) {
      error_ = "aria2c -S gave no info hash: " + info;
      return torrent;
    }
    std::string hash = info.substr(at + 11, 40);
    hashes_[torrent.string()] = hash;
    if (whitelist) {
      std::ofstream out(dir_ / "tracker" / "whitelist.txt", std::ios::app);
      out << hash << "\n";
    }
    return torrent;
  }
  std::string InfoHashHex(const std::filesystem::path& torrent) {
    return hashes_[torrent.string()];
  }

  void StartTracker() {
    std::ofstream(dir_ / "tracker" / "whitelist.txt", std::ios::app).close();
    tracker_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"/usr/bin/opentracker", "-i", "127.0.0.1", "-p",
                                 std::to_string(trackerPort_), "-P", std::to_string(trackerPort_),
                                 "-A", "127.0.0.1", "-d", (dir_ / "tracker").string(), "-w",
                                 "whitelist.txt", "-u", "nobody"},
        std::map<std::string, std::string>{}, dir_.path());
    if (!WaitForListener(trackerPort_)) error_ = "opentracker did not start: " + tracker_->Stderr();
  }

  // An aria2c peer for torrent with its data in dataDir; returns its listening port.
  uint16_t StartAria2(const std::filesystem::path& torrent, const std::filesystem::path& dataDir,
                      bool seeder, const std::vector<std::string>& extra = {}) {
    uint16_t port = FreePort();
    std::vector<std::string> argv =
        LoopbackAria2Args(port, dataDir, dir_ / ("aria2-" + std::to_string(port) + ".log"));
    if (seeder) {
      argv.insert(argv.end(), {"--check-integrity=true", "--seed-ratio=0.0"});
    } else {
      argv.insert(argv.end(), {"--seed-time=0"});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(torrent.string());
    peers_.push_back(
        std::make_unique<Subprocess>(argv, std::map<std::string, std::string>{}, dir_.path()));
    peerPorts_.push_back(port);
    return port;
  }
  Subprocess& Peer(size_t i) { return *peers_[i]; }
  void StopPeer(size_t i) { peers_[i].reset(); }

  // Announces with a throw-away peer id until the tracker lists a peer on `port` (the probe
  // announces that same address, so it leaves no dead peer in the list, unless probePort names
  // another: then only the peer's own announce can have put `port` there).
  bool WaitUntilAnnounced(const std::filesystem::path& torrent, uint16_t port,
                          uint16_t probePort = 0) {
    return WaitFor(
        [&] {
          std::vector<uint16_t> ports = ListedPorts(torrent, probePort != 0 ? probePort : port);
          if (std::find(ports.begin(), ports.end(), port) != ports.end()) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return false;
        },
        std::chrono::seconds(30));
  }
  // The ports of the peers the tracker lists for torrent, as an announce from 127.0.0.1:probePort
  // with a throw-away peer id gets them (empty when the announce fails).
  std::vector<uint16_t> ListedPorts(const std::filesystem::path& torrent, uint16_t probePort) {
    std::string hex = InfoHashHex(torrent);
    AnnounceRequest r;
    r.announceUrl = AnnounceUrl();
    for (size_t i = 0; i < 20; ++i)
      r.infoHash[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    r.peerId = "-PROBE0-000000000000";
    r.port = probePort;
    r.left = 1;
    std::vector<uint16_t> ports;
    TrackerClient client;
    if (!client.Announce(r) || !WaitFor([&] { return !client.Busy(); })) return ports;
    while (auto peer = client.GetNextPeer()) ports.push_back(peer->port);
    return ports;
  }

 private:
  std::string Run(std::vector<std::string> argv) {
    Subprocess p(argv, {}, dir_.path());
    if (p.Wait(std::chrono::seconds(120)) != 0) error_ = argv[0] + " failed: " + p.Stderr();
    return p.Stdout();
  }

  TempDir dir_;
  uint16_t trackerPort_;
  std::string error_;
  std::map<std::string, std::string> hashes_;
  std::unique_ptr<Subprocess> tracker_;
  std::vector<std::unique_ptr<Subprocess>> peers_;
  std::vector<uint16_t> peerPorts_;
};

}  // namespace mirelune::test
