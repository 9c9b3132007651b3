/*
 * Keeps the session's torrents and the magnets still fetching metadata, and runs them from one
 * Tick. A torrent file goes through StartTorrent, which copies it under its info hash and has Load
 * open it, and then through ResumeTorrent, which opens the shared socket and announces. A magnet
 * goes through its fetcher first, and StartFetched then sends the result down the same path.
 * Incoming peers are matched to a torrent by info hash in RouteIncoming. Removal during a tick is
 * deferred, and event announces outlive their torrent in farewells_.
 */
#include "core/bittorrent/TorrentList.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <exception>
#include <system_error>
#include <thread>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentCopies.h"
#include "core/bittorrent/meta/MagnetLink.h"
#include "core/bittorrent/meta/MetadataFetcher.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/bittorrent/peer/SeedRecord.h"
#include "core/bittorrent/peer/TorrentListener.h"
#include "core/bittorrent/tracker/TrackerClient.h"
#include "core/common/FileUtil.h"
#include "core/common/Trace.h"

namespace mirelune {
namespace {

constexpr std::string_view kExtension = ".torrent";
// 16u << 20 is 16 * 1,048,576 = 16,777,216 bytes, the bound ReadFile is given for a torrent file.
constexpr size_t kMaxTorrentFile = 16u << 20;

bool EndsWithTorrent(const std::string& name) {
  // A name that is nothing but the extension does not count, so stripping it cannot leave an empty
  // name. "a.TORRENT" (9 characters) passes and is cut to "a"; ".torrent" (8) does not pass.
  if (name.size() <= kExtension.size()) return false;
  std::string tail = name.substr(name.size() - kExtension.size());
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == kExtension;
}

}  // namespace

TorrentList::TorrentList(EventLoop& loop, std::filesystem::path baseDirectory,
                         std::function<ProxyCode()> proxyChoice,
                         std::function<std::string()> downloadPath, uint16_t basePort)
    : loop_(loop),
      baseDirectory_(std::move(baseDirectory)),
      proxyChoice_(std::move(proxyChoice)),
      downloadPath_(std::move(downloadPath)),
      basePort_(basePort) {}

// Stops each torrent before collecting its event announces, so that those StopAll brings about are
// waited for as well. The members themselves go afterwards, in reverse order of declaration: the
// listener first, the torrents before the DHT node.
TorrentList::~TorrentList() {
  // The magnets' DHT lookups are cancelled while the node is still there.
  magnets_.clear();
  for (const auto& t : torrents_) {
    Trace("Delete CBTControl");
    t->StopAll();
    for (auto& a : t->TakeEventAnnounces()) farewells_.push_back(std::move(a));
  }
  // A short, bounded wait: the trackers should hear we are gone, but quitting must not hang.
  const auto until = std::chrono::steady_clock::now() + kFarewellWait;
  // Polls every 20 ms until no announce is busy or the 2000 ms are over. The limit covers all
  // announces together, not each one.
  while (FarewellsPending() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Whatever is still busy at the deadline is told to stop before the objects are destroyed.
  for (auto& a : farewells_) a->RequestStop();
}

size_t TorrentList::FarewellsPending() const {
  return static_cast<size_t>(std::count_if(farewells_.begin(), farewells_.end(),
                                           [](const auto& a) { return a->Busy(); }));
}

// A second call returns true and ignores its options, since a node is there already. The node is
// kept only once Start succeeded, so no torrent or magnet is handed a node that failed; those
// added later get it in Load and StartMagnet.
bool TorrentList::StartDht(const dht::Options& options, std::string* error) {
  if (dht_) return true;
  auto node = std::make_unique<dht::DhtNode>(loop_, options);
  if (!node->Start(error)) return false;
  dht_ = std::move(node);
  for (const auto& t : torrents_) t->SetDht(dht_.get());
  for (Magnet& m : magnets_) m.fetcher->SetDht(dht_.get());
  return true;
}

std::filesystem::path TorrentList::TemporaryDirectory() const {
  return baseDirectory_ / kTemporaryDirectoryName;
}

std::string TorrentList::DisplayNameOf(const std::filesystem::path& torrentFile) {
  std::string name = SafeFileName::Sanitize(torrentFile.filename().string());
  if (EndsWithTorrent(name)) name.resize(name.size() - kExtension.size());
  return name;
}

// Opens the copy and appends the torrent to the list only when that worked; on failure *ok is
// false, the result is null and the object is destroyed here. The list owns the returned object,
// so the pointer is good only until Drop takes it out.
CBTControl* TorrentList::Load(const std::filesystem::path& copy, const std::string& displayName,
                              bool* ok) {
  auto torrent = std::make_unique<CBTControl>(loop_, static_cast<int>(torrents_.size()), basePort_);
  CBTControl* t = torrent.get();
  // Both callbacks may be unset: the torrent then gets a default ProxyCode and an empty download
  // directory.
  t->SetProxy(proxyChoice_ ? proxyChoice_() : ProxyCode{});
  t->SetTorrentPath(copy);
  t->SetWorkingDirectory(TemporaryDirectory());
  t->SetDownloadDirectory(downloadPath_ ? downloadPath_() : std::string());
  t->SetSeedLimits(seedLimits_);
  t->SetDiskWorker(disk_);
  t->SetTorrentFolder(torrentFolder_);
  t->SetEncryption(encryption_);
  // This is 0 while nothing listens, as for the first torrent. ResumeTorrent sets the real port
  // before it announces.
  t->SetListenPort(ListeningPort());
  t->SetName(displayName);
  t->SetListenAddress(ListeningAddress());
  // Two torrents must never share a store.
  auto inUse = [this](const std::filesystem::path& dataPath) {
    // The new torrent is not in torrents_ yet, so it is not compared with itself.
    return std::any_of(torrents_.begin(), torrents_.end(),
                       [&](const auto& other) { return other->DataPath() == dataPath; });
  };
  *ok = t->OpenTorrent(copy, inUse) == 0;
  // A torrent that cannot be loaded takes no place in the list.
  if (!*ok) return nullptr;
  // The label can fall back to the torrent's own name only now, because the metainfo is read by
  // OpenTorrent. It is sanitized since it comes from the file's content.
  t->SetName(displayName.empty() ? SafeFileName::Sanitize(t->Meta().Name()) : displayName);
  t->SetDht(dht_.get());
  torrents_.push_back(std::move(torrent));
  return t;
}

// Checks the file, refuses a second torrent of the same hash, writes the copy and loads it.
// Nothing is written to disk before the first two checks pass. Each early return leaves result at
// its default of 1, and an exception becomes a refusal too, so callers need only look at result
// and error.
TorrentList::Started TorrentList::StartTorrent(const std::filesystem::path& torrentFile,
                                               std::string displayName) {
  Started started;
  try {
    if (displayName.empty()) displayName = DisplayNameOf(torrentFile);
    const std::optional<std::string> bytes = ReadFile(torrentFile, kMaxTorrentFile);
    TorrentMetainfo meta;
    // A file with parts it does not know (or without trackers) may still be usable.
    if (bytes) meta.Parse(*bytes);
    if (!bytes || !meta.Usable() || !meta.HasInfoHash()) {
      started.error = "cannot open torrent " + torrentFile.string();
      if (!meta.Error().empty()) started.error += ": " + meta.Error();
      Trace("%s", started.error.c_str());
      return started;
    }
    const std::string hex = InfoHashHex(meta.InfoHash());
    // Must come before the copy is written: an open torrent of this hash uses the same copy path.
    if (const CBTControl* open = FindByHash(hex)) {
      started.error = "the torrent " + open->Name() + " (info hash " + hex + ") is open already";
      Trace("%s", started.error.c_str());
      return started;
    }
    std::filesystem::path temp = TemporaryDirectory();
    std::error_code ec;
    std::filesystem::create_directories(temp, ec);
    const std::filesystem::path copy = CopyPathOf(temp, hex);
    // The source may be the copy itself, and then it is not written over. When no copy exists yet,
    // equivalent reports an error and returns false, so the copy gets written.
    if (!std::filesystem::equivalent(torrentFile, copy, ec) && !WriteFileAtomic(copy, *bytes)) {
      started.error = "cannot write " + copy.string();
      Trace("%s", started.error.c_str());
      return started;
    }
    bool ok = false;
    CBTControl* t = Load(copy, displayName, &ok);
    if (!ok) {
      started.error = "cannot open torrent " + torrentFile.string();
      return started;
    }
    // A torrent that is assembled already or being written out gets no new store files.
    if (!t->Assembled() && !t->Writing()) t->CreateStoreFiles();
    started.result = 0;
    started.name = t->Name();
    started.infoHash = hex;
    // Kilobytes of 1000 bytes, rounded down and capped to fit 32 bits: 2,500,999 bytes give 2500.
    uint64_t kb = t->TotalLength() / 1000;
    started.sizeKb = kb > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kb);
  } catch (const std::exception& e) {
    Trace("StartTorrent: %s", e.what());
    // Clears what was filled in before the exception, so that a refusal carries no result of 0,
    // name or hash.
    started = Started{};
    started.error = e.what();
  }
  return started;
}

// Refuses a link that does not parse, or whose hash an open torrent or a listed magnet has. A
// magnet that failed still counts as long as it is in the list. The torrent itself comes later,
// from StartFetched.
TorrentList::MagnetStarted TorrentList::StartMagnet(std::string_view uri, int jobNumber,
                                                    MessageTarget* window) {
  MagnetStarted started;
  std::optional<MagnetLink> link = MagnetLink::Parse(uri, &started.error);
  if (!link) return started;
  // The name and the duplicate check need the link, so they come before it is moved into the
  // fetcher.
  std::string name = SafeFileName::Sanitize(link->Title());
  // Only the same info hash is taken: a name is a label two torrents may share.
  bool taken = FindByHash(InfoHashHex(link->infoHash)) != nullptr ||
               std::any_of(magnets_.begin(), magnets_.end(), [&](const Magnet& m) {
                 return m.fetcher->InfoHash() == link->infoHash;
               });
  if (taken) {
    started.error = "torrent " + name + " is open already";
    return started;
  }
  auto fetcher =
      std::make_unique<MetadataFetcher>(loop_, std::move(*link), name, TemporaryDirectory(),
                                        LocalPeerInfo::MakePeerId(std::time(nullptr)), basePort_,
                                        proxyChoice_ ? proxyChoice_() : ProxyCode{});
  fetcher->SetJobNumber(jobNumber);
  // The private flag is not known before the metadata: the DHT is asked as for any link.
  fetcher->SetDht(dht_.get());
  magnets_.push_back({std::move(fetcher), window});
  started.ok = true;
  started.name = name;
  return started;
}

std::vector<const MetadataFetcher*> TorrentList::Magnets() const {
  std::vector<const MetadataFetcher*> out;
  for (const Magnet& m : magnets_) out.push_back(m.fetcher.get());
  return out;
}

// Turns fetched metadata into running torrents. A magnet with a failure is passed over but kept,
// so Magnets() goes on showing it until DropMagnet takes it. StartTorrent compares hashes with
// torrents_ only, so the magnet's own entry does not make it refuse.
void TorrentList::StartFetched() {
  for (size_t i = 0; i < magnets_.size();) {
    MetadataFetcher& f = *magnets_[i].fetcher;
    if (!f.Done() || !f.Failure().empty()) {
      ++i;
      continue;
    }
    Started started = StartTorrent(f.TorrentPath(), f.Name());
    const TorrentKey key{f.JobNumber(), started.infoHash, started.name};
    CBTControl* t = started.result == 0 ? FindByHash(started.infoHash) : nullptr;
    // The peers met while fetching are handed over before ResumeTorrent starts the announce and
    // before the fetcher is erased.
    if (t != nullptr) t->AddPeers(f.KnownPeers());
    if (t == nullptr || !ResumeTorrent(key, magnets_[i].window)) {
      f.Fail(started.error.empty() ? "the fetched torrent cannot be opened" : started.error);
      ++i;
      continue;
    }
    // i stays as it is, because the next magnet moves into this place. f is dangling from here on.
    magnets_.erase(magnets_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

CBTControl* TorrentList::LoadCopy(const TorrentKey& key) {
  const std::filesystem::path temp = TemporaryDirectory();
  std::filesystem::path copy;
  std::error_code ec;
  if (IsInfoHashHex(key.infoHash)) {
    copy = CopyPathOf(temp, key.infoHash);
    if (std::filesystem::exists(copy, ec)) {
      // The copy is found by its hash, so the link under the old name is no longer needed to find
      // it again.
      DropNamedCopy(temp, key.name, copy);
    } else {
      copy.clear();
    }
  }
  // A copy from before, named after the torrent: it gets its info-hash name once.
  if (copy.empty()) copy = AdoptNamedCopy(temp, key.name, key.infoHash);
  if (copy.empty()) return nullptr;
  bool ok = false;
  return Load(copy, SafeFileName::Sanitize(key.name), &ok);
}

// Works on a torrent in the list or loads it from its copy. The port, address and directories are
// set before StartAnnounce, so that the first announce already goes out with them. A socket that
// cannot be opened does not fail the call: the torrent is announced all the same.
bool TorrentList::ResumeTorrent(const TorrentKey& key, MessageTarget* window) {
  CBTControl* t = Find(key);
  if (t == nullptr) t = LoadCopy(key);
  if (t == nullptr) return false;
  t->SetWindow(window, key.job);
  t->SetActive(true);
  // Our real port goes into the announce.
  if (Listen()) {
    t->SetListenPort(ListeningPort());
    t->SetListenAddress(ListeningAddress());
  }
  t->SetWorkingDirectory(TemporaryDirectory());
  t->SetDownloadDirectory(downloadPath_ ? downloadPath_() : std::string());
  t->StartAnnounce();
  return true;
}

// Reads the seed records, brings old-named ones to their hash name and resumes the torrent of
// each. Records whose torrent is open already or whose name is not a clean file name are skipped
// without a line in the result.
std::vector<TorrentList::RestoredSeed> TorrentList::RestoreSeeds() {
  std::vector<RestoredSeed> out;
  std::error_code ec;
  // The paths are collected before any is handled, because the loop below renames and removes
  // files in this very directory. Sorting makes the order independent of the file system.
  std::vector<std::filesystem::path> records;
  for (std::filesystem::directory_iterator it(TemporaryDirectory(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == ".seed") records.push_back(it->path());
  }
  std::sort(records.begin(), records.end());
  for (const std::filesystem::path& record : records) {
    std::optional<SeedRecord> r = SeedRecord::Load(record);
    const std::string stem = record.stem().string();
    // The label comes from the record when it holds one. Otherwise it is the file's stem, which is
    // the hash for a new record and the torrent's name for an old one.
    TorrentKey key{-1, {}, r && !r->name.empty() ? r->name : stem};
    if (IsInfoHashHex(stem)) {
      key.infoHash = stem;
    } else {
      // A record from before, named after the torrent: it moves to its info-hash name with its
      // copy.
      const std::filesystem::path copy = AdoptNamedCopy(TemporaryDirectory(), stem, {});
      if (!copy.empty()) key.infoHash = copy.stem().string();
    }
    if (SafeFileName::Sanitize(key.name) != key.name || FindByHash(key.infoHash) != nullptr)
      continue;
    if (key.infoHash.empty() ||
        !std::filesystem::exists(CopyPathOf(TemporaryDirectory(), key.infoHash), ec)) {
      // A record without its torrent cannot seed anything.
      std::filesystem::remove(record, ec);
      continue;
    }
    RestoredSeed seed{key.name, {}};
    // A seed is no job of the list: it takes no job number.
    if (ResumeTorrent(key, nullptr)) {
      CBTControl* t = FindByHash(key.infoHash);
      // The order matters: Checking is asked first and Complete only after Seeding, so that "seed
      // limit reached" means complete but not seeding.
      seed.state = t->Checking()   ? "checking its finished files"
                   : t->Seeding()  ? "seeding"
                   : t->Complete() ? "seed limit reached"
                                   : "downloading";
    } else {
      // The path is worked out anew because AdoptNamedCopy may have moved the record. Whether the
      // record survived the failed resume tells the two reasons apart.
      const std::filesystem::path now =
          SeedRecord::PathFor(CopyPathOf(TemporaryDirectory(), key.infoHash));
      seed.state = std::filesystem::exists(now, ec) ? "cannot be opened"
                                                    : "dropped: its finished files are gone";
    }
    Trace("torrent %s: %s", seed.name.c_str(), seed.state.c_str());
    out.push_back(std::move(seed));
  }
  return out;
}

// The first field the key has decides alone: job number, else hash, else name. A key with job 5
// and a hash matches only a magnet of job 5, even if another magnet has that hash.
bool TorrentList::DropMagnet(const TorrentKey& key) {
  auto magnet = std::find_if(magnets_.begin(), magnets_.end(), [&](const Magnet& m) {
    if (key.job >= 0) return m.fetcher->JobNumber() == key.job;
    if (!key.infoHash.empty()) return InfoHashHex(m.fetcher->InfoHash()) == key.infoHash;
    return m.fetcher->Name() == key.name;
  });
  if (magnet == magnets_.end()) return false;
  // Tick is looping over magnets_ and may be inside this fetcher's own call, so erasing here would
  // pull both from under it. The entry is only marked, and Tick erases it after the loop.
  if (ticking_) {
    magnet->fetcher->Fail("stopped");
    magnet->dropped = true;  // erased when the tick is over
  } else {
    magnets_.erase(magnet);
  }
  return true;
}

bool TorrentList::StopTorrent(const TorrentKey& key) {
  // A magnet still in its metadata phase is dropped: nothing of it is on disk yet.
  if (DropMagnet(key)) return true;
  CBTControl* t = Find(key);
  if (t == nullptr) return false;
  t->StopAll();
  return true;
}

// Unlike StopTorrent, this also takes the torrent out of the list. Its event announces are moved
// to farewells_ before Drop, since they would otherwise go with the object.
bool TorrentList::RemoveTorrent(const TorrentKey& key) {
  if (DropMagnet(key)) return true;
  CBTControl* t = Find(key);
  if (t == nullptr) return false;
  // A second, old-named link of its copy goes with it.
  DropNamedCopy(TemporaryDirectory(), key.name, t->TorrentPath());
  t->DeleteFiles();
  for (auto& a : t->TakeEventAnnounces()) farewells_.push_back(std::move(a));
  Drop(t);
  return true;
}

void TorrentList::Drop(CBTControl* torrent) {
  auto it = std::find_if(torrents_.begin(), torrents_.end(),
                         [&](const auto& t) { return t.get() == torrent; });
  if (it == torrents_.end()) return;
  // While ticking, the object moves to removed_ so that Tick's raw pointers stay valid; outside a
  // tick, the erase destroys it at once.
  if (ticking_) removed_.push_back(std::move(*it));
  torrents_.erase(it);
}

std::optional<std::vector<HostRecord>> TorrentList::GetTransferHosts(int jobNumber) const {
  CBTControl* t = FindByJob(jobNumber);
  if (t == nullptr) return std::nullopt;
  return t->GetPeerRecords();
}

std::vector<TorrentFileInfo> TorrentList::Files(int job) const {
  CBTControl* t = FindByJob(job);
  return t != nullptr ? t->Files() : std::vector<TorrentFileInfo>{};
}

bool TorrentList::SetFileWanted(int job, size_t fileIndex, bool wanted) {
  CBTControl* t = FindByJob(job);
  return t != nullptr && t->SetFileWanted(fileIndex, wanted);
}

// The path is not stored here: torrents loaded or resumed later ask downloadPath_ for theirs.
void TorrentList::SetDownloadDirectory(const std::string& path) {
  for (const auto& t : torrents_) t->SetDownloadDirectory(path);
}

// Order counts here: torrents and magnets tick with ticking_ set, then what was removed or dropped
// meanwhile is destroyed, and last the fetched magnets are started.
void TorrentList::Tick() {
  // A report's receiver may remove a torrent while the list is ticked: those objects live on
  // in removed_ until the tick is over.
  std::vector<CBTControl*> snapshot;
  // Raw pointers are copied because a removal during the loop shifts torrents_. A torrent added
  // meanwhile has its first tick in the next round.
  for (const auto& t : torrents_) snapshot.push_back(t.get());
  if (listener_) listener_->Tick();
  ticking_ = true;
  for (CBTControl* t : snapshot) {
    if (t->Active()) t->Tick();
  }
  for (Magnet& m : magnets_) m.fetcher->Tick();
  ticking_ = false;
  removed_.clear();
  std::erase_if(farewells_, [](const auto& a) { return !a->Busy(); });
  std::erase_if(magnets_, [](const Magnet& m) { return m.dropped; });
  StartFetched();
}

// Does nothing when already listening. Otherwise it tries listenPort_ and then, with a fresh
// listener, port 0, which lets the system choose. When both fail the listener is reset, so
// ListeningPort gives 0.
bool TorrentList::Listen() {
  if (listener_ && listener_->Listening()) return true;
  listener_ = std::make_unique<TorrentListener>(
      loop_,
      [this](const PeerHandshake& h, int handle, const std::string& address, uint16_t port,
             EncryptedStream* stream) { return RouteIncoming(h, handle, address, port, stream); });
  // Set before Start, so that the first connection already meets the current encryption mode.
  ConfigureListener();
  if (listener_->Start(listenPort_)) return true;
  if (listenPort_ != 0) {
    listener_ = std::make_unique<TorrentListener>(
        loop_, [this](const PeerHandshake& h, int handle, const std::string& address, uint16_t port,
                      EncryptedStream* stream) {
          return RouteIncoming(h, handle, address, port, stream);
        });
    ConfigureListener();
    if (listener_->Start(0)) return true;
  }
  listener_.reset();
  return false;
}

bool TorrentList::Relisten(uint16_t port) {
  const bool open = listener_ && listener_->Listening();
  const bool same = port == listenPort_;
  listenPort_ = port;
  // With no open socket the port is just remembered for the next Listen.
  if (!open || same) return true;
  // The old listener has to go first, or Listen would see it listening and return at once.
  listener_.reset();
  if (!Listen()) return false;
  for (const auto& t : torrents_) t->SetListenPort(ListeningPort());
  return true;
}

uint16_t TorrentList::ListeningPort() const { return listener_ ? listener_->Port() : 0; }

std::string TorrentList::ListeningAddress() const {
  return listener_ ? listener_->Address() : std::string();
}

void TorrentList::SetSeedLimits(const SeedLimits& limits) {
  seedLimits_ = limits;
  for (const auto& t : torrents_) t->SetSeedLimits(limits);
}

// The mode is kept for torrents loaded later and for the listener Listen will create, besides
// being applied to those there now.
void TorrentList::SetEncryption(PeerEncryption mode) {
  encryption_ = mode;
  for (const auto& t : torrents_) t->SetEncryption(mode);
  if (listener_) ConfigureListener();
}

// In the encrypted handshake the peer does not send the info hash in clear but SHA-1 of "req2"
// followed by it. The callback computes that for each open torrent until one matches. It reads
// torrents_ when called, so torrents added later are covered without setting it again.
void TorrentList::ConfigureListener() {
  listener_->SetEncryption(encryption_,
                           [this](const Sha1Digest& req2) -> std::optional<Sha1Digest> {
                             for (const auto& t : torrents_) {
                               if (!t->Opened()) continue;
                               const Sha1Digest& hash = t->Meta().InfoHash();
                               Sha1 h;
                               h.Update("req2");
                               h.Update(hash.data(), hash.size());
                               if (h.Final() == req2) return hash;
                             }
                             return std::nullopt;
                           });
}

// The limit is for the whole list, so the incoming connections of all torrents are added up, not
// just the target's. With 199 of them one more is passed on; at 200 it is refused.
bool TorrentList::RouteIncoming(const PeerHandshake& handshake, int handle,
                                const std::string& address, uint16_t port,
                                EncryptedStream* stream) {
  size_t incoming = 0;
  CBTControl* target = nullptr;
  for (const auto& t : torrents_) {
    incoming += t->IncomingCount();
    if (t->Opened() && t->Meta().InfoHash() == handshake.infoHash) target = t.get();
  }
  if (target == nullptr) {
    Trace("incoming connection from %s for an unknown torrent", address.c_str());
    return false;
  }
  if (incoming >= kMaxIncoming) {
    Trace("%zu incoming torrent connections already; %s is closed", incoming, address.c_str());
    return false;
  }
  return target->AcceptIncoming(handle, address, port, handshake.peerId, handshake.extensions,
                                handshake.fast, stream);
}

// Tries the job number, then the hash, then the name. A key with a hash ends there: when no open
// torrent has it the result is null, even if one of the same name exists.
CBTControl* TorrentList::Find(const TorrentKey& key) const {
  if (key.job >= 0) {
    if (CBTControl* t = FindByJob(key.job)) return t;
  }
  if (!key.infoHash.empty()) return FindByHash(key.infoHash);
  const std::vector<CBTControl*> named = Named(key.name);
  // A job of the list holds its torrent by number: only one without a job goes by its name.
  for (CBTControl* t : named) {
    // A key with job 7 and only a name skips a same-named torrent held by job 3, but takes one
    // without a job. A key without a job takes the first of the name.
    if (key.job < 0 || !t->HasJob()) return t;
  }
  return nullptr;
}

CBTControl* TorrentList::FindByHash(std::string_view infoHash) const {
  // Anything but 40 hex digits finds nothing, so callers may pass an empty hash, as RestoreSeeds
  // can.
  if (!IsInfoHashHex(infoHash)) return nullptr;
  std::string lower(infoHash);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& t : torrents_) {
    if (t->Opened() && t->Meta().HasInfoHash() && InfoHashHex(t->Meta().InfoHash()) == lower)
      return t.get();
  }
  return nullptr;
}

std::vector<CBTControl*> TorrentList::Named(const std::string& name) const {
  std::vector<CBTControl*> out;
  if (name.empty()) return out;
  for (const auto& t : torrents_) {
    if (t->Opened() && t->Name() == name) out.push_back(t.get());
  }
  return out;
}

// Without a counter, this is one above the highest number held, magnets included: torrents 1 and 4
// with a magnet 6 give 7, and an empty list gives 1. Nothing is reserved, so asking twice before a
// job takes the number gives the same one.
int TorrentList::NewJobNumber() const {
  if (jobNumbers_) return jobNumbers_();
  int next = 1;
  for (const auto& t : torrents_) {
    if (t->HasJob() && t->JobNumber() >= next) next = t->JobNumber() + 1;
  }
  for (const Magnet& m : magnets_) {
    if (m.fetcher->JobNumber() >= next) next = m.fetcher->JobNumber() + 1;
  }
  return next;
}

// Torrents without a job, such as restored seeds, are passed over whatever number they report.
CBTControl* TorrentList::FindByJob(int jobNumber) const {
  for (const auto& t : torrents_) {
    if (t->HasJob() && t->JobNumber() == jobNumber) return t.get();
  }
  return nullptr;
}

}  // namespace mirelune
