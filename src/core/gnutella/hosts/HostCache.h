// The hosts the servent knows: the file, fresh and ultrapeer host lists with their files, the
// web cache list with its file, and the hosts a web cache fetch delivers. Everything but the web
// cache list and the fetched-host queue belongs to the window thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/gnutella/P2pConfig.h"

namespace mirelune {

class HostChecks;
class WebCacheWorker;

struct HostEntry {
  std::string host;
  int port = 0;
  std::time_t time = 0;
};

enum class WebCacheState : int { kWorking = 1, kDead = 2, kUntried = 3 };

struct WebCacheEntry {
  std::string url;
  WebCacheState state = WebCacheState::kUntried;
  bool operator==(const WebCacheEntry&) const = default;
};

class HostCache {
 public:
  static constexpr const char* kHostFile = "GnuCache.net";
  static constexpr const char* kUltrapeerFile = "GnuUltraCache.net";
  static constexpr const char* kWebCacheFile = "WebCache.net";
  static constexpr const char* kLanWebCacheFile = "LanWebCache.net";
  static constexpr size_t kListCut = 200;  // a list is cut to this before each insertion
  static constexpr size_t kRecentAddresses = 10;
  static constexpr size_t kSavedHostLines = 200;

  // Only remembers its arguments; the controller loads the files and starts the worker.
  HostCache(std::string baseDirectory, int networkModel, const HostChecks& checks);
  // Waits up to a second for a running web cache fetch, then stops it.
  ~HostCache();
  HostCache(const HostCache&) = delete;
  HostCache& operator=(const HostCache&) = delete;

  // Appends connectServers and the lines of "GnuCache.net" to the file host list and those of
  // "GnuUltraCache.net" to the ultrapeer list; a missing file is created empty.
  void LoadHostFiles(const std::vector<ConnectServer>& connectServers);
  // The servers the next ReloadHostFiles puts first.
  void SetConnectServers(std::vector<ConnectServer> servers) {
    connectServers_ = std::move(servers);
  }
  // What the node manager does when every list is empty: the same loading again.
  void ReloadHostFiles() { LoadHostFiles(connectServers_); }
  // The web caches that LoadWebCaches falls back on and the UDP host caches the fetch asks (the
  // built-in ones until set). Safe from any thread.
  void SetBootstrap(BootstrapList list);
  BootstrapList Bootstrap() const;
  // Rebuilds the web cache list from its file (the bootstrap's web caches when that leaves it
  // empty on the public network; none under MIRELUNE_LOOPBACK_ONLY).
  void LoadWebCaches();
  // Starts the web cache fetch made at start.
  void StartWebCacheWorker();
  // Asks the web caches again (the list rebuilt first), as the user's "Connect" does when no
  // host is known. False while a fetch runs still.
  bool RefetchWebCaches();
  // Waits for the fetch to end (for callers that need its result).
  void JoinWebCacheWorker();
  bool WebCacheWorkerRunning() const;

  // Learns a host; false when it was refused or only refreshed its recent address.
  bool AddHost(const std::string& host, int port, std::time_t time, bool ultrapeer);
  // Removes every entry with exactly this host text from the file and fresh lists.
  void RemoveHost(const std::string& host);
  // Moves at most one fetched host into the ultrapeer list.
  void Tick();
  // Rewrites "GnuCache.net" (file and fresh hosts interleaved, at most 200 lines) and
  // "GnuUltraCache.net".
  bool SaveHostFiles() const;

  std::deque<HostEntry>& FileHosts() { return fileHosts_; }
  std::deque<HostEntry>& FreshHosts() { return freshHosts_; }
  std::deque<HostEntry>& UltrapeerHosts() { return ultrapeerHosts_; }
  const std::deque<HostEntry>& FileHosts() const { return fileHosts_; }
  const std::deque<HostEntry>& FreshHosts() const { return freshHosts_; }
  const std::deque<HostEntry>& UltrapeerHosts() const { return ultrapeerHosts_; }

  // The web cache side, safe from any thread.
  std::vector<WebCacheEntry> WebCaches() const;
  // A random working or untried cache, or empty text when there is none.
  std::string ChooseWebCache() const;
  // The first entry with exactly this URL gets the state.
  void MarkWebCache(const std::string& url, WebCacheState state);
  // Appends the URL as untried unless it is listed already; false when it was.
  bool AddWebCache(const std::string& url);
  void QueueFetchedHost(const std::string& hostAndPort);
  size_t FetchedHostCount() const;
  // Writes every entry that is not dead, in list order.
  bool SaveWebCaches() const;
  std::string WebCacheFilePath() const;

  // The built-in list's web caches.
  static const std::vector<std::string>& BuiltInWebCaches();

 private:
  bool Insert(std::deque<HostEntry>& list, std::deque<uint32_t>& recent, HostEntry entry);
  void LoadFile(const std::string& name, std::deque<HostEntry>& list);

  const std::string baseDirectory_;
  const int networkModel_;
  const HostChecks& checks_;
  std::vector<ConnectServer> connectServers_;
  BootstrapList bootstrap_ = DefaultBootstrap();

  std::deque<HostEntry> fileHosts_;
  std::deque<HostEntry> freshHosts_;
  std::deque<HostEntry> ultrapeerHosts_;
  std::deque<uint32_t> recentHosts_;
  std::deque<uint32_t> recentUltrapeers_;

  mutable std::mutex queueLock_;  // the fetched-host queue, the web cache list, the bootstrap
  std::vector<std::string> fetchedHosts_;
  std::vector<WebCacheEntry> webCaches_;

  std::unique_ptr<WebCacheWorker> worker_;
};

}  // namespace mirelune
