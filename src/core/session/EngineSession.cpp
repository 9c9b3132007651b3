#include "core/session/EngineSession.h"

#include <algorithm>
#include <optional>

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

namespace {

// The server the settings and the run's options ask for; none when it is off. A password
// without a user name asks for no login.
std::optional<rpc::RpcServerOptions> WantedRpc(const Settings& s, int port, const std::string& bind,
                                               std::optional<bool> on) {
  if (!on.value_or(s.rpc_enabled != 0 || port >= 0 || !bind.empty())) return std::nullopt;
  rpc::RpcServerOptions options;
  options.port = static_cast<uint16_t>(port >= 0 ? port : std::clamp(s.rpc_port, 0, 65535));
  options.bindAddress = !bind.empty() ? bind : s.rpc_bind;
  options.username = s.rpc_username;
  options.password = s.rpc_username.empty() ? std::string() : s.rpc_password;
  options.whitelist = s.rpc_whitelist;
  return options;
}

// Whether a client would meet the same server.
bool SameRpc(const rpc::RpcServerOptions& a, const rpc::RpcServerOptions& b) {
  return a.bindAddress == b.bindAddress && a.port == b.port && a.username == b.username &&
         a.password == b.password && a.whitelist == b.whitelist;
}

}  // namespace

bool EngineSession::StartRpc(const SessionOptions& options) {
  rpcPort_ = options.rpcPort;
  rpcBind_ = options.rpcBind;
  const std::optional<rpc::RpcServerOptions> wanted =
      WantedRpc(core_.settings, rpcPort_, rpcBind_, rpcSwitch_);
  if (!wanted) return true;
  std::string error;
  if (!OpenRpc(*wanted, error)) {
    notes_.push_back("remote control: " + error);
    rpcMethods_.reset();
    return rpcPort_ < 0 && rpcBind_.empty();
  }
  std::string note =
      "remote control on " + wanted->bindAddress + ":" + std::to_string(rpc_->Port());
  if (wanted->username.empty()) note += " without a login";
  notes_.push_back(note);
  return true;
}

bool EngineSession::OpenRpc(const rpc::RpcServerOptions& wanted, std::string& error) {
  if (!rpcMethods_) rpcMethods_ = std::make_unique<rpc::RpcMethods>(loop_, *this);
  rpc::RpcMethods* methods = rpcMethods_.get();
  const auto open = [&](const rpc::RpcServerOptions& options, std::string& why) {
    auto server = std::make_unique<rpc::RpcServer>(
        loop_,
        [methods](const rpc::RpcCall& call, rpc::RpcDone done) { methods->Call(call, done); });
    if (!server->Start(options, why)) return false;
    rpc_ = std::move(server);
    rpcRunning_ = std::make_unique<rpc::RpcServerOptions>(options);
    methods->SetSessionId(rpc_->SessionId());
    return true;
  };
  // One port cannot be listened on twice: the running server makes way first, and comes back
  // as it was when the new one cannot listen.
  if (rpc_ && wanted.port != 0 && wanted.port == rpc_->Port()) {
    rpc::RpcServerOptions before = *rpcRunning_;
    before.port = rpc_->Port();
    rpc_.reset();
    rpcRunning_.reset();
    if (open(wanted, error)) return true;
    std::string ignored;
    open(before, ignored);
    return false;
  }
  return open(wanted, error);
}

std::string EngineSession::RpcAddress() const {
  return rpc_ && rpcRunning_ ? rpcRunning_->bindAddress : std::string();
}

bool EngineSession::SwitchRpc(bool on, std::string& error) {
  if (started_ && !stopped_) rpcSwitch_ = on;
  return ApplyRpc(error);
}

bool EngineSession::ApplyRpc(std::string& error) {
  error.clear();
  if (!started_ || stopped_ || !jobs_) {
    error = "the engine does not run";
    return false;
  }
  const std::optional<rpc::RpcServerOptions> wanted =
      WantedRpc(core_.settings, rpcPort_, rpcBind_, rpcSwitch_);
  if (!wanted) {
    rpc_.reset();
    rpcRunning_.reset();
    return true;
  }
  if (rpc_ && rpc_->Running() && SameRpc(*wanted, *rpcRunning_)) return true;
  return OpenRpc(*wanted, error);
}

void EngineSession::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (!started_) return;
  // No remote call runs on a list that is going.
  rpc_.reset();
  rpcRunning_.reset();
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
