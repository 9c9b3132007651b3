// The part of the application object that is not about windows: the single-instance guard, the
// directories and file names derived from them, the settings record and the P2P controller.
// Both front ends (the Qt program and the headless node) start and stop through it.
#pragma once

#include <memory>
#include <string>

#include "core/app/InstanceLock.h"
#include "core/settings/SecretBox.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsStore.h"

namespace mirelune {

class CGnuDoc;
class TorrentList;
class WebListener;

// Filled by the upgrade check.
struct UpgradeInfo {
  std::string version;
  std::string address;
  std::string notes;
};

class AppCore {
 public:
  static constexpr const char* kAlreadyRunning = "Mirelune already run.";
  static constexpr const char* kHomePageKey = "Software\\Mirelune\\Web";
  static constexpr const char* kHomePageValue = "Start Page";

  AppCore();
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  enum class StartResult { Started, AlreadyRunning };
  // Takes the single-instance lock, loads directories, address and settings (saving them back),
  // creates the temporary and library directories and the P2P controller and configures it.
  // `currentDirectory` is where the program was started from (empty: unknown).
  StartResult Start(const std::string& currentDirectory);

  // Destroys the P2P controller (it saves its files) and then releases the single-instance lock,
  // so a new copy can never start while this one is still writing.
  void Stop();

  // Hands the proxy choice of the settings record to the P2P controller.
  void PassProxyToController();

  // The address a new browser document holds (empty when none is configured).
  std::string GetHomePage() const;

  // Brings the embedded web server in line with the settings: stopped while web_root is empty,
  // otherwise (re)started on web_port (0: any free port) when anything it serves by has changed.
  // False with `error` set when it cannot listen; it is then stopped.
  bool ApplyWebServer(std::string& error);
  // Starts the DHT node of `torrents` when dht_enabled is 1, its table kept in "dht.dat" in the
  // working directory. False with `error` when the port is taken; true with no list.
  bool ApplyDht(TorrentList* torrents, std::string& error);
  // The listening port, seeding limits and folder choice of `torrents` (may be null) from the
  // settings.
  void ApplyTorrentSettings(TorrentList* torrents);
  // The running web server, or null.
  const WebListener* WebServerListener() const;

  SettingsStore& Store() { return store_; }
  SecretBox& Secrets() { return secrets_; }
  CGnuDoc* GnuDoc() { return gnuDoc_.get(); }
  bool Running() const { return lock_.Held(); }

  // Fields of the application object.
  std::string temporaryDirectory;
  std::string workingDirectory;
  std::string systemTemporaryDirectory;
  std::string searchHistoryFile;
  std::string addressHistoryFile;
  std::string defaultPlaylistFile;
  std::string libraryDirectory;
  std::string announcedAddress;
  std::string announcedPort;
  UpgradeInfo upgrade;
  Settings settings;

 private:
  SettingsStore store_;
  SecretBox secrets_;
  InstanceLock lock_;
  std::unique_ptr<CGnuDoc> gnuDoc_;
  std::unique_ptr<WebListener> web_;
  std::string webKey_;  // the settings the running web server was started with
};

}  // namespace mirelune
