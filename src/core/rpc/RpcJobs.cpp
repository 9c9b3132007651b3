/*
 * Describes one transfer job as a JSON object holding the fields a client asked for. JobObject
 * works out status, sizes and progress once, then calls Value for each known name, which picks the
 * answer by the name's hash from the row, the facts and those figures. The list of known names
 * guards that step, so a new field needs both an entry there and a branch in Value. StatusOf and
 * HashStringOf work from the row alone and can be used without building an object. Nothing here
 * changes a job.
 */
#include "core/rpc/RpcJobs.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "core/common/Base32.h"
#include "core/common/Sha1.h"

namespace mirelune::rpc {
namespace {

using nlohmann::json;

// Field names compared as their hashes (the known names have distinct ones, which
// FieldKeysAreDistinct checks), so a job of 60 fields costs no string compares.
constexpr uint64_t Key(std::string_view name) {
  // Each byte is mixed in by xor and a multiplication that wraps at 64 bits, so the order of the
  // letters counts. The cast gives the same result whether char is signed or not.
  uint64_t h = 1469598103934665603ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// What the fields are made from, worked out once per job.
struct Figures {
  int status = kStopped;
  // Length in bytes, 0 while it is not known.
  uint64_t total = 0;
  // Not above total once total is known.
  uint64_t have = 0;
  // A share from 0 to 1, not a number up to 100.
  double percent = 0;
};

// Takes the best figure there is: the full length for a completed job, then the counted bytes,
// then an estimate from the percentage. While the length is unknown the estimate is 0.
uint64_t HaveBytes(const TransferRow& row, uint64_t total) {
  if (row.StateImage() == TransferRow::kCompleted) return total;
  if (row.doneBytes != 0) return row.doneBytes;
  const int percent = row.Percent();
  // Multiplying first keeps the precision: 33 percent of 1050 is 34650 / 100 = 346, while dividing
  // first would give 330.
  return percent > 0 ? total * static_cast<uint64_t>(percent) / 100 : 0;
}

// The state is recognised by its text, so a change to that wording must be made here and in
// MetadataShare as well.
bool FetchingMetadata(const TransferRow& row) {
  return row.kind == TransferRow::kTorrent && row.torrentState.starts_with("fetching metadata");
}

// "fetching metadata (got/total)" as 0..1.
double MetadataShare(const TransferRow& row) {
  // A job that is not fetching metadata counts as having all of it.
  if (!FetchingMetadata(row)) return 1;
  unsigned got = 0;
  unsigned all = 0;
  // Both numbers must be read: "fetching metadata (3/12)" gives 0.25, and text without counts
  // gives 0. The test of all prevents a division by zero.
  if (std::sscanf(row.torrentState.c_str(), "fetching metadata (%u/%u)", &got, &all) == 2 &&
      all > 0)
    return std::min(1.0, static_cast<double>(got) / all);
  return 0;
}

// An empty text means no error, and Value derives the number of the "error" field from that.
std::string ErrorText(const TransferRow& row) {
  if (row.StateImage() != TransferRow::kFailed) {
    // The 8 characters of "failed: " are cut off, leaving the reason. This applies even when the
    // row's image is not the failed one.
    if (row.torrentState.starts_with("failed: ")) return row.torrentState.substr(8);
    return {};
  }
  if (row.torrentState.starts_with("failed: ")) return row.torrentState.substr(8);
  // For a failed row without such text the hosts column serves as the reason, with a fixed word
  // when that is empty too, so the error still shows.
  return row.hosts.empty() ? "failed" : row.hosts;
}

// Torrents count their peers in both directions. For other jobs the hosts column is text that may
// hold a number or a message, and only pure digits are taken as a count.
int HostCount(const TransferRow& row) {
  if (row.kind == TransferRow::kTorrent) return static_cast<int>(row.peersIn + row.peersOut);
  if (row.hosts.empty() ||
      !std::all_of(row.hosts.begin(), row.hosts.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  // strtol stops at the largest long when the digits overflow, and the cap then makes the value
  // fit an int.
  return static_cast<int>(std::min<long>(std::strtol(row.hosts.c_str(), nullptr, 10), 100000));
}

std::vector<TorrentFileInfo> FilesOf(const TransferRow& row, const JobFacts& facts, uint64_t total,
                                     uint64_t have) {
  std::vector<TorrentFileInfo> files;
  if (row.kind == TransferRow::kTorrent && facts.files) files = facts.files();
  // A job without a file list is shown as a single file with the job's name and size. A torrent
  // still fetching its metadata keeps an empty list, because its files are not known yet.
  if (files.empty() && !FetchingMetadata(row)) {
    TorrentFileInfo one;
    one.path = row.name;
    one.length = total;
    one.done = have;
    files.push_back(one);
  }
  return files;
}

std::string HostOf(const std::string& url) {
  const size_t scheme = url.find("://");
  size_t begin = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of(":/?", begin);
  return url.substr(0, end == std::string::npos ? url.size() : end);
}

// A chain of hash comparisons in which the first match returns. The return types differ, and each
// is converted to JSON. The callbacks in facts may be unset, so they are tested before they are
// called.
json Value(uint64_t field, const TransferRow& row, const JobFacts& facts, const Figures& f) {
  const bool finished = row.StateImage() == TransferRow::kCompleted;
  if (field == Key("id")) return row.job;
  if (field == Key("hashString")) return HashStringOf(row);
  if (field == Key("name")) return row.name;
  if (field == Key("status")) return f.status;
  if (field == Key("error")) return ErrorText(row).empty() ? 0 : 3;  // 3: a local error
  if (field == Key("errorString")) return ErrorText(row);
  if (field == Key("percentDone") || field == Key("percentComplete")) return f.percent;
  if (field == Key("metadataPercentComplete")) return MetadataShare(row);
  if (field == Key("totalSize")) return f.total;
  if (field == Key("sizeWhenDone") || field == Key("leftUntilDone") ||
      field == Key("desiredAvailable")) {
    // Without a file list the whole job counts as wanted.
    uint64_t wanted = f.total;
    uint64_t wantedHave = f.have;
    if (row.kind == TransferRow::kTorrent && facts.files) {
      const std::vector<TorrentFileInfo> files = facts.files();
      if (!files.empty()) {
        wanted = 0;
        wantedHave = 0;
        for (const TorrentFileInfo& file : files) {
          // Only wanted files count. With a wanted file of 100 bytes, 40 of them done, and an
          // unwanted one of 50, sizeWhenDone is 100 and leftUntilDone 60.
          if (!file.wanted) continue;
          wanted += file.length;
          // Capped per file, so a surplus in one cannot hide what another lacks.
          wantedHave += std::min(file.done, file.length);
        }
        // A finished job has nothing left, whatever the single files report.
        if (finished) wantedHave = wanted;
      }
    }
    if (field == Key("sizeWhenDone")) return wanted;
    // The values are unsigned, so subtracting without this test could wrap to a huge number.
    return wanted > wantedHave ? wanted - wantedHave : 0;
  }
  // Both names give the same figure, bytes held now.
  if (field == Key("haveValid") || field == Key("downloadedEver")) return f.have;
  // These names get a fixed 0 whatever the job's state, so a client that asks for them still finds
  // a number.
  if (field == Key("haveUnchecked") || field == Key("corruptEver") ||
      field == Key("recheckProgress") || field == Key("webseedsSendingToUs") ||
      field == Key("bandwidthPriority") || field == Key("seedRatioMode") ||
      field == Key("manualAnnounceTime") || field == Key("dateCreated") ||
      field == Key("downloadLimit") || field == Key("uploadLimit") ||
      field == Key("secondsDownloading") || field == Key("secondsSeeding") ||
      field == Key("editDate") || field == Key("seedIdleLimit") || field == Key("seedIdleMode"))
    return 0;
  // -1 stands for no estimate, which includes each job that is not running.
  if (field == Key("eta")) return row.Running() && row.secondsLeft >= 0 ? row.secondsLeft : -1;
  if (field == Key("rateDownload")) return static_cast<int64_t>(row.downRate);
  if (field == Key("rateUpload")) return static_cast<int64_t>(row.upRate);
  if (field == Key("uploadRatio")) return row.kind == TransferRow::kTorrent ? row.ratio : -1.0;
  if (field == Key("uploadedEver")) return row.uploaded;
  if (field == Key("peersConnected")) return HostCount(row);
  if (field == Key("peersSendingToUs") || field == Key("peersGettingFromUs")) {
    // A job that is paused or not running exchanges nothing, even if its host count is not 0.
    if (!row.Running() || row.paused) return 0;
    if (row.kind != TransferRow::kTorrent && field == Key("peersGettingFromUs")) return 0;
    if (field == Key("peersGettingFromUs")) return row.upRate > 0 ? HostCount(row) : 0;
    // Without a list of peers the rate has to decide: if data is coming in, all hosts are counted,
    // otherwise none.
    if (!facts.peers) return row.downRate > 0 ? HostCount(row) : 0;
    int sending = 0;
    // The comparison adds 1 or 0.
    for (const HostRecord& h : facts.peers()) sending += h.status == HostRecord::kDownloading;
    return sending;
  }
  // No separate start time is used; both names give the time the job was added.
  if (field == Key("addedDate") || field == Key("startDate")) return facts.addedDate;
  if (field == Key("doneDate")) return facts.doneDate;
  if (field == Key("activityDate")) return facts.activityDate;
  if (field == Key("downloadDir")) return facts.downloadDir;
  if (field == Key("isFinished")) return finished;
  // Stalled means running with no data moving either way; paused and finished jobs are left out.
  if (field == Key("isStalled"))
    return row.Running() && !row.paused && row.downRate <= 0 && row.upRate <= 0 && !finished;
  if (field == Key("isPrivate")) return facts.isPrivate;
  if (field == Key("queuePosition")) return facts.queuePosition;
  if (field == Key("pieceCount")) return facts.pieceCount;
  if (field == Key("pieceSize")) return facts.pieceSize;
  // Of these four only magnetLink can hold text, and only for a torrent whose info hash is known.
  if (field == Key("comment") || field == Key("creator") || field == Key("magnetLink") ||
      field == Key("primary-mime-type"))
    return row.kind == TransferRow::kTorrent && field == Key("magnetLink") && !row.infoHash.empty()
               ? "magnet:?xt=urn:btih:" + row.infoHash
               : std::string();
  if (field == Key("downloadLimited") || field == Key("uploadLimited")) return false;
  if (field == Key("honorsSessionLimits")) return true;
  if (field == Key("seedRatioLimit")) return row.kind == TransferRow::kTorrent ? 1.0 : 0.0;
  if (field == Key("peer-limit")) return 50;
  if (field == Key("labels") || field == Key("webseeds")) return json::array();
  // Incoming peers are given as such and all outgoing ones under the tracker, so the two add up to
  // peersConnected for a torrent.
  if (field == Key("peersFrom"))
    return json{{"fromCache", 0}, {"fromDht", 0}, {"fromIncoming", row.peersIn}, {"fromLpd", 0},
                {"fromLtep", 0},  {"fromPex", 0}, {"fromTracker", row.peersOut}};
  // The four lists are built by the same loop, so the same index means the same file in each of
  // them.
  if (field == Key("files") || field == Key("fileStats") || field == Key("priorities") ||
      field == Key("wanted")) {
    json list = json::array();
    for (const TorrentFileInfo& file : FilesOf(row, facts, f.total, f.have)) {
      // In a finished job a wanted file is shown as complete. An unwanted one still shows what it
      // really holds, at most its length.
      const uint64_t done =
          finished && file.wanted ? file.length : std::min(file.done, file.length);
      if (field == Key("files"))
        list.push_back({{"name", file.path}, {"length", file.length}, {"bytesCompleted", done}});
      else if (field == Key("fileStats"))
        list.push_back({{"bytesCompleted", done}, {"wanted", file.wanted}, {"priority", 0}});
      else if (field == Key("priorities"))
        list.push_back(0);
      else
        list.push_back(file.wanted ? 1 : 0);
    }
    return list;
  }
  if (field == Key("peers")) {
    json list = json::array();
    if (!facts.peers) return list;
    for (const HostRecord& h : facts.peers()) {
      std::string address = h.address;
      int port = 0;
      // The last colon separates the port, so colons inside the address stay: "host:6881" gives
      // "host" and 6881. Without a colon the port is 0.
      const size_t colon = address.rfind(':');
      if (colon != std::string::npos) {
        port = std::atoi(address.c_str() + colon + 1);
        address.resize(colon);
      }
      // The only per-peer direction known here is whether it sends to us. The flags for that
      // direction follow from it, and those for uploading are fixed.
      const bool sending = h.status == HostRecord::kDownloading;
      list.push_back({{"address", address},
                      {"port", port},
                      {"clientName", h.client},
                      {"rateToClient", sending ? h.speed : 0},
                      {"rateToPeer", 0},
                      {"progress", 0.0},
                      {"isDownloadingFrom", sending},
                      {"isUploadingTo", false},
                      {"isEncrypted", false},
                      {"isIncoming", false},
                      {"flagStr", sending ? "D" : ""},
                      {"clientIsChoked", true},
                      {"clientIsInterested", false},
                      {"peerIsChoked", !sending},
                      {"peerIsInterested", sending},
                      {"isUTP", false}});
    }
    return list;
  }
  if (field == Key("trackers") || field == Key("trackerStats")) {
    json list = json::array();
    if (!facts.trackerTiers) return list;
    int id = 0;
    int tier = 0;
    // Ids run on through all tiers while the tier number rises per group: the tiers {a, b} and {c}
    // give the ids 0, 1, 2 and the tiers 0, 0, 1.
    for (const std::vector<std::string>& urls : facts.trackerTiers()) {
      for (const std::string& url : urls) {
        if (field == Key("trackers")) {
          list.push_back({{"announce", url}, {"id", id}, {"scrape", ""}, {"tier", tier}});
        } else {
          // Only the address, its host part, the id and the tier come from the job. The rest are
          // fixed values, with -1 for counts that are not known.
          list.push_back({{"announce", url},
                          {"host", HostOf(url)},
                          {"id", id},
                          {"tier", tier},
                          {"scrape", ""},
                          {"isBackup", false},
                          {"announceState", 0},
                          {"scrapeState", 0},
                          {"hasAnnounced", false},
                          {"hasScraped", false},
                          {"lastAnnounceSucceeded", false},
                          {"lastAnnounceResult", ""},
                          {"lastAnnouncePeerCount", 0},
                          {"lastAnnounceTime", 0},
                          {"nextAnnounceTime", 0},
                          {"lastScrapeSucceeded", false},
                          {"lastScrapeResult", ""},
                          {"lastScrapeTime", 0},
                          {"seederCount", -1},
                          {"leecherCount", -1},
                          {"downloadCount", -1}});
        }
        ++id;
      }
      ++tier;
    }
    return list;
  }
  // Reached by a name that is listed as known but has no branch above; the client then sees null.
  return nullptr;
}

}  // namespace

// The order of the tests decides. Paused comes first, so a completed torrent that is paused shows
// as stopped and not as seeding.
int StatusOf(const TransferRow& row) {
  if (row.paused) return kStopped;
  const bool seeding =
      row.kind == TransferRow::kTorrent && (row.seeding || row.torrentState == "seeding");
  // Completed is tested before Running, so a finished job never shows as waiting or downloading;
  // only a torrent can still be seeding.
  if (row.Completed()) return seeding ? kSeeding : kStopped;
  if (row.Failed()) return kStopped;
  // Neither paused, completed, failed nor running: the job is waiting for its turn.
  if (!row.Running()) return kDownloadWait;
  if (seeding) return kSeeding;
  if (row.torrentState.starts_with("checking")) return kChecking;
  return kDownloading;
}

// Gives each job an identifier of 40 hex digits, as clients expect of a torrent. A real hash is
// used where there is one, otherwise one is made from what describes the job.
std::string HashStringOf(const TransferRow& row) {
  if (row.kind == TransferRow::kTorrent && row.infoHash.size() == 40) return row.infoHash;
  if (row.kind == TransferRow::kGnutella) {
    std::string urn = row.hash;
    std::string lower = urn;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The prefix has 9 characters and is matched in any letter case; the hash after it is taken
    // from the unchanged text.
    if (lower.starts_with("urn:sha1:")) urn = urn.substr(9);
    // A SHA-1 is 20 bytes, which is 40 hex digits. Text that does not decode to that length falls
    // through to the made-up hash below.
    if (auto digest = Base32Decode(urn); digest && digest->size() == 20)
      return ToHex(reinterpret_cast<const uint8_t*>(digest->data()), digest->size());
  }
  // The kind or "web:" in front keeps jobs of different kinds apart. The job's number is not part
  // of it, so the result stays the same as long as the name and size, or the address, do.
  const std::string names =
      row.kind == TransferRow::kWebLink
          ? "web:" + row.url
          : std::to_string(row.kind) + ":" + row.name + ":" + std::to_string(row.sizeKb);
  const Sha1Digest digest = Sha1Of(names);
  return ToHex(digest.data(), digest.size());
}

// The names JobObject answers, in the spelling clients must use. Each needs a branch in Value, or
// it is answered with null.
const std::vector<std::string>& KnownFields() {
  static const std::vector<std::string> kFields = {"activityDate",
                                                   "addedDate",
                                                   "bandwidthPriority",
                                                   "comment",
                                                   "corruptEver",
                                                   "creator",
                                                   "dateCreated",
                                                   "desiredAvailable",
                                                   "doneDate",
                                                   "downloadDir",
                                                   "downloadLimit",
                                                   "downloadLimited",
                                                   "downloadedEver",
                                                   "editDate",
                                                   "error",
                                                   "errorString",
                                                   "eta",
                                                   "fileStats",
                                                   "files",
                                                   "hashString",
                                                   "haveUnchecked",
                                                   "haveValid",
                                                   "honorsSessionLimits",
                                                   "id",
                                                   "isFinished",
                                                   "isPrivate",
                                                   "isStalled",
                                                   "labels",
                                                   "leftUntilDone",
                                                   "magnetLink",
                                                   "manualAnnounceTime",
                                                   "metadataPercentComplete",
                                                   "name",
                                                   "peer-limit",
                                                   "peers",
                                                   "peersConnected",
                                                   "peersFrom",
                                                   "peersGettingFromUs",
                                                   "peersSendingToUs",
                                                   "percentComplete",
                                                   "percentDone",
                                                   "pieceCount",
                                                   "pieceSize",
                                                   "primary-mime-type",
                                                   "priorities",
                                                   "queuePosition",
                                                   "rateDownload",
                                                   "rateUpload",
                                                   "recheckProgress",
                                                   "secondsDownloading",
                                                   "secondsSeeding",
                                                   "seedIdleLimit",
                                                   "seedIdleMode",
                                                   "seedRatioLimit",
                                                   "seedRatioMode",
                                                   "sizeWhenDone",
                                                   "startDate",
                                                   "status",
                                                   "totalSize",
                                                   "trackerStats",
                                                   "trackers",
                                                   "uploadLimit",
                                                   "uploadLimited",
                                                   "uploadRatio",
                                                   "uploadedEver",
                                                   "wanted",
                                                   "webseeds",
                                                   "webseedsSendingToUs"};
  return kFields;
}

// Two names with one hash would make Value answer the second with the first one's data. Equal
// hashes collapse in the set and make it smaller than the list; a name listed twice does the same.
bool FieldKeysAreDistinct() {
  std::set<uint64_t> keys;
  for (const std::string& f : KnownFields()) keys.insert(Key(f));
  return keys.size() == KnownFields().size();
}

bool IsKnownField(const std::string& name) {
  // Built once, on the first call, so later lookups do not walk the whole list.
  static const std::set<std::string> kSet(KnownFields().begin(), KnownFields().end());
  return kSet.count(name) != 0;
}

// The figures are worked out in a fixed order, since have depends on total and percent on both.
json JobObject(const TransferRow& row, const JobFacts& facts,
               const std::vector<std::string>& fields) {
  Figures f;
  f.status = StatusOf(row);
  f.total = row.LengthBytes();
  // A completed row may no longer know its length; the finished file's length then stands in.
  if (f.total == 0 && row.StateImage() == TransferRow::kCompleted) f.total = facts.finishedLength;
  // With an unknown length the bytes done are their own limit: total 0 and doneBytes 500 give have
  // 500, while percent below stays 0.
  f.have = std::min(HaveBytes(row, f.total), f.total == 0 ? row.doneBytes : f.total);
  // Completed is 1.0 even when the length is 0, and the test of total prevents a division by zero.
  f.percent = row.StateImage() == TransferRow::kCompleted ? 1.0
              : f.total > 0 ? static_cast<double>(f.have) / static_cast<double>(f.total)
                            : 0.0;
  json object = json::object();
  for (const std::string& field : fields) {
    // Unknown names are left out of the object. The check uses the full name and must come before
    // Value, which sees only the hash and could take a stranger for a known field.
    if (!IsKnownField(field)) continue;
    // A field asked for twice is simply written again.
    object[field] = Value(Key(field), row, facts, f);
  }
  return object;
}

}  // namespace mirelune::rpc
