#include "core/gnutella/CGnuDoc.h"

#include <arpa/inet.h>

#include "core/common/Trace.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/hosts/LanDiscovery.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/link/IncomingHandoff.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/route/GnutellaRouter.h"
#include "core/gnutella/route/ReceivedQueryHit.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/wire/GnuIdentity.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gtransfer/GnutellaDownloads.h"
#include "core/gtransfer/UploadList.h"
#include "core/net/DiskWorker.h"
#include "core/search/GnuSearch.h"
#include "core/search/SearchCriteria.h"
#include "core/search/SearchHandle.h"

namespace mirelune {
namespace {

constexpr int kMaxConnectionsSettingUp = 20;
// The query buffer holds 256 bytes and receivers take at most 230 payload bytes.
constexpr size_t kMaxSearchText = 227;

}  // namespace

CGnuDoc::CGnuDoc(std::string baseDirectory, EventLoop* loop)
    : baseDirectory_(std::move(baseDirectory)) {
  Trace("CGnuDoc");
  share_ = std::make_unique<SharedFileIndex>();
  config_ = std::make_unique<P2pConfig>();
  {
    std::lock_guard<std::mutex> lock(share_->ShareLock());
    config_->Load(baseDirectory_, &share_->Directories());
  }
  // Peers know this servent by its ID (pushes, hits): a new one is kept from now on.
  if (config_->clientIdNew && config_->SaveServentId(baseDirectory_)) config_->clientIdNew = false;
  hostCache_ = std::make_unique<HostCache>(baseDirectory_, config_->networkModel, *this);
  hostCache_->LoadHostFiles(config_->connectServers);
  hostCache_->SetBootstrap(config_->bootstrap);
  hostCache_->LoadWebCaches();
  hostCache_->StartWebCacheWorker();
  nodeManager_ = std::make_unique<NodeManager>(*this);
  router_ = std::make_unique<GnutellaRouter>(*this);
  nodeManager_->SetRouter(router_.get());
  // File requests of accepted connections and pushes naming this servent go to the uploads.
  uploads_ = std::make_unique<UploadList>(*this);
  nodeManager_->SetHandoff(uploads_.get());
  router_->SetPushHandler([this](uint32_t address, uint16_t port, uint32_t fileIndex) {
    uploads_->OnPush(address, port, fileIndex);
  });
  downloads_ = std::make_unique<GnutellaDownloads>(*this);
  router_->SetDownloadHitHandler([this](const ReceivedQueryHit& hit) { downloads_->OnHit(hit); });
  nodeManager_->Handoff().giv = [this](IncomingConnection& c) { return downloads_->OnGiv(c); };

  handshake06_ = true;
  networkName_ = kGnutellaNetworkName;
  share_->SetResponder(router_.get());
  share_->SetOptions(config_->replyWithFilePath, config_->maxReplies);
  share_->Start(baseDirectory_);
  firewalled_ = true;
  haveUploaded_ = false;
  highestUploadSpeed_ = 0;
  highestReceiveRate_ = 0;
  if (config_->networkModel == 3) networkName_ = kPrivateNetworkName;
  if (loop != nullptr) AttachLoop(*loop);
}

CGnuDoc::~CGnuDoc() {
  Trace("Destruct CGnuDoc");
  SaveConfig();
  hostCache_->SaveHostFiles();
  {
    // Handles may outlive the controller: their searches let go of sinks and downloads now.
    std::lock_guard<std::mutex> lock(searchLock_);
    for (const auto& search : searches_) {
      search->Close();
      search->SetDownloadHooks(nullptr);
    }
    searches_.clear();
  }
  // The share workers send through the node manager; the node manager goes before what its
  // connections refer to.
  share_->Stop();
  nodeManager_->SetHandoff(nullptr);
  router_->SetPushHandler(nullptr);
  uploads_.reset();
  downloads_.reset();
  nodeManager_.reset();
  router_.reset();
  share_.reset();
  hostCache_.reset();
  config_.reset();
  // Last: the downloads wait for their disk jobs when they go (the session's torrents are gone).
  disk_.reset();
  Trace("CGnuDoc stopped");
}

void CGnuDoc::AttachLoop(EventLoop& loop) {
  if (nodeManager_->Loop() != nullptr) return;
  nodeManager_->AttachLoop(loop);
  nodeManager_->Listen();
  // Hits answered before the first tick name the port and address just taken.
  router_->RefreshOrigin();
  // On a private network this servent makes itself known to the others on the local network.
  if (config_->networkModel == 3) nodeManager_->Lan()->Ping();
  disk_ = std::make_unique<DiskWorker>(loop);
}

void CGnuDoc::Tick() {
  hostCache_->Tick();
  nodeManager_->Housekeeping();
  nodeManager_->NodeStep();
  DownloadStep();
  uploads_->Step(nodeManager_->SendRate());
  router_->RefreshOrigin();
  share_->Tick();
}

void CGnuDoc::DownloadStep() {
  downloads_->Tick();
  // The combined rate: the nodes' and every download connection's.
  double downloadRate = 0;
  for (const auto& shell : downloads_->List()) downloadRate += shell->ReceiveRate();
  const uint32_t combined = static_cast<uint32_t>(nodeManager_->ReceiveRate() + downloadRate);
  if (combined > highestReceiveRate_) highestReceiveRate_ = combined;
  // Bytes per second to kilobits, dividing first: 100,000 / 1024 gives 97 whole kilobytes, times 8
  // is 776. A rate below 1024 counts as 0, and the product cannot overflow 32 bits.
  const uint32_t speed = combined / 1024 * 8;
  if (speed > config_->highestSpeedSeen) config_->highestSpeedSeen = speed;
}

void CGnuDoc::SetTransferLimits(int maximumDownloads, int maximumUploads) {
  config_->maxDownloads = maximumDownloads;
  config_->maxUploads = maximumUploads;
}

void CGnuDoc::SetTorrentDownloadPath(const std::string& path) { config_->downloadPath = path; }

void CGnuDoc::SetDownloadPath(const std::string& path) {
  downloadDirectory_ = path;
  config_->downloadPath = path;
}

void CGnuDoc::SetAnnouncedAddress(const std::string& address, const std::string& port) {
  // Text that is not a dotted address is stored as 0. The router's origin is refreshed below at
  // once, without waiting for the next Tick.
  config_->forcedAddress = ParseDottedAddress(address).value_or(0);
  config_->forcedPort = LeadingInt(port);
  router_->RefreshOrigin();
}

void CGnuDoc::SetProxyChoice(int code, const std::string& host, int port, const std::string& user,
                             const std::string& password) {
  proxy_ = ProxyCode{code, host, port, user, password};
}

void CGnuDoc::AddSharedDirectory(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(share_->ShareLock());
    for (const ShareDirectory& d : share_->Directories()) {
      if (d.path == path || FormatShareDirectory(d) == path) return;
    }
    auto directory = ParseShareDirectory(path);
    if (!directory) return;
    share_->Directories().push_back(*directory);
  }
  SaveConfig();
  share_->RequestRescan();
}

void CGnuDoc::ReplaceSharedDirectories(const std::vector<std::string>& rows) {
  {
    std::lock_guard<std::mutex> lock(share_->ShareLock());
    share_->Directories().clear();
    for (const std::string& row : rows) {
      if (auto directory = ParseShareDirectory(row)) share_->Directories().push_back(*directory);
    }
  }
  config_->maxReplies = 10;
  config_->sendOnlyAvailable = true;
  share_->SetOptions(config_->replyWithFilePath, config_->maxReplies);
  SaveConfig();
  share_->RequestRescan();
}

bool CGnuDoc::RemoveSharedDirectoriesIn(const std::string& rowText) {
  // The row's whole path: ".../music" is not removed with ".../music2".
  const std::optional<ShareDirectory> row = ParseShareDirectory(rowText);
  if (!row) return false;
  size_t removed = 0;
  {
    std::lock_guard<std::mutex> lock(share_->ShareLock());
    removed = std::erase_if(share_->Directories(),
                            [&row](const ShareDirectory& d) { return d.path == row->path; });
  }
  if (removed != 0) SaveConfig();
  return removed != 0;
}

bool CGnuDoc::SaveConfig() {
  // A crash must not lose a folder the user just shared or stopped sharing.
  const bool saved = config_->Save(baseDirectory_, share_->DirectoriesCopy());
  if (!saved) Trace("CGnuDoc: cannot save %s", P2pConfig::kConfigFile);
  return saved;
}

std::unique_ptr<SearchHandle> CGnuDoc::StartSearch(const std::string& text,
                                                   const SearchCriteria& criteria,
                                                   std::function<void(const SearchHit&)> sink,
                                                   const std::vector<std::string>& extensions) {
  // Every start is a search of its own: its own query, hits, groups and criteria. Results an
  // earlier search of the same words grouped under other criteria would otherwise count as
  // shown and never reach the new sink.
  auto search = std::make_shared<GnuSearch>(text, criteria, std::move(sink));
  search->SetDownloadHooks(downloads_.get());
  {
    std::lock_guard<std::mutex> lock(searchLock_);
    searches_.push_back(search);
  }
  // A keyword search asks for hashes ("urn:"), so that results of one file can be told apart
  // from others of the same size and downloaded from several hosts at once.
  SendSearchQuery(search, extensions.empty() ? std::vector<std::string>{"urn:"} : extensions);
  return std::make_unique<SearchHandle>(std::move(search));
}

void CGnuDoc::RepeatSearch(SearchHandle& handle) {
  const std::shared_ptr<GnuSearch>& search = handle.Shared();
  if (search->Closed()) return;
  search->SetStopped(false);
  SendSearchQuery(search, {"urn:"});
}

void CGnuDoc::SendSearchQuery(const std::shared_ptr<GnuSearch>& search,
                              const std::vector<std::string>& extensions) {
  const Guid guid = nodeManager_->SendOwnQuery(
      std::string_view(search->Text()).substr(0, kMaxSearchText), extensions);
  if (IsZeroGuid(guid)) return;
  std::lock_guard<std::mutex> lock(searchLock_);
  // A GUID the search no longer remembers routes nothing to it any more.
  if (const std::optional<Guid> dropped = search->AddQueryGuid(guid))
    router_->SearchRoutesTable().Remove(*dropped);
  router_->SearchRoutesTable().Add(guid, search);
}

int CGnuDoc::ConnectedNodeCount() const { return nodeManager_->NodeCount(); }

bool CGnuDoc::CanOpenConnection() const {
  // Downloads being connected count as well: 12 nodes, 5 downloads and 2 pushing uploads make 19
  // and leave room for one more; at 20 the answer is no.
  const int pushing = uploads_ ? uploads_->Pushing() : 0;
  return nodeManager_->ConnectingCount() + downloads_->ConnectingCount() + pushing <
         kMaxConnectionsSettingUp;
}

// The router asks before the upload list exists.
bool CGnuDoc::UploadsBusy() const { return uploads_ && uploads_->Busy(); }

bool CGnuDoc::IsNotSelf(const std::string& host, int port) const {
  if (port < 0 || static_cast<unsigned>(port) != nodeManager_->ListeningPort()) return true;
  const std::optional<uint32_t> address = ParseDottedAddress(host);
  // Host names are not resolved here; anything but a dotted address counts as another host.
  if (!address) return true;
  // Both sides are in network byte order, hence the htonl on the loopback constant.
  return *address != htonl(INADDR_LOOPBACK) && *address != config_->OwnAddress();
}

bool CGnuDoc::IsHostAllowed(uint32_t address) const {
  // The namespace is needed: inside the class the bare name finds this one-parameter member and
  // hides the free function.
  return mirelune::IsHostAllowed(config_->hostFilter, address);
}

bool CGnuDoc::IsHostBlocked(uint32_t address) const {
  return mirelune::IsHostBlocked(config_->blockedRanges, address);
}

}  // namespace mirelune
