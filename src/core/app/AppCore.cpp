#include "core/app/AppCore.h"

#include <csignal>
#include <filesystem>

#include "core/common/OpenFileLimit.h"
#include "core/common/Trace.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/settings/Directories.h"
#include "core/settings/UserDirectory.h"

namespace mirelune {
namespace {

void MakeDirectory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) Trace("AppCore: cannot create %s: %s", dir.c_str(), ec.message().c_str());
}

bool DirectoryExists(const std::string& dir) {
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec);
}

}  // namespace

AppCore::AppCore() : store_(SettingsStore::DefaultFile()), secrets_(SecretBox::DefaultKeyFile()) {}

AppCore::~AppCore() { Stop(); }

AppCore::StartResult AppCore::Start(const std::string& currentDirectory) {
  EnsureUserDirectory();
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

  defaultPlaylistFile = workingDirectory + "~myplaylist~";
  std::filesystem::path systemTemp = PrivateTempDirectory();
  systemTemporaryDirectory =
      WithTrailingSeparator(systemTemp.empty() ? workingDirectory : systemTemp.string());
  searchHistoryFile = systemTemporaryDirectory + "~orrinword~.tmp";
  addressHistoryFile = systemTemporaryDirectory + "~orrinurl~.tmp";
  // A library directory made by this start is shared with the network once it exists.
  const bool libraryIsNew = !DirectoryExists(libraryDirectory);
  MakeDirectory(temporaryDirectory);
  MakeDirectory(libraryDirectory);

  settings.Load(store_, secrets_);
  settings.Save(store_, secrets_);

  // A peer closing a socket must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Many peers at once need many descriptors: take all the system grants.
  RaiseOpenFileLimit();

  gnuDoc_ = std::make_unique<CGnuDoc>(workingDirectory);
  gnuDoc_->SetTransferLimits(10000, settings.maximum_upload);
  gnuDoc_->SetTorrentDownloadPath(temporaryDirectory);
  gnuDoc_->SetAnnouncedAddress(announcedAddress, announcedPort);
  gnuDoc_->SetDownloadPath(libraryDirectory);
  PassProxyToController();

  if (libraryIsNew) {
    if (!DirectoryExists(libraryDirectory)) MakeDirectory(libraryDirectory);
    gnuDoc_->AddSharedDirectory(libraryDirectory);
  }
  return StartResult::Started;
}

void AppCore::Stop() {
  gnuDoc_.reset();
  lock_.Release();
}

void AppCore::PassProxyToController() {
  if (!gnuDoc_) return;
  ProxyCode p = settings.GetProxyCode();
  gnuDoc_->SetProxyChoice(p.code, p.host, p.port, p.user, p.password);
}

std::string AppCore::GetHomePage() const {
  auto value = store_.Query(kHomePageKey, kHomePageValue);
  if (!value || value->kind != StoreValue::Kind::Text || value->text.size() >= 260) return {};
  return value->text;
}

}  // namespace mirelune
