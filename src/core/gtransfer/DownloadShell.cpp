/*
 * Runs the download of one file from many hosts. Tick drives it: it opens connections to hosts
 * from a list kept in order of speed, lets the chunk plan check whether the bytes are complete,
 * searches again for sources, writes the state file and clears away closed connections. A complete
 * file passes through FileComplete and MoveToLibrary to Moved, with the slow copying on the disk
 * worker. The flags active_, dead_, moving_, movePending_ and checkingLibrary_ decide which steps
 * may run, and LoadBackup rebuilds a download from what ToState recorded.
 */
#include "core/gtransfer/DownloadShell.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "core/app/MessageTarget.h"
#include "core/app/Messages.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/common/Base32.h"
#include "core/common/Sha1.h"
#include "core/common/Trace.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/route/GnutellaRouter.h"
#include "core/gnutella/route/ReceivedQueryHit.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gtransfer/DownloadConnection.h"
#include "core/gtransfer/DownloadNames.h"
#include "core/gtransfer/FinishedFileMove.h"
#include "core/gtransfer/GnutellaDownloads.h"
#include "core/net/DiskWorker.h"
#include "core/net/EventLoop.h"
#include "core/search/NameText.h"
#include "core/search/QueryHitConversion.h"
#include "core/search/ResultGroup.h"

namespace mirelune {
namespace fs = std::filesystem;

DownloadShell::DownloadShell(CGnuDoc& doc, MessageTarget* window, int id)
    : doc_(doc), window_(window), id_(id), plan_(*this) {
  plan_.SetDiskWorker(doc_.Disk());
}

// The disk jobs hold `this`, so they are settled before any member goes. The connections are the
// plan's range holders and are destroyed before its files are closed.
DownloadShell::~DownloadShell() {
  FinishLibraryCheck();
  plan_.SettleMerge(true);
  FinishMove();
  connections_.clear();
  plan_.CloseFiles();
}

fs::path DownloadShell::PartialFolder(const CGnuDoc& doc) {
  return fs::path(doc.BaseDirectory()) / kPartialFolder;
}

std::unique_ptr<DownloadShell> DownloadShell::FromGroup(CGnuDoc& doc, MessageTarget* window,
                                                        int id, const ResultGroup& group,
                                                        const std::string& searchText,
                                                        const Guid& searchGuid) {
  auto shell = std::make_unique<DownloadShell>(doc, window, id);
  // The name comes from the network and becomes part of a path, so it is reduced to a safe base
  // name first.
  shell->name_ = SafeFileName::Sanitize(BaseNameOf(group.name));
  shell->search_ = SearchWordsOf(searchText);
  shell->searchGuid_ = searchGuid;
  shell->sha1_ = group.sha1;
  if (const DownloadHost* first = group.FirstHost()) shell->bitprint_ = first->bitprint;
  shell->fileLength_ = group.size;
  shell->avgSpeed_ = group.averageSpeed;
  shell->plan_.Start(shell->fileLength_);
  // Needs the name, length, search words and hash set above, because the partial file's name is
  // made of them. When the files cannot be set up there is no download, and the caller gets null.
  if (!shell->SetUpFiles()) return nullptr;
  for (const DownloadHost* host : group.hosts) shell->AddHost(*host);
  return shell;
}

bool DownloadShell::SetUpFiles() {
  // The same four values must give the same name after a restart: LoadBackup finds the partial
  // file again this way, and StatePath builds on it.
  partialName_ = PartialFileName(name_, fileLength_, search_, sha1_);
  const fs::path folder = PartialFolder(doc_);
  return plan_.SetFiles(folder, partialName_, folder / kChunkFolder, name_);
}

fs::path DownloadShell::StatePath() const {
  // One state file per partial file: two downloads of one name never share it.
  return PartialFolder(doc_) / (partialName_ + ".nfo");
}

namespace {

// The file of the download directory that holds this file under its name or a renumbered one
// ("x.mp3", "x 1.mp3", ...): same length and the same SHA1; empty when there is none. Only asked
// when a state file's partial file is missing, so reading a candidate costs nothing in the usual
// case. Stops (finding nothing) once `abandon` is set.
fs::path FinishedCopyIn(const fs::path& directory, const std::string& name, int64_t length,
                        const std::string& sha1, const std::atomic<bool>& abandon) {
  // Without a hash a file of the same name and length proves nothing, so none is reported.
  if (sha1.empty() || length <= 0) return {};
  const fs::path named(name);
  const std::string stem = named.stem().string(), extension = named.extension().string();
  std::error_code ec;
  std::vector<char> block(1 << 20);
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
    const std::string candidate = entry.path().filename().string();
    // A cheap first sieve: for "x.mp3" it lets "x 1.mp3" through but also "xyz.mp3". The length
    // and the hash below settle which one is really the file.
    if (candidate.rfind(stem, 0) != 0 || entry.path().extension().string() != extension) continue;
    if (!entry.is_regular_file(ec) || entry.file_size(ec) != static_cast<uint64_t>(length))
      continue;
    // O_NONBLOCK keeps the open from hanging if the entry has been replaced by a pipe since it was
    // checked.
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    Sha1 hash;
    ssize_t n = 0;
    // The flag is looked at before each block of 1 MiB, so whoever abandons the search waits for
    // about one read, not for a whole file.
    while (!abandon.load() && (n = ::read(fd, block.data(), block.size())) > 0)
      hash.Update(block.data(), static_cast<size_t>(n));
    ::close(fd);
    if (abandon.load()) return {};
    // After a read error the hash covers only part of the file and says nothing; the next
    // candidate is tried.
    if (n < 0) continue;
    const Sha1Digest digest = hash.Final();
    if (Base32Encode(digest.data(), digest.size()) == sha1) return entry.path();
  }
  return {};
}

}  // namespace

std::unique_ptr<DownloadShell> DownloadShell::LoadBackup(CGnuDoc& doc, MessageTarget* window,
                                                         int id, const std::string& name,
                                                         const std::string& sha1) {
  // Both names go through ReduceDoubleSpaces, so a difference in repeated spaces alone does not
  // hide the state file.
  const std::string wanted = ReduceDoubleSpaces(BaseNameOf(name));
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(PartialFolder(doc), ec)) {
    if (entry.path().extension() != ".nfo" || !entry.is_regular_file(ec)) continue;
    const std::optional<DownloadState> state = ReadDownloadState(entry.path());
    if (!state || ReduceDoubleSpaces(state->name) != wanted) continue;
    // An empty `sha1` asks by name only, and the first state file that fits is taken.
    if (!sha1.empty() && state->sha1 != sha1) continue;
    auto shell = std::make_unique<DownloadShell>(doc, window, id);
    // Made safe again although it was when saved: the state file is input like any other, and this
    // name becomes part of a path.
    shell->name_ = SafeFileName::Sanitize(state->name);
    shell->search_ = state->search;
    shell->searchGuid_ = state->searchGuid;
    shell->sha1_ = state->sha1;
    shell->bitprint_ = state->bitprint;
    shell->fileLength_ = state->fileLength;
    shell->avgSpeed_ = state->avgSpeed;
    shell->active_ = state->active;
    shell->dead_ = state->dead;
    // Asked before SetUpFiles hands these paths to the plan, so that the answer is about what the
    // last run left behind.
    const bool partialThere =
        fs::exists(PartialFolder(doc) / PartialFileName(shell->name_, shell->fileLength_,
                                                        shell->search_, shell->sha1_),
                   ec);
    if (!shell->SetUpFiles()) return nullptr;
    shell->plan_.Restore(state->fileLength, state->stopPos, state->overlap,
                         static_cast<int32_t>(state->familyAge));
    for (const ChunkState& c : state->chunks) {
      // The path recorded in the state file is not taken over; the plan gets only the chunk's name
      // and its numbers.
      DownloadChunk chunk;
      chunk.Name = c.name;
      chunk.Sha1Hash = c.sha1;
      chunk.StartPos = c.startPos;
      chunk.FileLength = c.fileLength;
      chunk.OverlapBytes = c.overlapBytes;
      chunk.ChunkColor = c.chunkColor;
      chunk.HostFamily = static_cast<int32_t>(c.hostFamily);
      shell->plan_.RestoreChunk(std::move(chunk));
    }
    // A download that had begun, no partial file, and the finished file in the library: the
    // process stopped right after the move, before this state file went. Nothing is left to
    // resume (a fresh partial file would come there a second time). A download recorded before
    // its turn has no partial file yet and is left alone.
    const bool begun = state->active || state->completed > 0;
    // A file that is already whole needs only its move, so its hosts are not brought back.
    if (shell->plan_.Completed() < shell->fileLength_) {
      for (const HostState& h : state->hosts) {
        DownloadHost host;
        host.name = h.name;
        host.nameLower = ToLower(h.name);
        host.sha1 = h.sha1;
        host.bitprint = h.bitprint;
        host.fileIndex = h.fileIndex;
        host.size = static_cast<uint32_t>(h.size);
        // An address that cannot be read becomes 0, and the test at the end of the loop leaves
        // that host out.
        host.address = ParseDottedAddress(h.host).value_or(0);
        host.port = static_cast<uint16_t>(h.port);
        host.speed = h.speed;
        host.vendor = h.vendor;
        host.firewalled = h.firewall;
        host.busy = h.busy;
        host.stable = h.stable;
        host.measuredSpeed = h.actualSpeed;
        std::copy(h.pushId.begin(), h.pushId.end(), host.serventId.begin());
        host.hops = 7;
        if (host.address != 0 && host.port != 0) shell->AddHost(host);
      }
    }
    shell->reSearchPending_ = true;
    // AddHost has set this for each host, but what was just read is already on disk.
    shell->dirty_ = false;
    if (begun && !partialThere && !shell->sha1_.empty() && shell->fileLength_ > 0)
      shell->LookInLibrary(entry.path());
    return shell;
  }
  return nullptr;
}

void DownloadShell::AddHost(const DownloadHost& h) {
  // A host we could never reach, or ourselves, is no source.
  if (h.address == 0 || h.port == 0 || !doc_.IsNotSelf(DottedAddress(h.address), h.port)) return;
  // A known host is refreshed in place and not listed twice. It may be tried at once, since the
  // wait is cleared and `fresh` set, but a `bad` mark stays.
  for (ShellHost& known : hosts_) {
    if (known.result.address == h.address && known.result.port == h.port) {
      known.result.fileIndex = h.fileIndex;
      known.result.name = h.name;
      known.result.nameLower = h.nameLower.empty() ? ToLower(h.name) : h.nameLower;
      known.result.vendor = h.vendor;
      known.result.node = h.node;
      known.result.hops = h.hops;
      known.result.serventId = h.serventId;
      known.retryWait = 0;
      known.retryAllowed = false;
      known.fresh = true;
      dirty_ = true;
      return;
    }
  }
  ShellHost added;
  added.result = h;
  if (added.result.nameLower.empty()) added.result.nameLower = ToLower(h.name);
  // Keeps the list falling by speed, which is the order StartConnections tries it in. A new host
  // goes before its equals: 50 added to 100, 50, 50 lands in second place.
  const auto at = std::find_if(hosts_.begin(), hosts_.end(), [&](const ShellHost& known) {
    return !(known.result.speed > h.speed);
  });
  hosts_.insert(at, std::move(added));
  dirty_ = true;
}

// The pointer is good only until the host list changes; AddHost may insert and move the entries.
ShellHost* DownloadShell::FindHost(uint32_t address, uint16_t port) {
  for (ShellHost& h : hosts_) {
    if (h.result.address == address && h.result.port == port) return &h;
  }
  return nullptr;
}

double DownloadShell::ReceiveRate() const {
  double rate = 0;
  for (const auto& c : connections_) rate += c->Speed();
  return rate;
}

size_t DownloadShell::ConnectingCount() const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(), [](const auto& c) {
    return c->GetStatus() == DownloadConnection::Status::kConnecting;
  }));
}

// Borrowed pointers, to be used up before a connection is added or erased.
std::vector<RangeHolder*> DownloadShell::Holders() const {
  std::vector<RangeHolder*> all;
  all.reserve(connections_.size());
  for (const auto& c : connections_) all.push_back(c.get());
  return all;
}

void DownloadShell::SendStatus(const std::string& text) {
  statusText_ = text;
  if (window_ != nullptr) window_->Send(MakeDownloadStatus(id_, text));
}

void DownloadShell::Report() {
  // Without reportNow_ two calls only count and the third one reports, so the window hears from a
  // download on every third Tick.
  if (!(reportNow_ || reportPhase_ == 2)) {
    ++reportPhase_;
    return;
  }
  reportNow_ = false;
  reportPhase_ = 0;
  // Lengths up to 100 bytes are left out so that the divisor fileLength_ / 100 below cannot be 0.
  // A complete file gets its "100%" elsewhere.
  if (plan_.Completed() >= fileLength_ || fileLength_ <= 100) return;
  int64_t total = plan_.Completed();
  for (const auto& c : plan_.Chunks()) total += c->BytesCompleted;
  char text[96];
  if (total != 0) {
    // 1250000 bytes of 5000000 show as "1250 kBytes(25%)". Dividing the length first avoids the
    // product total * 100.
    std::snprintf(text, sizeof text, "%lld kBytes(%lld%%)", static_cast<long long>(total / 1000),
                  static_cast<long long>(total / (fileLength_ / 100)));
  } else {
    std::snprintf(text, sizeof text, "Need More Resource, Trying %zu in %zu", rotating_,
                  hosts_.size());
  }
  SendStatus(text);
  if (window_ != nullptr) window_->Send(MakeDownloadHosts(id_, static_cast<int64_t>(hosts_.size())));
}

void DownloadShell::Tick() {
  // A disk job is using the files; its completion clears the flag and ordinary ticks go on.
  if (moving_ || checkingLibrary_) return;
  // The file is whole and only its move has failed, so nothing but the countdown to the next try
  // runs.
  if (movePending_) {
    if (--moveRetryIn_ <= 0) MoveToLibrary();
    return;
  }
  Report();
  if (!dead_) {
    if (plan_.BytesDone() >= fileLength_) {
      std::vector<RangeHolder*> all = Holders();
      // Repeated until CheckComplete returns false, as one call may leave more to settle.
      while (plan_.CheckComplete(all)) {
      }
    }
    for (ShellHost& h : hosts_) {
      if (h.retryWait > 0) --h.retryWait;
    }
  }
  if (active_) {
    const bool receiving = std::any_of(connections_.begin(), connections_.end(),
                                       [](const auto& c) { return c->IsReceiving(); });
    // More sources while receiving, unless a download limit is set and the combined rate is
    // near the highest seen: a download from several hosts at once is the point.
    const double highest = doc_.HighestReceiveRate();
    const bool limited = doc_.Config().bandwidthDown > 0 && highest > 0 &&
                         doc_.Nodes().ReceiveRate() >= 0.6 * highest;
    // The limit counts only while something is being received: with nothing coming in, new hosts
    // are tried however busy the other downloads are.
    if (!receiving || !limited) StartConnections();
  } else if (dead_) {
    // Closed here and erased by RemoveClosedConnections at the end of this same tick.
    for (const auto& c : connections_) c->Close();
  }
  if (!dead_) {
    ++ticks_;
    // At one tick a second this searches after 5 minutes, after 20 minutes and then once an hour.
    if (ticks_ == 300 || ticks_ == 1200 || ticks_ % 3600 == 0) reSearchPending_ = true;
    if (reSearchPending_) ReSearchStep();
  }
  // Not while this download's merge writes on the disk worker: an fsync then waits behind its
  // writes (hundreds of ms), and the state file from before the merge reads back as sound.
  if (dirty_ && !dead_ && !plan_.Merging() && !doc_.Nodes().stateFileTurn) {
    // stateFileTurn belongs to the shared node manager: a shell that finds it set keeps its dirty_
    // and writes on a later tick, which spreads the writes of many downloads.
    WriteBackup();
    dirty_ = false;
    doc_.Nodes().stateFileTurn = true;
  }
  // A connection may close during its step, so erasing waits until the loop over the list is over.
  for (const auto& c : connections_) c->Tick();
  RemoveClosedConnections();
}

void DownloadShell::RemoveClosedConnections() {
  for (size_t i = 0; i < connections_.size();) {
    if (connections_[i]->GetStatus() != DownloadConnection::Status::kClosed) {
      ++i;
      continue;
    }
    // The next connection slides into place i, so the index stays where it is.
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
    if (!dead_) {
      // Collected anew after each erase, because an older list would still point to the destroyed
      // connection. The plan is asked again since a holder less may let it finish a chunk or the
      // file.
      std::vector<RangeHolder*> all = Holders();
      while (plan_.CheckComplete(all)) {
      }
      dirty_ = true;
    }
  }
}

void DownloadShell::ConnectionClosed() {
  EventLoop* loop = doc_.Nodes().Loop();
  // One posted clean-up serves all connections that close before it runs. Without a loop the next
  // Tick does the erasing.
  if (loop == nullptr || alive_->settlePosted) return;
  alive_->settlePosted = true;
  // Not from inside the closing connection's own callback: on the loop's next turn.
  loop->Post([this, weak = std::weak_ptr<Alive>(alive_)] {
    // The shell may be destroyed before the loop gets here. `this` is touched only after the weak
    // pointer has shown that it still exists.
    const std::shared_ptr<Alive> alive = weak.lock();
    if (!alive) return;
    alive->settlePosted = false;
    RemoveClosedConnections();
  });
}

void DownloadShell::Activate(int activeDownloads) {
  if (active_ || dead_ || checkingLibrary_) return;
  const int maximum = doc_.Config().maxDownloads;
  // A maximum of 0 means no limit; otherwise the download stays waiting while enough others are
  // active.
  if (maximum != 0 && activeDownloads >= maximum) return;
  rotating_ = 1;
  // With all bytes there no host is needed: the plan is asked to conclude the file instead of the
  // download becoming active.
  if (plan_.BytesDone() < fileLength_) {
    active_ = true;
    dead_ = false;
  } else {
    std::vector<RangeHolder*> all = Holders();
    while (plan_.CheckComplete(all)) {
    }
  }
}

void DownloadShell::StartNow(int activeDownloads) {
  if (checkingLibrary_) return;
  Activate(activeDownloads);
  // Opens the first connections now instead of on the next tick, also for a download that was
  // active before.
  if (active_) StartConnections();
}

void DownloadShell::StartConnections() {
  if (hosts_.empty()) return;
  // This counter only feeds the "Trying" status text; the loop below starts at the fastest host
  // each time.
  rotating_ = rotating_ >= hosts_.size() ? 1 : rotating_ + 1;
  // Up to 30 hosts give one start per tick, 31 give two and 61 give three, so a long list is
  // worked through in about 30 ticks.
  const size_t perTick = (hosts_.size() - 1) / 30 + 1;
  size_t started = 0;
  for (size_t i = 0; i < hosts_.size() && started < perTick; ++i) {
    ShellHost& h = hosts_[i];
    // A host gets its first try through `fresh`; after that it needs retryAllowed and a wait that
    // has run out.
    if (h.bad || !(h.retryAllowed || h.fresh) || h.retryWait != 0) continue;
    // The limit is not about this host, so the others would meet it too and the pass ends.
    if (!doc_.CanOpenConnection()) break;
    // One connection per address, whatever the port: two entries of one machine are not used side
    // by side.
    const bool sameAddress = std::any_of(connections_.begin(), connections_.end(), [&](const auto& c) {
      return c->Address() == h.result.address;
    });
    if (sameAddress) continue;
    h.error.clear();
    const ShellHost copy = h;
    auto connection = std::make_unique<DownloadConnection>(*this, copy);
    // Start may add to the host list (it does not), but the host is found again by address.
    const bool ok = connection->Start();
    ShellHost* host = FindHost(copy.result.address, copy.result.port);
    if (ok) connections_.push_back(std::move(connection));
    // Done whether Start succeeded or not, so a host that fails at once is not tried again on
    // every tick. Failed starts count towards perTick as well.
    if (host != nullptr) {
      ++host->attempts;
      host->fresh = false;
      host->retryWait = kRetryWait;
    }
    ++started;
  }
}

void DownloadShell::ReSearchStep() {
  reSearchPending_ = false;
  if (doc_.Nodes().NodeCount() == 0) {
    // Stays pending, so each tick looks again until a node is connected.
    reSearchPending_ = true;  // nobody to ask yet
    return;
  }
  SendReQuery();
}

void DownloadShell::SendReQuery() {
  // A fresh GUID each time: peers drop one they have seen. Hits for it come back here.
  Guid guid;
  if (!NewGuid(&guid)) return;
  searchGuid_ = guid;
  reSearchGuids_.push_back(guid);
  // Only the last 16 searches are remembered; OwnsGuid no longer claims hits for older ones.
  if (reSearchGuids_.size() > 16) reSearchGuids_.erase(reSearchGuids_.begin());
  doc_.Router().RememberOwnGuid(guid);
  const std::string urn = sha1_.empty() ? "urn:" : "urn:sha1:" + sha1_;
  doc_.Nodes().SendToConnected(
      BuildQuery(guid, 0, search_, {urn}, OwnQueryFlags(doc_.Firewalled())), 3);
}

bool DownloadShell::OwnsGuid(const Guid& guid) const {
  return std::find(reSearchGuids_.begin(), reSearchGuids_.end(), guid) != reSearchGuids_.end();
}

void DownloadShell::OnReSearchHit(const ReceivedQueryHit& hit) {
  const QueryHitRecord record = ToQueryHitRecord(hit.payload);
  const HitContext context{hit.node, hit.hops};
  for (const QueryHitFile& file : record.results) {
    // Only the very same file is a source: equal length and equal hash. A download without a hash
    // takes only results that carry none.
    if (static_cast<int64_t>(file.size) != fileLength_ || file.sha1 != sha1_) continue;
    AddHost(DownloadHost::FromHit(record, file, context));
  }
}

bool DownloadShell::TakeGiv(int handle, uint32_t fileIndex, const Guid& servent,
                            const std::string& lowerName, const std::string& givText) {
  if (checkingLibrary_) return false;
  for (ShellHost& h : hosts_) {
    if (h.result.fileIndex != fileIndex || h.result.nameLower != lowerName) continue;
    // File index, lower-cased name and servent id must all agree before the handle is taken. On
    // false the handle has not been touched and stays with the caller.
    if (!std::equal(servent.begin(), servent.end(), h.result.serventId.begin())) continue;
    h.log.clear();
    h.error.clear();
    h.retryAllowed = true;
    active_ = true;
    dead_ = false;
    const ShellHost copy = h;
    auto connection = std::make_unique<DownloadConnection>(*this, copy);
    if (ShellHost* host = FindHost(copy.result.address, copy.result.port)) host->log = givText;
    DownloadConnection* raw = connection.get();
    // Listed before it starts, so anything its start sets off finds it among the connections. If
    // the start fails it is closed but stays listed for the usual clean-up, and the GIV still
    // counts as taken.
    connections_.push_back(std::move(connection));
    if (!raw->StartPushed(handle)) raw->Close();
    return true;
  }
  return false;
}

void DownloadShell::Cancel() {
  // A merge's copy (or a look in the library) under way stops; it is made again when the
  // download resumes.
  FinishLibraryCheck();
  plan_.SettleMerge(true);
  // Set before the connections close, because the clean-up of closed connections asks the plan to
  // finish files only while the download is not dead. A move under way is not stopped here.
  dead_ = true;
  active_ = false;
  for (const auto& c : connections_) c->Close();
  connections_.clear();
  plan_.CloseFiles();
}

void DownloadShell::DeleteFiles() {
  // Lets a running move end first: its outcome decides whether the partial file is still there to
  // delete or has become the finished file.
  FinishMove();
  Cancel();
  std::error_code ec;
  const fs::path folder = PartialFolder(doc_);
  // Only paths below the partial folder may be deleted. The path is normalised first, so
  // "folder/../x" comes out as "../x" and is refused.
  auto inside = [&folder](const fs::path& p) {
    const fs::path relative = p.lexically_normal().lexically_relative(folder);
    return !p.empty() && !relative.empty() && *relative.begin() != "..";
  };
  // The names go at once; the space of a file of some GiB is freed where its last handle closes,
  // which is on the disk worker.
  std::vector<int> handles;
  auto remove = [&](const fs::path& path) {
    // Opened before the removal, so the open handle keeps the data and the removal only drops the
    // name. With O_NOFOLLOW a symbolic link is not opened; the link itself is removed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    fs::remove(path, ec);
    if (fd >= 0) handles.push_back(fd);
  };
  if (!finished_ && inside(plan_.PartialPath())) remove(plan_.PartialPath());
  for (const auto& chunk : plan_.Chunks()) {
    if (inside(chunk->Path)) remove(chunk->Path);
  }
  fs::remove(StatePath(), ec);
  // Otherwise the next Tick could write back the state file that has just been removed.
  dirty_ = false;
  DiskWorker::Run(doc_.Disk(), [handles = std::move(handles)]() -> DiskWorker::Done {
    for (const int fd : handles) ::close(fd);
    return {};
  });
}

void DownloadShell::MarkAddressBad(uint32_t address) {
  // Covers every port of the address. StartConnections skips these hosts, and a later AddHost does
  // not lift the mark.
  for (ShellHost& h : hosts_) {
    if (h.result.address == address) h.bad = true;
  }
}

void DownloadShell::FileComplete() {
  // Both flags change before the move begins, so no tick opens connections for a whole file, and
  // the partial file is closed before it is moved.
  active_ = false;
  dead_ = true;
  plan_.ClosePartialFile();
  SendStatus("100%");
  MoveToLibrary();
}

void DownloadShell::MoveToLibrary() {
  const std::string& configured = doc_.Config().downloadPath;
  const fs::path directory = configured.empty() ? fs::path(doc_.BaseDirectory()) : fs::path(configured);
  // The copy across file systems and its fsync go to the disk worker; nothing here touches the
  // partial file or the state file until the result is back.
  moving_ = true;
  // The job gets copies of the paths and the name, so the worker thread reads no member. The
  // members change only in the function it returns, which is the completion.
  moveJob_ = DiskWorker::Run(
      doc_.Disk(),
      [this, from = plan_.PartialPath(), directory, name = name_]() -> DiskWorker::Done {
        fs::path to = MoveWithoutReplacing(from, directory, name);
        // errno belongs to the thread, so the reason has to be turned into text on the worker,
        // straight after the failed move.
        std::string reason = to.empty() ? std::strerror(errno) : std::string();
        return [this, directory, to = std::move(to), reason = std::move(reason)] {
          moving_ = false;
          moveJob_ = 0;
          Moved(directory, to, reason);
        };
      });
}

void DownloadShell::LookInLibrary(const fs::path& statePath) {
  const std::string& configured = doc_.Config().downloadPath;
  const fs::path directory =
      configured.empty() ? fs::path(doc_.BaseDirectory()) : fs::path(configured);
  // Holds back Tick, Activate, StartNow and TakeGiv until the result is there, so no connection
  // writes to a fresh partial file meanwhile.
  checkingLibrary_ = true;
  // Shared between shell and job, so the flag exists as long as either still looks at it.
  checkAbandon_ = std::make_shared<std::atomic<bool>>(false);
  statusText_ = "Looking for the finished file in " + directory.string();
  // False without a disk worker; the completion then does not start the download itself.
  const bool later = doc_.Disk() != nullptr;
  // Hashing a candidate of some GiB takes seconds: on the disk worker, with the result back here.
  checkJob_ = DiskWorker::Run(
      doc_.Disk(),
      [this, directory, name = name_, length = fileLength_, sha1 = sha1_, statePath, later,
       abandon = checkAbandon_]() -> DiskWorker::Done {
        fs::path found = FinishedCopyIn(directory, name, length, sha1, *abandon);
        return [this, found = std::move(found), statePath, later, abandon] {
          checkingLibrary_ = false;
          checkJob_ = 0;
          // Whoever abandoned the search goes on with its own changes; this result must not start
          // or finish the download.
          if (abandon->load()) return;
          if (found.empty()) {
            statusText_.clear();
            // Read back just now: it starts as Resume would have started it.
            if (later) StartNow(doc_.Downloads().ActiveCount());
            return;
          }
          // The process stopped right after the move, before this state file went. Nothing is
          // left to resume (a fresh partial file would come there a second time).
          Trace("DownloadShell: %s is in the library already; its state file goes", name_.c_str());
          std::error_code ec;
          fs::remove(statePath, ec);
          active_ = false;
          dead_ = true;
          finished_ = true;
          finalPath_ = found;
          // Like a finished move, so that no state file is written again for this download.
          dirty_ = false;
          SendStatus("100%");
        };
      });
}

void DownloadShell::FinishLibraryCheck() {
  if (!checkingLibrary_ || doc_.Disk() == nullptr) return;
  // Set before settling the job, so that the hashing stops at its next block and the wait is
  // short.
  checkAbandon_->store(true);
  doc_.Disk()->Settle(checkJob_);
  checkingLibrary_ = false;
  checkJob_ = 0;
}

void DownloadShell::FinishMove() {
  // Unlike the library search, a move is not abandoned: cutting it short would waste a copy that
  // may be nearly done. Its completion uses this shell, so it must have run before the shell goes.
  if (moving_ && doc_.Disk() != nullptr) doc_.Disk()->Settle(moveJob_);
}

void DownloadShell::Moved(const fs::path& directory, const fs::path& to,
                          const std::string& reason) {
  finalPath_ = to;
  // An empty path means that the move failed.
  if (finalPath_.empty()) {
    Trace("DownloadShell: the finished %s cannot be moved to %s: %s", name_.c_str(),
          directory.c_str(), reason.c_str());
    // The whole file stays where it is, and so does its state file: the move is tried again
    // in a while, and after a restart.
    if (!movePending_) {
      // Has to be set before WriteBackup: ToState records the download as not dead only while a
      // move is pending, and that lets the next start complete it. Later failures only restart the
      // countdown.
      movePending_ = true;
      WriteBackup();
    }
    moveRetryIn_ = kMoveRetryTicks;
    SendStatus("Cannot move into " + directory.string() + ": " + reason + " (trying again)");
    return;
  }
  movePending_ = false;
  finished_ = true;
  SendStatus("100%");
  std::error_code ec;
  // Goes only after the file has reached its place. If the process stops between the two,
  // LookInLibrary sorts it out on the next start.
  fs::remove(StatePath(), ec);
  doc_.Share().RequestRescan();
  dirty_ = false;  // finished: no state file comes back
}

void DownloadShell::AddAltLocation(const AltLocation& location) {
  for (AltLocation& known : altLocations_) {
    // A repeated location only gets the newer time and keeps its place; when the list is full the
    // entry at the front goes first.
    if (known.SameAs(location)) {
      known.time = location.time;
      return;
    }
  }
  altLocations_.push_back(location);
  while (altLocations_.size() > kMaxAltLocations) altLocations_.erase(altLocations_.begin());
}

void DownloadShell::AddAltLocations(const std::string& headerValue) {
  std::string text;
  // Line breaks and tabs become spaces, so a header folded over several lines splits like a single
  // one.
  for (const char c : headerValue) text += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  const std::time_t now = std::time(nullptr);
  size_t at = 0;
  // With `at` one past the last comma the loop always ends: "a,b" gives the items at 0 and 2, then
  // `at` is 4. An empty item does not parse and is skipped.
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(at, comma - at);
    at = comma + 1;
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    std::optional<AltLocation> location = ParseAltLocation(item, now);
    if (!location || location->host.empty() || location->name.empty() || location->index == 0)
      continue;
    // The entry takes this download's hash, whatever its own text said.
    location->sha1 = sha1_;
    // Only dotted addresses are used, names are not looked up, and the port must fit 16 bits
    // because it is narrowed below.
    const std::optional<uint32_t> address = ParseDottedAddress(location->host);
    if (!address || location->port <= 0 || location->port > 65535 || !doc_.IsHostAllowed(*address))
      continue;
    AddAltLocation(*location);
    DownloadHost host;
    host.name = location->name;
    host.nameLower = ToLower(location->name);
    host.sha1 = sha1_;
    host.fileIndex = location->index;
    host.size = static_cast<uint32_t>(fileLength_);
    host.address = *address;
    host.port = static_cast<uint16_t>(location->port);
    host.hops = 7;
    // An address and port already in the list are refreshed there, not added twice.
    AddHost(host);
  }
}

std::vector<std::string> DownloadShell::AltLocationTexts(uint32_t address) const {
  std::vector<const AltLocation*> pick;
  for (const AltLocation& a : altLocations_) {
    // A host need not be told about itself.
    if (a.host != DottedAddress(address)) pick.push_back(&a);
  }
  static thread_local std::mt19937 random{std::random_device{}()};
  // Shuffled so that different hosts hear of different locations when more than five are known.
  std::shuffle(pick.begin(), pick.end(), random);
  std::vector<std::string> texts;
  for (size_t i = 0; i < pick.size() && i < 5; ++i) texts.push_back(FormatAltLocation(*pick[i]));
  return texts;
}

std::vector<HostRecord> DownloadShell::HostRecords() const {
  std::vector<HostRecord> records;
  for (const ShellHost& h : hosts_) {
    HostRecord r;
    r.address = DottedAddress(h.result.address).substr(0, HostRecord::kMaxAddress);
    r.client = h.result.vendor.substr(0, HostRecord::kMaxClient);
    for (const auto& c : connections_) {
      if (c->Address() != h.result.address) continue;
      // Divides by the whole window, unlike Speed(), which divides by the elapsed seconds: 600000
      // bytes after 10 seconds show as 10000 here and as 60000 there.
      r.speed = static_cast<uint32_t>(c->WindowBytes() / 60);
      const HeldTarget& held = c->Held();
      // A connection that holds no chunk works on the partial file, so the plan's count is shown.
      // Below 1000 bytes the size is 0 and the host still reads as trying.
      r.sizeKb = static_cast<uint32_t>((held.chunk ? held.chunk->BytesCompleted : plan_.Completed()) / 1000);
      r.status = r.sizeKb != 0 ? HostRecord::kDownloading : HostRecord::kTrying;
    }
    records.push_back(std::move(r));
  }
  return records;
}

DownloadState DownloadShell::ToState() const {
  DownloadState d;
  d.active = active_;
  d.dead = dead_ && !movePending_;  // a whole file still to be moved completes on the next start
  d.name = name_;
  d.completed = plan_.Completed();
  d.fileLength = fileLength_;
  d.filePath = (fs::path(doc_.Config().downloadPath) / name_).string();
  d.partialPath = plan_.PartialPath().string();
  d.overlap = plan_.Overlap();
  d.stopPos = plan_.StopPos();
  d.sha1 = sha1_;
  d.bitprint = bitprint_;
  d.search = search_;
  d.searchGuid = searchGuid_;
  d.familyAge = plan_.FamilyAge();
  d.avgSpeed = avgSpeed_;
  for (const auto& c : plan_.Chunks()) {
    // Filled by position, so the values must stay in the order of ChunkState's fields.
    d.chunks.push_back({c->Name, c->Path.string(), c->Sha1Hash, c->StartPos, c->FileLength,
                        c->BytesCompleted, c->OverlapBytes, c->ChunkColor, c->HostFamily});
  }
  // Attempts, waits and the `bad` mark are not saved, so after a restart each restored host gets a
  // first try again.
  for (const ShellHost& h : hosts_) {
    HostState s;
    s.name = h.result.name;
    s.sha1 = h.result.sha1;
    s.bitprint = h.result.bitprint;
    s.fileIndex = h.result.fileIndex;
    s.size = h.result.size;
    s.host = DottedAddress(h.result.address);
    s.port = h.result.port;
    s.speed = h.result.speed;
    s.vendor = h.result.vendor;
    s.firewall = h.result.firewalled;
    s.busy = h.result.busy;
    s.stable = h.result.stable;
    s.actualSpeed = h.result.measuredSpeed;
    std::copy(h.result.serventId.begin(), h.result.serventId.end(), s.pushId.begin());
    d.hosts.push_back(std::move(s));
  }
  return d;
}

void DownloadShell::WriteBackup() {
  std::error_code ec;
  // A failure here is not looked at, because the write below then fails as well and leaves the
  // trace.
  fs::create_directories(PartialFolder(doc_), ec);
  if (!WriteDownloadState(StatePath(), ToState()))
    Trace("DownloadShell: cannot write %s", StatePath().c_str());
}

}  // namespace mirelune
