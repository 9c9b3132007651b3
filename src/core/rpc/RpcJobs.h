// One job of the Transfers list as a remote client sees it: the status numbers, sizes, rates and
// file lists it asks for in torrent-get, whatever the job's kind (web link, Gnutella download,
// torrent). Read from the row and a few facts the list or the torrent side adds.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app/HostRecord.h"
#include "core/bittorrent/TorrentFileInfo.h"
#include "core/transfers/TransferRow.h"

namespace mirelune::rpc {

// The status numbers of the protocol.
enum Status {
  kStopped = 0,
  kCheckWait = 1,
  kChecking = 2,
  kDownloadWait = 3,
  kDownloading = 4,
  kSeedWait = 5,
  kSeeding = 6
};

// What a job shows beyond its row. The lists are asked only when a field needs them.
struct JobFacts {
  int queuePosition = 0;
  int64_t addedDate = 0;
  int64_t doneDate = 0;
  int64_t activityDate = 0;
  std::string downloadDir;
  bool isPrivate = false;
  int pieceCount = 0;
  int pieceSize = 0;
  uint64_t finishedLength = 0;  // a finished job's file on disk, for a row that lost its length
  std::function<std::vector<TorrentFileInfo>()> files;
  std::function<std::vector<HostRecord>()> peers;
  std::function<std::vector<std::vector<std::string>>()> trackerTiers;
};

int StatusOf(const TransferRow& row);
// The 40 hex digits a job is known by: a torrent's info hash, a Gnutella file's SHA-1 (from its
// urn); otherwise the SHA-1 of what names the job (a web link's address, a download's name and
// size), so every job has a stable one.
std::string HashStringOf(const TransferRow& row);

// Every field name torrent-get answers.
const std::vector<std::string>& KnownFields();
bool IsKnownField(const std::string& name);
// Whether no two known names share the hash the fields are told apart by.
bool FieldKeysAreDistinct();

// The object of the fields named (unknown names are skipped).
nlohmann::json JobObject(const TransferRow& row, const JobFacts& facts,
                         const std::vector<std::string>& fields);

}  // namespace mirelune::rpc
