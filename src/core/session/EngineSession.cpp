#include "core/session/EngineSession.h"

#include <algorithm>

#include "core/bittorrent/TorrentList.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/net/EventLoop.h"
#include "core/rpc/RpcMethods.h"
#include "core/rpc/RpcServer.h"
#include "core/transfers/GnuDocTransfers.h"

namespace mirelune {

EngineSession::EngineSession(EventLoop& loop, AppCore& core) : loop_(loop), core_(core) {}

EngineSession::~EngineSession() { Stop(); }

std::unique_ptr<TorrentList> EngineSession::MakeTorrents(EventLoop& loop, CGnuDoc& doc) {
  auto torrents = std::make_unique<TorrentList>(
      loop, doc.BaseDirectory(), [&doc] { return doc.GetProxyCode(); },
      [&doc] { return doc.DownloadPath(); });
  torrents->SetDiskWorker(doc.Disk());
  return torrents;
}

TransferTiming EngineSession::TimingFor(std::chrono::milliseconds tick) {
  TransferTiming timing;
  timing.idle = 6 * tick;
  timing.poll = tick;
  return timing;
}

EngineSession::StartResult EngineSession::Start(const SessionOptions& options) {
  if (started_ || stopped_) return StartResult::kStarted;
  if (core_.Start(options.currentDirectory) == AppCore::StartResult::AlreadyRunning)
    return StartResult::kAlreadyRunning;
  started_ = true;
  tick_ = options.tick;
  CGnuDoc* doc = core_.GnuDoc();
  // The run's address goes in before the listening socket opens and anything is announced.
  if (!options.announcedAddress.empty()) core_.announcedAddress = options.announcedAddress;
  if (!options.announcedPort.empty()) core_.announcedPort = options.announcedPort;
  if (doc != nullptr) {
    if (!options.announcedAddress.empty() || !options.announcedPort.empty())
      doc->SetAnnouncedAddress(core_.announcedAddress, core_.announcedPort);
    if (options.compressLinks) doc->Config().compressLinks = *options.compressLinks;
    doc->AttachLoop(loop_);
    torrents_ = MakeTorrents(loop_, *doc);
  }
  // The torrents' port and seeding limits before any torrent runs, then the DHT they ask.
  core_.ApplyTorrentSettings(torrents_.get());
  std::string dhtError;
  if (!core_.ApplyDht(torrents_.get(), dhtError)) notes_.push_back("dht: " + dhtError);
  // The torrents that were seeding when the program last ran seed on.
  if (torrents_) {
    for (const TorrentList::RestoredSeed& seed : torrents_->RestoreSeeds())
      notes_.push_back("torrent " + seed.name + ": " + seed.state);
  }
  // The web server: the settings' folder and port unless the options name them (this run only).
  StartResult result = StartResult::kStarted;
  if (!options.webRoot.empty()) core_.settings.web_root = options.webRoot;
  if (options.webPort >= 0) core_.settings.web_port = options.webPort;
  if (!core_.settings.web_root.empty()) {
    std::string webError;
    if (!core_.ApplyWebServer(webError)) {
      notes_.push_back("web server: " + webError);
      if (!options.webRoot.empty() || options.webPort >= 0) result = StartResult::kWebServerFailed;
    }
  }
  tickTimer_ = loop_.AddTimer(tick_, [this] {
    if (CGnuDoc* d = core_.GnuDoc()) d->Tick();
    if (torrents_) torrents_->Tick();
  });
  // The Transfers list last: its schedulers may start jobs at once, on a controller that runs.
  if (doc != nullptr) {
    controller_ = std::make_unique<GnuDocTransfers>(*doc, torrents_.get());
    jobs_ = std::make_unique<TransferJobList>(
        loop_, controller_.get(), TransferPaths{core_.temporaryDirectory, core_.libraryDirectory},
        core_.settings.threads_download, options.timing.value_or(TimingFor(tick_)));
    jobs_->Start();
    if (!StartRpc(options) && result == StartResult::kStarted) result = StartResult::kRpcFailed;
  }
  return result;
}

bool EngineSession::StartRpc(const SessionOptions& options) {
  const Settings& s = core_.settings;
  const bool named = options.rpcPort >= 0 || !options.rpcBind.empty();
  if (s.rpc_enabled == 0 && !named) return true;
  rpc::RpcServerOptions rpcOptions;
  rpcOptions.port = static_cast<uint16_t>(options.rpcPort >= 0 ? options.rpcPort
                                                               : std::clamp(s.rpc_port, 0, 65535));
  rpcOptions.bindAddress = !options.rpcBind.empty() ? options.rpcBind : s.rpc_bind;
  rpcOptions.username = s.rpc_username;
  rpcOptions.password = s.rpc_password;
  rpcOptions.whitelist = s.rpc_whitelist;
  rpcMethods_ = std::make_unique<rpc::RpcMethods>(loop_, *this);
  rpc::RpcMethods* methods = rpcMethods_.get();
  rpc_ = std::make_unique<rpc::RpcServer>(
      loop_, [methods](const rpc::RpcCall& call, rpc::RpcDone done) { methods->Call(call, done); });
  std::string error;
  if (!rpc_->Start(rpcOptions, error)) {
    notes_.push_back("remote control: " + error);
    rpc_.reset();
    rpcMethods_.reset();
    return !named;
  }
  methods->SetSessionId(rpc_->SessionId());
  std::string note =
      "remote control on " + rpcOptions.bindAddress + ":" + std::to_string(rpc_->Port());
  if (rpcOptions.username.empty()) note += " without a login";
  notes_.push_back(note);
  return true;
}

void EngineSession::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (!started_) return;
  // No remote call runs on a list that is going.
  rpc_.reset();
  rpcMethods_.reset();
  // The list is saved and its workers stopped while the controller still exists.
  if (jobs_) jobs_->Shutdown();
  jobs_.reset();
  controller_.reset();
  if (tickTimer_ >= 0) loop_.RemoveTimer(tickTimer_);
  tickTimer_ = -1;
  // The torrents before the core's Gnutella side: they write through its disk worker.
  torrents_.reset();
  core_.Stop();
}

}  // namespace mirelune
