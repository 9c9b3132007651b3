// One row of the Transfers list, which is the job's only record: where the job is in the list's
// state machine, its figures (size, bytes held, rates, peers, time left), what the row stores
// besides them (a web link's URL, a Gnutella result's peer) and, once finished, where its file
// landed. The cells are formatted from these fields.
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
    kColSpeed = 12,     // bytes received per second while it runs
    kColUpSpeed = 13,   // torrents: bytes sent per second
    kColTimeLeft = 14,  // what is left at the present speed
    kColumnCount = 15
  };
  // kPaused is shown in place of kRunning while the worker is paused.
  enum StateImage { kWaiting = 1, kRunning = 2, kPaused = 3, kCompleted = 4, kFailed = 5 };
  // Where the job is. Its progress text follows: "" waiting, "continue" resuming, "start..."
  // starting (or what the transfer reported in these states), the transfer's own report while
  // running or finishing, "completed", and "failed" or "failed: why". Pausing is the `paused`
  // flag of a started job.
  enum class State {
    kWaiting,    // its turn has not come
    kResuming,   // was running at the last exit: goes on as the list starts
    kStarting,   // its worker or P2P side started it and has not reported yet
    kRunning,    // the transfer reports its progress
    kFinishing,  // the whole file is here and goes to its final name
    kCompleted,
    kFailed,
  };
  enum Kind { kWebLink = 4, kGnutella = 5, kTorrent = 6 };

  int kind = kGnutella;
  std::string name;        // column 0
  std::string location;    // column 1: kinds 0 to 3 only
  uint32_t sizeKb = 0;     // column 2
  std::string hash;        // column 3: kind 5 the hash, kinds 0 to 3 detail 1 (torrents: infoHash)
  State state = State::kWaiting;
  std::string progress;    // column 4: the state's text (see State)
  std::string hosts;       // column 5: host count, or the message of a failure
  std::string detail2;     // column 6
  std::string detail3;     // column 7
  uint32_t job = 0;        // column 9
  std::string url;         // kind 4
  std::string peerAddress;  // kind 5
  std::string finalPath;   // the finished file (absolute), once known
  // Kinds 4 and 5: the whole file is here and is being moved to its final name; the list file
  // says so before the move, so a crash during it does not fetch the file again.
  bool finishing = false;
  bool paused = false;     // the job's worker is paused
  // A torrent's figures as its P2P side last gave them (hasFigures: at least once).
  bool hasFigures = false;
  uint64_t uploaded = 0;         // in every run of the job: uploadedEarlier + this run's
  uint64_t uploadedEarlier = 0;  // sent before this run of its torrent (kept in the list file)
  uint64_t uploadedThisRun = 0;  // as the running torrent counts it
  uint64_t uploadedSaved = 0;    // the figure the list file holds
  double ratio = 0;              // uploaded over the torrent's length
  std::string infoHash;          // torrents: 40 hex digits once known
  size_t peersIn = 0;
  size_t peersOut = 0;
  std::string torrentState;  // "fetching metadata (1/3)", "seeding", "failed: why" or ""
  bool seeding = false;      // a completed torrent that still sends to its peers
  // Transfer figures, sampled while the job runs: bytes held and the whole length (0: unknown),
  // receive and send rates in bytes per second, seconds left (-1: unknown).
  uint64_t doneBytes = 0;
  uint64_t totalBytes = 0;
  double downRate = 0;
  double upRate = 0;
  int64_t secondsLeft = -1;

  // The text of a column as the list shows it ("" outside the columns). A torrent shows its
  // state ("seeding", "fetching metadata ...") in place of its progress while it has one, its
  // peers in and out beside the host count, its info hash in the Hash column and its uploaded
  // bytes and ratio in columns 10 and 11. A paused job's progress reads "paused" before it.
  // Sizes and rates read in B, KB, MB or GB.
  std::string Cell(int column) const;
  // The state image of the state: kWaiting also while resuming, kRunning from starting to
  // finishing.
  int StateImage() const;
  // The state image the list shows: kPaused for a running job whose worker is paused.
  int ShownStateImage() const { return Running() && paused ? kPaused : StateImage(); }
  // The progress text of a state; `report` is what the transfer said last (running,
  // finishing) or why it failed.
  static std::string ProgressText(State state, const std::string& report);
  // The whole length in bytes: as the P2P side gave it, else from the size column.
  uint64_t LengthBytes() const;
  // 0..100: 100 once completed, else the percentage of the progress text ("42%",
  // "1234 kBytes(42%)"); -1 when it has none.
  int Percent() const;
  // Column 5: the host count (for a torrent with its peers in and out), or a failure.
  std::string HostsText() const;
  // The icon image of the row's kind (0 → 0, 1 → 1, 2 → 2, 3 → 7, 4 → 6, 5 → 5, 6 → 8).
  int IconImage() const;
  bool Running() const {
    return state == State::kStarting || state == State::kRunning || state == State::kFinishing;
  }
  bool Completed() const { return state == State::kCompleted; }
  bool Failed() const { return state == State::kFailed; }
};

}  // namespace mirelune
