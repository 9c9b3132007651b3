#include "core/bittorrent/TorrentList.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <exception>
#include <system_error>
#include <thread>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/meta/MagnetLink.h"
#include "core/bittorrent/meta/MetadataFetcher.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/bittorrent/peer/SeedRecord.h"
#include "core/bittorrent/peer/TorrentListener.h"
#include "core/bittorrent/tracker/TrackerClient.h"
#include "core/common/Trace.h"

namespace mirelune {
namespace {

constexpr std::string_view kExtension = ".torrent";

bool EndsWithTorrent(const std::string& name) {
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
  while (FarewellsPending() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (auto& a : farewells_) a->RequestStop();
}

size_t TorrentList::FarewellsPending() const {
  return static_cast<size_t>(std::count_if(farewells_.begin(), farewells_.end(),
                                           [](const auto& a) { return a->Busy(); }));
}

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

CBTControl* TorrentList::Load(const std::filesystem::path& copy, const std::string& displayName,
                              bool* ok) {
  auto torrent = std::make_unique<CBTControl>(loop_, static_cast<int>(torrents_.size()), basePort_);
  CBTControl* t = torrent.get();
  t->SetProxy(proxyChoice_ ? proxyChoice_() : ProxyCode{});
  t->SetTorrentPath(copy);
  t->SetWorkingDirectory(TemporaryDirectory());
  t->SetDownloadDirectory(downloadPath_ ? downloadPath_() : std::string());
  t->SetSeedLimits(seedLimits_);
  t->SetDiskWorker(disk_);
  t->SetTorrentFolder(torrentFolder_);
  t->SetListenPort(ListeningPort());
  t->SetName(displayName);
  t->SetListenAddress(ListeningAddress());
  // Two torrents must never share a store.
  auto inUse = [this](const std::filesystem::path& dataPath) {
    return std::any_of(torrents_.begin(), torrents_.end(),
                       [&](const auto& other) { return other->DataPath() == dataPath; });
  };
  *ok = Find(displayName) == nullptr && t->OpenTorrent(copy, inUse) == 0;
  // A torrent that cannot be loaded takes no place in the list.
  if (!*ok) return nullptr;
  t->SetName(displayName);
  t->SetDht(dht_.get());
  torrents_.push_back(std::move(torrent));
  return t;
}

TorrentList::Started TorrentList::StartTorrent(const std::filesystem::path& torrentFile) {
  Started started;
  try {
    std::string displayName = DisplayNameOf(torrentFile);
    std::filesystem::path temp = TemporaryDirectory();
    std::error_code ec;
    std::filesystem::create_directories(temp, ec);
    std::filesystem::path copy = temp / SafeFileName::WithExtension(displayName, kExtension);
    if (!std::filesystem::equivalent(torrentFile, copy, ec)) {
      if (Find(displayName) != nullptr) {
        Trace("torrent %s is open already", displayName.c_str());
        return started;
      }
      ec.clear();
      std::filesystem::copy_file(torrentFile, copy,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) {
        Trace("cannot copy %s: %s", torrentFile.c_str(), ec.message().c_str());
        return started;
      }
    }
    bool ok = false;
    CBTControl* t = Load(copy, displayName, &ok);
    if (!ok) return started;
    if (!t->Assembled() && !t->Writing()) t->CreateStoreFiles();
    started.result = 0;
    started.name = displayName;
    uint64_t kb = t->TotalLength() / 1000;
    started.sizeKb = kb > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kb);
  } catch (const std::exception& e) {
    Trace("StartTorrent: %s", e.what());
    started = Started{};
  }
  return started;
}

TorrentList::MagnetStarted TorrentList::StartMagnet(std::string_view uri, int jobNumber,
                                                    MessageTarget* window) {
  MagnetStarted started;
  std::optional<MagnetLink> link = MagnetLink::Parse(uri, &started.error);
  if (!link) return started;
  std::string name = SafeFileName::Sanitize(link->Title());
  bool taken =
      Find(name) != nullptr ||
      std::any_of(magnets_.begin(), magnets_.end(),
                  [&](const Magnet& m) {
                    return m.fetcher->Name() == name || m.fetcher->InfoHash() == link->infoHash;
                  }) ||
      std::any_of(torrents_.begin(), torrents_.end(),
                  [&](const auto& t) { return t->Meta().InfoHash() == link->infoHash; });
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

void TorrentList::StartFetched() {
  for (size_t i = 0; i < magnets_.size();) {
    MetadataFetcher& f = *magnets_[i].fetcher;
    if (!f.Done() || !f.Failure().empty()) {
      ++i;
      continue;
    }
    Started started = StartTorrent(f.TorrentPath());
    CBTControl* t = started.result == 0 ? Find(started.name) : nullptr;
    if (t != nullptr) t->AddPeers(f.KnownPeers());
    if (t == nullptr || !ResumeTorrent(f.JobNumber(), started.name, magnets_[i].window)) {
      f.Fail("the fetched torrent cannot be opened");
      ++i;
      continue;
    }
    magnets_.erase(magnets_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool TorrentList::ResumeTorrent(int jobNumber, const std::string& name, MessageTarget* window) {
  CBTControl* t = Find(name);
  if (t == nullptr) {
    std::string safe = SafeFileName::Sanitize(name);
    if (safe != name) return false;
    std::filesystem::path copy =
        TemporaryDirectory() / SafeFileName::WithExtension(safe, kExtension);
    std::error_code ec;
    if (!std::filesystem::exists(copy, ec))
      copy = TemporaryDirectory() / SafeFileName::WithExtension(safe, ".Torrent");
    bool ok = false;
    Load(copy, safe, &ok);
    if (!ok) return false;
    t = Find(name);
    if (t == nullptr) return false;
  }
  t->SetWindow(window, jobNumber);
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

std::vector<TorrentList::RestoredSeed> TorrentList::RestoreSeeds() {
  std::vector<RestoredSeed> out;
  std::error_code ec;
  std::vector<std::filesystem::path> records;
  for (std::filesystem::directory_iterator it(TemporaryDirectory(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == ".seed") records.push_back(it->path());
  }
  std::sort(records.begin(), records.end());
  for (const std::filesystem::path& record : records) {
    std::optional<SeedRecord> r = SeedRecord::Load(record);
    const std::string name = r && !r->name.empty() ? r->name : record.stem().string();
    if (Find(name) != nullptr || SafeFileName::Sanitize(name) != name) continue;
    if (!std::filesystem::exists(
            TemporaryDirectory() / SafeFileName::WithExtension(name, kExtension), ec)) {
      // A record without its torrent cannot seed anything.
      std::filesystem::remove(record, ec);
      continue;
    }
    RestoredSeed seed{name, {}};
    // A seed is no job of the list: it takes no job number.
    if (ResumeTorrent(-1, name, nullptr)) {
      CBTControl* t = Find(name);
      seed.state = t->Checking()   ? "checking its finished files"
                   : t->Seeding()  ? "seeding"
                   : t->Complete() ? "seed limit reached"
                                   : "downloading";
    } else {
      seed.state = std::filesystem::exists(record, ec) ? "cannot be opened"
                                                       : "dropped: its finished files are gone";
    }
    Trace("torrent %s: %s", seed.name.c_str(), seed.state.c_str());
    out.push_back(std::move(seed));
  }
  return out;
}

bool TorrentList::DropMagnet(const std::string& name) {
  auto magnet = std::find_if(magnets_.begin(), magnets_.end(),
                             [&](const Magnet& m) { return m.fetcher->Name() == name; });
  if (magnet == magnets_.end()) return false;
  if (ticking_) {
    magnet->fetcher->Fail("stopped");
    magnet->dropped = true;  // erased when the tick is over
  } else {
    magnets_.erase(magnet);
  }
  return true;
}

bool TorrentList::StopTorrent(const std::string& name) {
  // A magnet still in its metadata phase is dropped: nothing of it is on disk yet.
  if (DropMagnet(name)) return true;
  CBTControl* t = Find(name);
  if (t == nullptr) return false;
  t->StopAll();
  return true;
}

bool TorrentList::RemoveTorrent(const std::string& name) {
  if (DropMagnet(name)) return true;
  CBTControl* t = Find(name);
  if (t == nullptr) return false;
  t->DeleteFiles();
  for (auto& a : t->TakeEventAnnounces()) farewells_.push_back(std::move(a));
  Drop(t);
  return true;
}

void TorrentList::Drop(CBTControl* torrent) {
  auto it = std::find_if(torrents_.begin(), torrents_.end(),
                         [&](const auto& t) { return t.get() == torrent; });
  if (it == torrents_.end()) return;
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

void TorrentList::SetDownloadDirectory(const std::string& path) {
  for (const auto& t : torrents_) t->SetDownloadDirectory(path);
}

void TorrentList::Tick() {
  // A report's receiver may remove a torrent while the list is ticked: those objects live on
  // in removed_ until the tick is over.
  std::vector<CBTControl*> snapshot;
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

bool TorrentList::Listen() {
  if (listener_ && listener_->Listening()) return true;
  listener_ = std::make_unique<TorrentListener>(
      loop_, [this](const PeerHandshake& h, int handle, const std::string& address, uint16_t port) {
        return RouteIncoming(h, handle, address, port);
      });
  if (listener_->Start(listenPort_)) return true;
  if (listenPort_ != 0) {
    listener_ = std::make_unique<TorrentListener>(
        loop_, [this](const PeerHandshake& h, int handle, const std::string& address,
                      uint16_t port) { return RouteIncoming(h, handle, address, port); });
    if (listener_->Start(0)) return true;
  }
  listener_.reset();
  return false;
}

bool TorrentList::Relisten(uint16_t port) {
  const bool open = listener_ && listener_->Listening();
  const bool same = port == listenPort_;
  listenPort_ = port;
  if (!open || same) return true;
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

bool TorrentList::RouteIncoming(const PeerHandshake& handshake, int handle,
                                const std::string& address, uint16_t port) {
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
  return target->AcceptIncoming(handle, address, port, handshake.peerId, handshake.extensions);
}

CBTControl* TorrentList::Find(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (const auto& t : torrents_) {
    if (t->Opened() && t->Name() == name) return t.get();
  }
  return nullptr;
}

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

CBTControl* TorrentList::FindByJob(int jobNumber) const {
  for (const auto& t : torrents_) {
    if (t->HasJob() && t->JobNumber() == jobNumber) return t.get();
  }
  return nullptr;
}

}  // namespace mirelune
