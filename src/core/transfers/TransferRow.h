// One row of the Transfers list, which is the job's only record: its columns, what the row
// stores besides them (a web link's URL, a Gnutella result's peer), its state image and, once
// finished, where its file landed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mirelune {

struct TransferRow {
  enum Column {
    kColName = 0,
    kColLocation = 1,
    kColSize = 2,
    kColHash = 3,
    kColProgress = 4,
    kColHosts = 5,
    kColDetail2 = 6,
    kColDetail3 = 7,
    kColKind = 8,
    kColJob = 9,
    kColUploaded = 10,  // torrents: bytes sent to peers
    kColRatio = 11,     // torrents: uploaded over the length
    kColumnCount = 12
  };
  enum StateImage { kWaiting = 1, kRunning = 2, kCompleted = 4, kFailed = 5 };
  enum Kind { kWebLink = 4, kGnutella = 5, kTorrent = 6 };

  int kind = kGnutella;
  std::string name;        // column 0
  std::string location;    // column 1: kinds 0 to 3 only
  uint32_t sizeKb = 0;     // column 2
  std::string hash;        // column 3: kind 5 the hash, kinds 0 to 3 detail 1
  std::string progress;    // column 4: empty while waiting
  std::string hosts;       // column 5: host count, or the message of a failure
  std::string detail2;     // column 6
  std::string detail3;     // column 7
  uint32_t job = 0;        // column 9
  std::string url;         // kind 4
  std::string peerAddress;  // kind 5
  int stateImage = kWaiting;
  std::string finalPath;   // the finished file (absolute), once known
  bool paused = false;     // the job's worker is paused
  // A torrent's figures as its P2P side last gave them (hasFigures: at least once).
  bool hasFigures = false;
  uint64_t uploaded = 0;
  double ratio = 0;
  size_t peersIn = 0;
  size_t peersOut = 0;
  std::string torrentState;  // "fetching metadata (1/3)", "seeding", "failed: why" or ""

  // The text of a column as the list shows it ("" outside 0..11). A torrent shows its state
  // ("seeding", "fetching metadata ...") in place of its progress while it has one, its peers
  // in and out beside the host count, and its uploaded bytes and ratio in columns 10 and 11.
  std::string Cell(int column) const;
  // 0..100 when the progress text is a percentage ("42%", "1234 kBytes(42%)", "completed"
  // and "seeding" are 100), -1 otherwise.
  int Percent() const;
  // Column 5: the host count (for a torrent with its peers in and out), or a failure.
  std::string HostsText() const;
  // The icon image of the row's kind (0 → 0, 1 → 1, 2 → 2, 3 → 7, 4 → 6, 5 → 5, 6 → 8).
  int IconImage() const;
  bool Running() const { return stateImage == kRunning; }
};

}  // namespace mirelune
