/*
 * Brings the part of the program without windows up and down and keeps its helpers in step with
 * the settings record. Start works in a fixed order: the lock first, then the directories, then
 * the settings, and last the P2P controller, which is configured from both. The Apply methods run
 * separately, whenever a caller has changed the public settings, and read that record afresh on
 * each call. The web listener and the controller belong to this object, while a TorrentList is
 * only borrowed for the length of a call.
 */
#include "core/app/AppCore.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>

#include "core/common/OpenFileLimit.h"
#include "core/bittorrent/TorrentList.h"
#include "core/common/Trace.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gtransfer/FinishedFileMove.h"
#include "core/settings/Directories.h"
#include "core/settings/UserDirectory.h"
#include "core/web/WebListener.h"

namespace mirelune {
namespace {

// An existing directory is no error for create_directories, so this may be called again on the
// same path. A failure is only traced and the caller goes on.
void MakeDirectory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) Trace("AppCore: cannot create %s: %s", dir.c_str(), ec.message().c_str());
}

// The error_code overload does not throw: a path that cannot be examined counts as missing.
bool DirectoryExists(const std::string& dir) {
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec);
}

}  // namespace

AppCore::AppCore() : store_(SettingsStore::DefaultFile()), secrets_(SecretBox::DefaultKeyFile()) {}

AppCore::~AppCore() { Stop(); }

AppCore::StartResult AppCore::Start(const std::string& currentDirectory) {
  EnsureUserDirectory();
  // The lock file lives in the user directory, so that directory must exist first. Taking the lock
  // before the store is read means a second copy returns without loading or saving any settings.
  switch (lock_.Acquire(UserDirectory() / "mirelune.lock")) {
    case InstanceLock::Result::Acquired:
      break;
    case InstanceLock::Result::HeldElsewhere:
      return StartResult::AlreadyRunning;
    case InstanceLock::Result::Failed:
      // Like a guard that cannot be created: nothing to compare with, so carry on.
      Trace("AppCore: cannot open the lock file in %s", UserDirectory().c_str());
      break;
  }

  Directories dirs;
  dirs.Load(store_, currentDirectory);
  workingDirectory = dirs.working;
  temporaryDirectory = dirs.temp;
  libraryDirectory = dirs.library;
  announcedAddress = dirs.localIp;
  announcedPort = dirs.port;

  // The name is appended bare, so the working directory must already end with a separator.
  defaultPlaylistFile = workingDirectory + "~myplaylist~";
  std::filesystem::path systemTemp = PrivateTempDirectory();
  // With no private temp directory the working directory stands in. The separator is added here
  // because the two history names below are appended bare.
  systemTemporaryDirectory =
      WithTrailingSeparator(systemTemp.empty() ? workingDirectory : systemTemp.string());
  searchHistoryFile = systemTemporaryDirectory + "~orrinword~.tmp";
  addressHistoryFile = systemTemporaryDirectory + "~orrinurl~.tmp";
  // A library directory made by this start is shared with the network once it exists.
  const bool libraryIsNew = !DirectoryExists(libraryDirectory);
  MakeDirectory(temporaryDirectory);
  // Must stay below the libraryIsNew test: created any earlier, the directory would always look
  // old and would not be shared.
  MakeDirectory(libraryDirectory);
  // Copies of finished files that a kill cut short; their downloads move them again.
  RemoveMovingLeftovers(temporaryDirectory);
  RemoveMovingLeftovers(libraryDirectory);

  settings.Load(store_, secrets_);
  settings.Save(store_, secrets_);

  // A peer closing a socket must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Many peers at once need many descriptors: take all the system grants.
  RaiseOpenFileLimit();

  // Built only after the settings are loaded, since the upload limit and the proxy choice come
  // from them.
  gnuDoc_ = std::make_unique<CGnuDoc>(workingDirectory);
  gnuDoc_->SetTransferLimits(10000, settings.maximum_upload);
  gnuDoc_->SetTorrentDownloadPath(temporaryDirectory);
  gnuDoc_->SetAnnouncedAddress(announcedAddress, announcedPort);
  gnuDoc_->SetDownloadPath(libraryDirectory);
  PassProxyToController();

  if (libraryIsNew) {
    // Tried a second time because MakeDirectory only traces a failure of the first attempt.
    if (!DirectoryExists(libraryDirectory)) MakeDirectory(libraryDirectory);
    gnuDoc_->AddSharedDirectory(libraryDirectory);
  }
  return StartResult::Started;
}

// Resetting an empty pointer does nothing, so the destructor may call this after an explicit Stop
// or when Start was refused.
void AppCore::Stop() {
  web_.reset();
  webKey_.clear();
  gnuDoc_.reset();
  lock_.Release();
}

// Does nothing before Start has built the controller or after Stop, so it has to be called again
// once a controller exists.
void AppCore::PassProxyToController() {
  if (!gnuDoc_) return;
  ProxyCode p = settings.GetProxyCode();
  gnuDoc_->SetProxyChoice(p.code, p.host, p.port, p.user, p.password);
}

std::string AppCore::GetHomePage() const {
  auto value = store_.Query(kHomePageKey, kHomePageValue);
  // A missing value, one that is not text and one of 260 characters or more all read as no home
  // page; 259 is the longest accepted.
  if (!value || value->kind != StoreValue::Kind::Text || value->text.size() >= 260) return {};
  return value->text;
}

bool AppCore::ApplyDht(TorrentList* torrents, std::string& error) {
  error.clear();
  // True here means only that nothing failed: it is also the answer when the DHT is switched off.
  if (settings.dht_enabled != 1 || torrents == nullptr) return true;
  dht::Options options;
  // A port outside the range is replaced, not clamped: 70000 becomes 6881, while 0 is passed on as
  // it is.
  options.port = settings.dht_port >= 0 && settings.dht_port <= 65535
                     ? static_cast<uint16_t>(settings.dht_port)
                     : uint16_t{6881};
  options.bootstrap = settings.dht_bootstrap;
  options.stateFile = std::filesystem::path(workingDirectory) / "dht.dat";
  return torrents->StartDht(options, &error);
}

bool AppCore::ApplyWebServer(std::string& error) {
  error.clear();
  if (settings.web_root.empty()) {
    web_.reset();
    webKey_.clear();
    return true;
  }
  // Joins the raw settings, before any clamping. A time limit changed from 4000 to 5000 therefore
  // restarts the server, although both are clamped to 3600 below. A new setting that the server
  // depends on must be added here, or changing it would leave the old server running.
  const std::string key = settings.web_root + '\n' + std::to_string(settings.web_port) + '\n' +
                          std::to_string(settings.web_all_interfaces) + '\n' +
                          std::to_string(settings.web_cgi_time_limit) + '\n' +
                          std::to_string(settings.web_request_timeout) + '\n' + settings.web_perl +
                          '\n' + settings.web_python + '\n' + settings.web_php;
  if (web_ && web_->Running() && key == webKey_) return true;
  // The old listener goes before the new one is tried, so the two never exist side by side and
  // each failure below leaves no server.
  web_.reset();
  webKey_.clear();
  if (settings.web_port < 0 || settings.web_port > 65535) {
    error = "The web server's port must be a number from 0 to 65535";
    return false;
  }
  WebServerConfig config;
  config.root = settings.web_root;
  config.perl = settings.web_perl;
  config.python = settings.web_python;
  config.php = settings.web_php;
  // Out-of-range times are clamped silently, unlike the port: 0 becomes 1 second and 5000 becomes
  // 3600.
  config.cgiTimeLimit = std::chrono::seconds(std::clamp(settings.web_cgi_time_limit, 1, 3600));
  WebListenerOptions options;
  options.port = static_cast<uint16_t>(settings.web_port);
  options.allInterfaces = settings.web_all_interfaces != 0;
  options.headTimeout = std::chrono::seconds(std::clamp(settings.web_request_timeout, 1, 300));
  auto listener = std::make_unique<WebListener>();
  if (!listener->Start(std::move(config), options, error)) {
    Trace("AppCore: web server not started: %s", error.c_str());
    return false;
  }
  // Stored only after a successful start, so web_ and webKey_ describe the same server.
  web_ = std::move(listener);
  webKey_ = key;
  return true;
}

void AppCore::ApplyTorrentSettings(TorrentList* torrents) {
  if (torrents == nullptr) return;
  torrents->Relisten(static_cast<uint16_t>(std::clamp(settings.bt_port, 0, 65535)));
  // The ratio is kept in percent: 150 becomes 1.5. Negative ratios and hours count as 0.
  torrents->SetSeedLimits({std::max(0, settings.bt_seed_ratio) / 100.0,
                           static_cast<double>(std::max(0, settings.bt_seed_hours))});
  torrents->SetTorrentFolder(settings.bt_torrent_folder != 0);
  torrents->SetEncryption(ParsePeerEncryption(settings.bt_encryption));
}

const WebListener* AppCore::WebServerListener() const { return web_.get(); }

}  // namespace mirelune
